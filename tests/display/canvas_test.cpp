// The drawing rules, pixel by pixel: each operation against the picture it must leave.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/display/PixelArt.h"
#include "ui/display/Canvas.h"

namespace zornik::display {
namespace {

using testing::ArtOf;
using testing::BlankImage;

// One drawing and the picture it must leave, starting from a transparent image.
struct CanvasCase {
  const char* name;
  std::function<void(Canvas&)> draw;
  std::vector<std::string> expected;  // also gives the image size
};

// Two different colours, so that a picture shows which pixels came from the outline and which from
// the inside.
void PenRedBrushYellow(Canvas& c) {
  c.SetPenColor(clRed);
  c.SetBrushColor(clYellow);
}

// Rectangle(1, 1, 5, 4) covers x 1..4 and y 1..3, which leaves only (2, 2) and (3, 2) for the
// brush. It must stay above kCanvasCases, which copies it during initialization in order of
// definition.
const std::vector<std::string> kRect1154 = {
    "........",  //
    ".RRRR...",  //
    ".RYYR...",  //
    ".RRRR...",  //
    "........",  //
    "........",  //
};

const std::vector<CanvasCase> kCanvasCases = {
    {"RectangleOutlinesWithPenFillsWithBrushRightAndBottomExcluded",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       c.Rectangle(1, 1, 5, 4);
     },
     kRect1154},
    {"RectangleReversedCornersPutInOrder",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       c.Rectangle(5, 4, 1, 1);
     },
     kRect1154},
    {"RectangleEmptyWhenX1EqualsX2OrY1EqualsY2",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       // One equal pair of coordinates is enough to draw nothing, not even a line one pixel thick.
       c.Rectangle(2, 1, 2, 5);
       c.Rectangle(1, 3, 6, 3);
       c.Rectangle(4, 4, 4, 4);
     },
     {"........", "........", "........", "........", "........", "........"}},
    {"RectangleReversedOneColumnWide",  // like Rectangle(4, 4, 3, 21): column 3 only
     [](Canvas& c) {
       PenRedBrushYellow(c);
       // The corners are ordered first and the right edge dropped afterwards: x 3 and 2 become
       // 2..3, which leaves column 2. Dropping the edge before ordering would give column 3.
       c.Rectangle(3, 1, 2, 5);
     },
     {"........", "..R.....", "..R.....", "..R.....", "..R.....", "........"}},
    {"RectangleTwoWideIsAllOutline",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       c.Rectangle(1, 1, 3, 5);
     },
     {"........", ".RR.....", ".RR.....", ".RR.....", ".RR.....", "........"}},
    {"RectangleClippedAtTopLeft",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       // The rectangle spans -2..2 both ways, so its left and top outlines fall outside. The cut
       // must not grow a new outline along the image border: (0, 0) stays yellow.
       c.Rectangle(-2, -2, 3, 3);
     },
     {"YYR.....", "YYR.....", "RRR.....", "........", "........", "........"}},
    {"RectangleClippedAtBottomRight",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       // Covers x 6..9 and y 4..8, of which the 8 x 6 image shows columns 6..7 and rows 4..5. Only
       // (7, 5) lies inside the outline.
       c.Rectangle(6, 4, 10, 9);
     },
     {"........", "........", "........", "........", "......RR", "......RY"}},
    {"RectangleFarOutsideDrawsNothing",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       c.Rectangle(100, 1, 900000, 5);
       c.Rectangle(1, -50, 5, -2);
     },
     {"........", "........", "........", "........", "........", "........"}},
    {"LaterRectangleDrawsOverEarlier",
     [](Canvas& c) {
       PenRedBrushYellow(c);
       c.Rectangle(0, 0, 8, 6);
       c.SetPenColor(clLime);
       c.SetBrushColor(clLime);
       c.Rectangle(2, 2, 4, 4);
     },
     {"RRRRRRRR", "RYYYYYYR", "RYGGYYYR", "RYGGYYYR", "RYYYYYYR", "RRRRRRRR"}},
    {"NewCanvasHasBlackPenAndWhiteBrush",
     [](Canvas& c) { c.Rectangle(1, 1, 5, 4); },
     {"........", ".BBBB...", ".BWWB...", ".BBBB...", "........", "........"}},
    {"LineToLeavesOutItsEndPoint",
     [](Canvas& c) {
       c.SetPenColor(clBlack);
       c.MoveTo(1, 1);
       c.LineTo(6, 1);  // x 1..5
       c.MoveTo(6, 2);
       c.LineTo(1, 2);  // x 6..2
       c.MoveTo(7, 0);
       c.LineTo(7, 4);  // y 0..3
       c.MoveTo(0, 5);
       c.LineTo(0, 2);  // y 5..3
     },
     {".......B", ".BBBBB.B", "..BBBBBB", "B......B", "B.......", "B......."}},
    {"LineToContinuesFromItsEndPoint",
     [](Canvas& c) {
       c.SetPenColor(clRed);
       c.MoveTo(1, 1);
       c.LineTo(4, 1);
       c.LineTo(4, 4);
       // Each line's missing end point is drawn as the start of the next: (4, 1) by the second
       // line, (4, 4) by the third. Nothing follows the last line, so (1, 4) stays blank.
       c.LineTo(1, 4);
     },
     {"........", ".RRRR...", "....R...", "....R...", "..RRR...", "........"}},
    {"LineToSameAsCurrentPointDrawsNothing",
     [](Canvas& c) {
       c.SetPenColor(clRed);
       c.MoveTo(3, 3);
       c.LineTo(3, 3);
     },
     {"........", "........", "........", "........", "........", "........"}},
    {"SlantedLinesFollowTheNearestPixels",  // y = x / 3 rounded, and the 45-degree diagonal
     [](Canvas& c) {
       c.SetPenColor(clRed);
       c.MoveTo(0, 0);
       // For x 0..5, x / 3 rounds to 0, 0, 1, 1, 1, 2; the end point (6, 2) is left out.
       c.LineTo(6, 2);
       c.SetPenColor(clLime);
       c.MoveTo(7, 1);
       c.LineTo(3, 5);
     },
     {"RR......", "..RRR..G", ".....RG.", ".....G..", "....G...", "........"}},
    {"LinesClippedToTheImage",
     [](Canvas& c) {
       c.SetPenColor(clRed);
       c.MoveTo(-3, 2);
       c.LineTo(20, 2);
       c.MoveTo(10, 0);  // right of the image
       c.LineTo(10, 5);
       c.MoveTo(2, 10);  // below the image, downward
       c.LineTo(2, 20);
       c.MoveTo(3, -10);  // from above into the image
       // The end point y = 1 is left out, so only (3, 0) of this line falls within the image.
       c.LineTo(3, 1);
       c.MoveTo(5, 40);  // from below into the image, upward
       // Going upward, the line stops at y = 5, the last row, because its end point y = 4 is left
       // out.
       c.LineTo(5, 4);
     },
     {"...R....", "........", "RRRRRRRR", "........", "........", ".....R.."}},
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// CanvasCase. A failing case is then reported by its name.
void PrintTo(const CanvasCase& c, std::ostream* os) {
  *os << c.name;
}

