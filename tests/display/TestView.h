// A DisplayView that keeps the six images and records every text and call, in order.
#pragma once

#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/display/Display.h"

namespace zornik::display::testing {

// The first string is the decimal mark: with kRussian the gauge tests expect "18,00 В".
inline const NumberSeparators kRussian{QStringLiteral(","), QStringLiteral("\u00A0")};
inline const NumberSeparators kPoint{QStringLiteral("."), QStringLiteral(",")};

class TestView : public DisplayView {
 public:
  TestView() {
    // The enumerators count from 1, so image i lives in slot i - 1; every lookup below subtracts
    // the same one.
    for (int i = 1; i <= 6; ++i) {
      images[static_cast<std::size_t>(i - 1)] = NewDisplayImage(static_cast<DisplayImage>(i));
    }
  }

  QImage& Image(DisplayImage image) override {
    // The hook runs before the reference is handed out, so it sees the picture as it stood before
    // the caller draws on it.
    if (onImage) {
      onImage(image);
    }
    return images[static_cast<std::size_t>(image) - 1];
  }
  void SetEditText(DisplayEdit edit, const QString& text) override {
    edits[static_cast<std::size_t>(edit) - 1] = text;
    calls.push_back("Edit" + std::to_string(static_cast<int>(edit)));
  }
  void SetCurrentMarker(const QString& caption, int left) override {
    label22 = caption;
    label22Left = left;
    calls.push_back("Label22");
  }
  void SelectOption(DisplayOption option, int index) override {
    const int group = static_cast<int>(option);  // RadioGroup1 to RadioGroup3
    radio.at(static_cast<std::size_t>(group - 1)) = index;
    calls.push_back("RadioGroup" + std::to_string(group));
  }
  void PicturesChanged() override {
    ++repaints;
    calls.push_back("PicturesChanged");
  }

  // Reads the same slot as Image() without running onImage, so a test's own checks don't set off
  // the hook.
  const QImage& image(DisplayImage image) const {
    return images[static_cast<std::size_t>(image) - 1];
  }
  const std::optional<QString>& edit(DisplayEdit edit) const {
    return edits[static_cast<std::size_t>(edit) - 1];
  }

  std::array<QImage, 6> images;
  // An empty optional means no text was set, which differs from a text set to an empty string.
  // Tests may clear the array between two draws to see what the second one writes.
  std::array<std::optional<QString>, 7> edits;
  std::optional<QString> label22;
  int label22Left = 40;
  // -1 marks a group for which SelectOption has not been called.
  std::array<int, 3> radio{-1, -1, -1};
  int repaints = 0;
  std::vector<std::string> calls;
  std::function<void(DisplayImage)> onImage;
};

}  // namespace zornik::display::testing
