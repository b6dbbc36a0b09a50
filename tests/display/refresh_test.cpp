// One refresh pass: what it writes, in which order, from one copy of the device state.
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tests/display/PixelArt.h"
#include "tests/display/TestView.h"
#include "ui/display/Display.h"

namespace zornik::display {
namespace {

using testing::kRussian;
using testing::TestView;

// Tests load a SharedDeviceState, run RefreshDisplay against a TestView that records the calls,
// texts and images, and compare the record with literal values. They start from this state and
// change the fields they need. Together they fix the order of the writes, the moments at which the
// online flag is read, the single copy of the state per pass, and what is left alone in pictures
// drawn earlier. The last test covers PictureInputs, whose comparison tells whether two sets of
// inputs are the same.
DeviceState StartState() {
  DeviceState s;
  s.CapacityAh = 4;  // set by the window at creation
  return s;
}

TEST(RefreshDisplay, FirstPassAfterStartWhileNoDeviceAnswers) {
  SharedDeviceState device;
  device.Replace(StartState());
  const std::atomic<bool> online{false};
  TestView view;
  RefreshDisplay(device, online, view, kRussian);

  // The whole sequence is compared, so an added, missing or reordered call fails. Edit4 is absent
  // here, while the online pass below, with the sensor bit set, has it between Edit5 and Edit6.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"Edit2", "Edit1", "Edit3", "Label22", "Edit5",
                                                  "Edit6", "Edit7", "RadioGroup1", "RadioGroup2",
                                                  "RadioGroup3", "PicturesChanged"}));
  EXPECT_EQ(view.edit(DisplayEdit::Edit1), QString::fromUtf8("0.00 В"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit2), QString::fromUtf8("0,00 В"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit3), QString::fromUtf8("0.00 А"));
  // An empty optional means the field was never written, which differs from being written with an
  // empty text.
  EXPECT_EQ(view.edit(DisplayEdit::Edit4), std::nullopt);
  EXPECT_EQ(view.edit(DisplayEdit::Edit5), QString::fromUtf8("0 %"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit6), QString::fromUtf8("4 А/ч"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit7), QString::fromUtf8("0,0В"));
  EXPECT_EQ(view.label22, QString::fromUtf8("0,4А"));
  // The caption moves with the capacity: 4 puts it at 32 and 15, in the next test, at 142, which
  // is 110 pixels for 11 steps, or 10 a step.
  EXPECT_EQ(view.label22Left, 32);
  EXPECT_EQ(view.radio, (std::array<int, 3>{0, 0, 0}));
  const QImage& lamps = view.image(DisplayImage::Image1);
  for (int i = 0; i < kLampCount; ++i) {
    // Lamps are 16 pixels apart from y = 8, so lamp 3 is sampled at y = 56. Maroon is the unlit
    // colour.
    EXPECT_EQ(lamps.pixel(11, 8 + 16 * i), clMaroon) << "lamp " << i;
  }
  // The corner lies outside the lamps and must stay transparent: the pass paints the lamps without
  // filling the background.
  EXPECT_EQ(qAlpha(lamps.pixel(0, 0)), 0);
}