class CanvasRules : public ::testing::TestWithParam<CanvasCase> {};

TEST_P(CanvasRules, CoversExactlyThePixelsOfThePicture) {
  const CanvasCase& c = GetParam();
  // The first row gives the width and the number of rows the height, so a picture needs at least
  // one row, and rows of equal length.
  QImage image =
      BlankImage(static_cast<int>(c.expected.front().size()), static_cast<int>(c.expected.size()));
  Canvas canvas(image);
  c.draw(canvas);
  // Compares the whole image, so a stray pixel outside the shape fails the case as surely as a
  // missing one.
  EXPECT_EQ(ArtOf(image), c.expected);
}

// The case name becomes part of the test name, so it must be unique within the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Canvas, CanvasRules, ::testing::ValuesIn(kCanvasCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EllipseCase {
  const char* name;
  int x1, y1, x2, y2;
  std::vector<std::string> expected;
};

// A lamp at (1, 1) with a pixel of margin around it.
const std::vector<std::string> kLamp = [] {
  // The margin makes the picture 14 x 14, so a circle drawn one pixel too far on some side would
  // show up instead of being clipped away.
  std::vector<std::string> rows{std::string(14, '.')};
  for (const std::string& row : testing::kLampArt) {
    rows.push_back("." + row + ".");
  }
  rows.emplace_back(14, '.');
  return rows;
}();

