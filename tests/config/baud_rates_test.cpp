#include "config/BaudRates.h"

#include <gtest/gtest.h>

#include <climits>

namespace zornik {
namespace {

// The four rates of the settings window, in its order, and the indexes config.ini holds for them.
TEST(BaudRates, IndexAndRateBothWays) {
  const struct {
    int index;
    int rate;
  } rows[] = {{0, 4800}, {1, 9600}, {2, 14400}, {3, 19200}};
  ASSERT_EQ(std::size(kBaudRates), std::size(rows));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.rate);
    EXPECT_EQ(BaudRateOfIndex(row.index), row.rate);
    EXPECT_EQ(BaudIndexOfRate(row.rate), row.index);
  }
}

TEST(BaudRates, NothingOutsideTheTable) {
  for (const int index : {-1, 4, INT_MIN, INT_MAX}) {
    EXPECT_EQ(BaudRateOfIndex(index), std::nullopt) << index;
  }
  for (const int rate : {0, 1200, 2400, 9601, 38400, 115200, -9600}) {
    EXPECT_EQ(BaudIndexOfRate(rate), std::nullopt) << rate;
  }
}

}  // namespace
}  // namespace zornik