// Each field gets a value that shows in its own text or picture, so two readouts with swapped
// sources would be noticed.
TEST(RefreshDisplay, OnlinePassDrawsEveryPartFromTheState) {
  DeviceState s = StartState();
  s.BatteryVoltage = 26.8F;
  s.SupplyVoltage = 27.3456F;
  s.ChargeCurrent = 1.2F;
  s.CapacityAh = 15;
  s.ChargePercent = 57;
  s.Temperature = 23.5F;
  s.StatusBits = 0x48;  // sensor and running on battery
  s.LowBatteryThreshold = 20.1F;
  s.BatteryPolicy = 5;
  s.BacklightMode = 1;
  s.BuzzerMode = 0;
  SharedDeviceState device;
  device.Replace(s);
  const std::atomic<bool> online{true};
  TestView view;
  RefreshDisplay(device, online, view, kRussian);

  EXPECT_EQ(view.calls,
            (std::vector<std::string>{"Edit2", "Edit1", "Edit3", "Label22", "Edit5", "Edit4",
                                      "Edit6", "Edit7", "RadioGroup1", "RadioGroup2", "RadioGroup3",
                                      "PicturesChanged"}));
  EXPECT_EQ(view.edit(DisplayEdit::Edit1), QString::fromUtf8("26.80 В"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit2), QString::fromUtf8("27,35 В"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit3), QString::fromUtf8("1.20 А"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit4), QString::fromUtf8("23,5 C"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit5), QString::fromUtf8("57 %"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit6), QString::fromUtf8("15 А/ч"));
  EXPECT_EQ(view.edit(DisplayEdit::Edit7), QString::fromUtf8("20,1В"));
  EXPECT_EQ(view.label22, QString::fromUtf8("1,5А"));
  EXPECT_EQ(view.label22Left, 142);
  EXPECT_EQ(view.radio, (std::array<int, 3>{1, 1, 0}));  // a value above 1 selects item 1

  // One pixel of each bar, and the lamps of bits 3 and 6.
  EXPECT_EQ(view.image(DisplayImage::Image2).pixel(125, 12), clLime);    // 26.8 V: end 126
  EXPECT_EQ(view.image(DisplayImage::Image3).pixel(100, 12), clYellow);  // 27.35 V
  EXPECT_EQ(view.image(DisplayImage::Image4).pixel(122, 12), clLime);    // 1.2 A: end 122 + 1
  EXPECT_EQ(view.image(DisplayImage::Image5).pixel(199, 12), clLime);    // 57 %: end 200
  EXPECT_EQ(view.image(DisplayImage::Image6).pixel(10, 57), clLime);     // 23.5: top 54
  const QImage& lamps = view.image(DisplayImage::Image1);
  for (int i = 0; i < kLampCount; ++i) {
    // 0x48 is 0x40 + 0x08, so bits 6 and 3 are lit and every other lamp must be maroon.
    EXPECT_EQ(lamps.pixel(11, 8 + 16 * i), (i == 3 || i == 6) ? clRed : clMaroon) << "lamp " << i;
  }
}

// The gauges are drawn in the order supply, battery, current, then the lamps, and the test depends
// on that order to place the drop of the link between two of them.
TEST(RefreshDisplay, OnlineIsReadAnewByEachGaugeAndTheLamps) {
  DeviceState s = StartState();
  s.SupplyVoltage = 24;
  s.BatteryVoltage = 26;
  s.ChargeCurrent = 0.3F;
  // Bit 0 is set, so the first lamp would be red if the link were up; maroon at the end can only
  // come from the flag.
  s.StatusBits = 0x7F;
  SharedDeviceState device;
  device.Replace(s);
  std::atomic<bool> online{true};
  TestView view;
  // The link drops while the battery gauge is being drawn: the supply gauge and the battery gauge
  // have read it up (each gauge reads it once, as it starts), the current gauge and the lamps
  // read it anew and find it down.
  view.onImage = [&online](DisplayImage image) {
    // The hook runs when the battery gauge asks for its image, after that gauge has read the flag.
    // Reading it later than the image would leave the battery bar empty and fail the check of
    // Image2.
    if (image == DisplayImage::Image2) {
      online = false;
    }
  };
  RefreshDisplay(device, online, view, kRussian);
  EXPECT_EQ(view.image(DisplayImage::Image3).pixel(20, 12), clLime);
  EXPECT_EQ(view.image(DisplayImage::Image2).pixel(20, 12), clLime);
  // The state still holds 0.3 A, yet the bar shows the plain background, because a gauge that
  // finds the link down draws no level.
  EXPECT_EQ(view.image(DisplayImage::Image4).pixel(20, 12), clBtnFace);
  EXPECT_EQ(view.image(DisplayImage::Image1).pixel(11, 8), clMaroon);
}

