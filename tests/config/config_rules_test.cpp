/*
 * Table-driven checks of the number and text rules behind the saved port settings, run on strings
 * in memory without touching a file. StrToInt must take a whole string or throw, while
 * ParsePortSettings updates a record in place and reports separately for each index whether a
 * number was read. FormatPortSettings goes the other way, and its text is parsed again to prove
 * that both agree. SavedIndex picks the value that is to be saved.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "config/ConfigFile.h"
#include "config/Integer.h"

namespace zornik {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// The device list's entries as the program reads them.
TEST(StrToInt, ReadsSignedDecimalIntegers) {
  EXPECT_EQ(StrToInt("0"), 0);
  EXPECT_EQ(StrToInt("-0"), 0);
  EXPECT_EQ(StrToInt("007"), 7);
  EXPECT_EQ(StrToInt("\t-12"), -12);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  // Written as a subtraction because 2147483648 alone does not fit an int.
  EXPECT_EQ(StrToInt("-2147483648"), -2147483647 - 1);
  EXPECT_EQ(StrToInt("00000000000000000000042"), 42);
  // Trailing text makes the whole string invalid here: "12a" throws, whereas ParsePortSettings
  // takes 12 from "12abc 3".
  for (const char* bad : {"", " ", "+", "--1", "+-1", "1.0", "1e3", "99999999999999999999", "12a",
                          "١٢", "-2147483649"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(StrToInt(bad), InvalidIntegerError);
  }
}

TEST(ParsePortSettings, ReadingRules) {
  struct Case {
    const char* name;
    std::string text;
    PortSettings before;
    PortSettings after;
    bool portRead;
    bool baudRead;
  };
  // Both values differ from the defaults of 0, so an index left alone can be told from one that
  // was reset.
  const PortSettings held{7, 2};  // what the record held before the reading
  // An oversized number is used up but text is not. "2147483648" leaves the port at 7 and reading
  // goes on, so 1 becomes the baud index: {7, 1}. With "12abc 3" the port becomes 12, then "abc"
  // stops the reading, so the baud index stays 2 and the 3 is never reached.
  const Case cases[] = {
      {"lines 3 and 1", "3\r\n1\r\n", held, {3, 1}, true, true},
      {"LF line ends", "3\n1\n", held, {3, 1}, true, true},
      {"only 5: the baud index keeps its value", "5", held, {5, 2}, true, false},
      {"only 5 at start", "5\r\n", {}, {5, 0}, true, false},
      {"empty file", "", held, held, false, false},
      {"blank lines only", " \r\n\t\r\n", held, held, false, false},
      {"text first: neither is read", "COM4\r\n1\r\n", held, held, false, false},
      {"2 and 3 on one line", "2 3", held, {2, 3}, true, true},
      {"2 and 3 with tabs and blank lines", "\t 2\r\n\r\n\t3", held, {2, 3}, true, true},
      {"300 and 7 are stored as they are", "300\r\n7\r\n", held, {300, 7}, true, true},
      {"-1 for no selection", "-1\r\n-1\r\n", held, {-1, -1}, true, true},
      {"plus signs", "+3 +1", held, {3, 1}, true, true},
      {"text after the second number is ignored", "3\r\n1\r\n9\r\nhello", held, {3, 1}, true, true},
      {"text instead of the second number", "4\r\nnine\r\n", held, {4, 2}, true, false},
      {"a number ends at the first non-digit", "12abc 3", held, {12, 2}, true, false},
      {"a decimal point ends the number", "1.5 2", held, {1, 2}, true, false},
      {"a lone sign is no number", "- 3 1", held, held, false, false},
      {"leading zeros", "0000000000000000000003 01", held, {3, 1}, true, true},
      {"the 32-bit limits", "2147483647 -2147483648", held, {kMax, kMin}, true, true},
      {"too large for 32 bits: no number, the next one is read",
       "2147483648\r\n1\r\n",
       held,
       {7, 1},
       false,
       true},
      {"too small for 32 bits", "3 -2147483649", held, {3, 2}, true, false},
      {"far too large", "99999999999999999999999999999999 3", held, {7, 3}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row, since the parser writes into the record it is given.
    PortSettings settings = c.before;
    const ConfigRead read = ParsePortSettings(c.text, settings);
    EXPECT_EQ(settings.PortIndex, c.after.PortIndex);
    EXPECT_EQ(settings.BaudIndex, c.after.BaudIndex);
    EXPECT_EQ(read.PortIndexRead, c.portRead);
    EXPECT_EQ(read.BaudIndexRead, c.baudRead);
  }
}

TEST(FormatPortSettings, TwoLinesWithCrLf) {
  struct Case {
    std::int32_t port;
    std::int32_t baud;
    const char* text;
  };
  const Case cases[] = {
      {3, 1, "3\r\n1\r\n"},
      {0, 0, "0\r\n0\r\n"},
      {254, 3, "254\r\n3\r\n"},
      {-1, -1, "-1\r\n-1\r\n"},
      {kMin, kMax, "-2147483648\r\n2147483647\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = FormatPortSettings(c.port, c.baud);
    EXPECT_EQ(text, c.text);
    // No row uses 99, so an index the parser failed to set cannot match by chance.
    PortSettings back{99, 99};
    ParsePortSettings(text, back);
    EXPECT_EQ(back.PortIndex, c.port);
    EXPECT_EQ(back.BaudIndex, c.baud);
  }
}

// A blank field keeps the setting in use; only a chosen item changes it; -1 is never written.
TEST(SavedIndex, ChosenItemElseTheValueInUse) {
  struct Case {
    const char* name;
    std::int32_t selection;
    std::int32_t inUse;
    std::int32_t saved;
  };
  // Two fallbacks in turn: a selection of -1 yields to the value in use, and a negative value in
  // use yields to 0. So -1 with 7 gives 7, and -1 with kMin gives 0. There is no upper limit: 300
  // stays 300.
  const Case cases[] = {
      {"a chosen item", 3, 7, 3},
      {"the first item chosen", 0, 7, 0},
      {"blank: the value in use", -1, 7, 7},
      {"blank at start, no file: COM1 or 4800", -1, 0, 0},
      {"blank with a hand-edited 300 in use", -1, 300, 300},
      {"blank with -1 in use (an older save)", -1, -1, 0},
      {"blank with a large negative in use", -1, kMin, 0},
      {"a chosen item over -1 in use", 2, -1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SavedIndex(c.selection, c.inUse), c.saved);
  }
}

}  // namespace
}  // namespace zornik