// In the clipped case the box -6..6 puts the circle's middle at the image corner, so the picture
// is the lower right quarter of kLampArt: its columns and rows 6..11.
const std::vector<EllipseCase> kEllipseCases = {
    {"TwelvePixelCircle", 1, 1, 13, 13, kLamp},
    {"ReversedBoxSameCircle", 13, 13, 1, 1, kLamp},
    {"WideEllipse",
     1,
     1,
     9,
     5,
     {"..........", "..BBBBBB..", ".BMMMMMMB.", ".BMMMMMMB.", "..BBBBBB..", ".........."}},
    {"OnePixel", 1, 1, 2, 2, {"....", ".B..", "....", "...."}},
    {"TwoByTwoIsAllRim", 1, 1, 3, 3, {"....", ".BB.", ".BB.", "...."}},
    {"EmptyBox", 1, 1, 1, 3, {"....", "....", "....", "...."}},
    {"ClippedToTheImage",
     -6,
     -6,
     6,
     6,
     {"MMMMMB..", "MMMMMB..", "MMMMB...", "MMMMB...", "MMBB....", "BB......", "........",
      "........"}},
};

void PrintTo(const EllipseCase& c, std::ostream* os) {
  *os << c.name;
}

class EllipseRules : public ::testing::TestWithParam<EllipseCase> {};

TEST_P(EllipseRules, InscribedInTheRectangleBox) {
  const EllipseCase& c = GetParam();
  QImage image =
      BlankImage(static_cast<int>(c.expected.front().size()), static_cast<int>(c.expected.size()));
  Canvas canvas(image);
  // The colours must match the letters B and M used in the pictures above.
  canvas.SetPenColor(clBlack);
  canvas.SetBrushColor(clMaroon);
  canvas.Ellipse(c.x1, c.y1, c.x2, c.y2);
  EXPECT_EQ(ArtOf(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Canvas, EllipseRules, ::testing::ValuesIn(kEllipseCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasImage, OtherFormatsAreConvertedAndDrawnOn) {
  // RGB888 has no alpha channel, so the format check below holds only if the caller's own image is
  // replaced by a converted one.
  QImage image(4, 3, QImage::Format_RGB888);
  image.fill(Qt::white);
  Canvas canvas(image);
  canvas.SetPenColor(clRed);
  canvas.SetBrushColor(clRed);
  // Covers columns and rows 0..1 only; the white left around it shows that the conversion kept the
  // old pixels.
  canvas.Rectangle(0, 0, 2, 2);
  EXPECT_EQ(image.format(), QImage::Format_ARGB32);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(ArtOf(image), (std::vector<std::string>{"RRWW", "RRWW", "WWWW"}));
}

TEST(CanvasImage, DrawingOnASharedCopyLeavesTheOtherCopyAlone) {
  QImage image = BlankImage(3, 2);
  const QImage before = image;  // shares the pixels until one is written
  Canvas canvas(image);
  canvas.SetPenColor(clRed);
  canvas.MoveTo(0, 0);
  // The end point x = 3 is left out, so the line fills exactly the three columns of the top row.
  canvas.LineTo(3, 0);
  EXPECT_EQ(ArtOf(image), (std::vector<std::string>{"RRR", "..."}));
  // The earlier copy must still be blank, which shows that the write separated the two images
  // first.
  EXPECT_EQ(ArtOf(before), (std::vector<std::string>{"...", "..."}));
}

}  // namespace
}  // namespace zornik::display