TEST(RefreshDisplay, EveryPassCopiesTheStateOnceWhileTheReceiverReplacesIt) {
  // Two states whose every text differs; the receiver alternates them as fast as it can.
  DeviceState a = StartState();
  a.BatteryVoltage = 21;
  a.SupplyVoltage = 21;
  a.ChargeCurrent = 0.1F;
  a.ChargePercent = 10;
  a.Temperature = 10;
  a.StatusBits = kBitSensor;
  a.LowBatteryThreshold = 21;
  a.CapacityAh = 5;
  // Copying a keeps the sensor bit in both states, so both write Edit4 and the temperature takes
  // part in the comparison.
  DeviceState b = a;
  b.BatteryVoltage = 29;
  b.SupplyVoltage = 29;
  b.ChargeCurrent = 0.9F;
  b.ChargePercent = 90;
  b.Temperature = 90;
  b.LowBatteryThreshold = 25;
  b.CapacityAh = 15;
  b.BatteryPolicy = 1;
  b.BacklightMode = 1;
  b.BuzzerMode = 1;

  // The reference texts come from the same pass run on a private state that nobody writes to, so
  // they cannot be mixed themselves.
  const auto textsOf = [](const DeviceState& s) {
    TestView view;
    SharedDeviceState one;
    one.Replace(s);
    const std::atomic<bool> online{true};
    RefreshDisplay(one, online, view, kRussian);
    return std::make_tuple(view.edits, view.label22, view.radio);
  };
  const auto textsA = textsOf(a);
  const auto textsB = textsOf(b);
  // If both states gave the same texts, a mixed pass could not be told from a whole one.
  ASSERT_NE(std::get<0>(textsA), std::get<0>(textsB));

  SharedDeviceState device;
  device.Replace(a);
  std::atomic<bool> stop{false};
  // The thread holds references to locals of this test, so it must be joined before they go. Do
  // not put an ASSERT between here and the join: its early return would destroy a running
  // std::thread, which ends the process.
  std::thread receiver([&] {
    for (bool flip = false; !stop.load(); flip = !flip) {
      device.Replace(flip ? a : b);
    }
  });
  const std::atomic<bool> online{true};
  int mixed = 0;
  for (int pass = 0; pass < 300; ++pass) {
    // A new view for each pass, so no text left from an earlier one can hide or fake a mix.
    TestView view;
    RefreshDisplay(device, online, view, kRussian);
    const auto texts = std::make_tuple(view.edits, view.label22, view.radio);
    // A pass that read the state twice could show 21 V in one field and 29 V in another, and would
    // then match neither reference. Mixes are counted, so that a fault gives one message and not
    // hundreds.
    if (texts != textsA && texts != textsB) {
      ++mixed;
    }
  }
  // Must come before the join, which would otherwise wait forever on the loop.
  stop = true;
  receiver.join();
  EXPECT_EQ(mixed, 0) << "passes that mixed two states";
}

TEST(RefreshDisplay, PicturesPersistAndEachPassRepaintsThem) {
  SharedDeviceState device;
  device.Replace(StartState());
  std::atomic<bool> online{true};
  TestView view;
  DrawInitialLamps(view.images[0]);
  // A marker pixel: if a pass cleared or replaced the image, it would be gone at the end.
  view.images[0].setPixel(0, 0, clYellow);  // outside every lamp: no pass paints there
  RefreshDisplay(device, online, view, kRussian);
  RefreshDisplay(device, online, view, kRussian);
  // Nothing changed between the two passes, yet both announce the pictures; leaving out a repaint
  // is not decided in RefreshDisplay.
  EXPECT_EQ(view.repaints, 2);
  EXPECT_EQ(view.image(DisplayImage::Image1).pixel(0, 0), clYellow);
}

// The inputs a view compares to leave a picture alone: equal only bit for bit.
TEST(PictureInputs, SameOnlyBitForBit) {
  DeviceState base = StartState();
  base.BatteryVoltage = 24.5F;
  base.StatusBits = kBitMains;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas in the table capture nothing.
    void (*change)(DeviceState&);
    bool online;
    bool same;
  };
  const Case cases[] = {
      {"nothing", [](DeviceState&) {}, true, true},
      {"Online", [](DeviceState&) {}, false, false},
      {"a voltage", [](DeviceState& s) { s.SupplyVoltage = 24.0F; }, true, false},
      {"zero and minus zero", [](DeviceState& s) { s.ChargeCurrent = -0.0F; }, true, false},
      {"a status bit", [](DeviceState& s) { s.StatusBits |= kBitSensor; }, true, false},
      {"the buzzer", [](DeviceState& s) { s.BuzzerMode = 1; }, true, false},
      {"the threshold", [](DeviceState& s) { s.LowBatteryThreshold = 21.0F; }, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceState changed = base;
    c.change(changed);
    // The outer parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((PictureInputs{base, true}.Same({changed, c.online})), c.same);
  }
  DeviceState withNan = base;
  withNan.Temperature = nan;
  // NaN is not equal to itself under ==, so a comparison by value would call these inputs changed
  // each time; their bits are the same.
  EXPECT_TRUE((PictureInputs{withNan, true}.Same({withNan, true})));
}

}  // namespace
}  // namespace zornik::display
