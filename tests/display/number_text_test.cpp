// The readout formats: printf style with a point whatever the process locale, and the regional
// fixed and general formats with the separators they are given.
#include <gtest/gtest.h>

#include <QString>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "tests/display/TestView.h"
#include "ui/display/NumberText.h"

namespace zornik::display {
namespace {

using testing::kPoint;
using testing::kRussian;

// Tables pair a value with the exact text each format must give, and the parameterised suites feed
// every row to FormatNumber, FormatGeneral or FormatFixed3Cut. The plain tests after them check
// the same rules one level up, in the finished readouts with their units, then under a
// comma-printing C locale, and last the separators read from a QLocale. Expected texts are UTF-8
// literals decoded with fromUtf8, because they hold Cyrillic units and no-break spaces that look
// like ordinary ones.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The value is a double, so a row written as a float literal is widened first and carries the
// float's error: 0.35F arrives just below the tie and gives 0.3, not 0.4.
struct NumberCase {
  double value;
  int digits;
  const char* russian;  // comma decimal, no-break space between groups
  const char* point;    // point decimal, comma between groups
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NumberCase; without it a failing row is shown as raw bytes.
void PrintTo(const NumberCase& c, std::ostream* os) {
  *os << c.value << ", " << c.digits;
}

const std::vector<NumberCase> kNumberCases = {
    {0.0, 1, "0,0", "0.0"},
    {-0.0, 1, "0,0", "0.0"},
    {20.0F, 1, "20,0", "20.0"},
    {20.1F, 1, "20,1", "20.1"},
    {-20.1F, 1, "-20,1", "-20.1"},
    {26.8F, 2, "26,80", "26.80"},
    {27.3456F, 2, "27,35", "27.35"},
    {-56.0F, 1, "-56,0", "-56.0"},
    {0.25, 1, "0,3", "0.3"},        // a tie rounds away from zero
    {-0.25, 1, "-0,3", "-0.3"},     //
    {0.125, 2, "0,13", "0.13"},     //
    {0.35F, 1, "0,3", "0.3"},       // 0.3499999940...
    {-0.04, 1, "0,0", "0.0"},       // rounds to zero: no sign
    {0.05, 1, "0,1", "0.1"},        //
    {0.004, 2, "0,00", "0.00"},     //
    {0.005, 2, "0,01", "0.01"},     //
    {999.5F, 1, "999,5", "999.5"},  //
    {999.96, 1, "1\u00A0000,0", "1,000.0"},
    {1234.5, 1, "1\u00A0234,5", "1,234.5"},
    {-1234.5, 2, "-1\u00A0234,50", "-1,234.50"},
    {123456.0, 1, "123\u00A0456,0", "123,456.0"},
    {1234567890.0, 1, "1\u00A0234\u00A0567\u00A0890,0", "1,234,567,890.0"},
    {123456789.25, 2, "123\u00A0456\u00A0789,30", "123,456,789.30"},  // 10 significant digits
    // More than 10 digits before the separator: the general format's scientific form.
    {12345678901.0, 2, "1,23456789E10", "1.23456789E10"},
    {1e10, 1, "1E10", "1E10"},
    {9999999999.6, 1, "1E10", "1E10"},
    {-1.5e12, 1, "-1,5E12", "-1.5E12"},
    {3.4028234663852886e38, 1, "3,402823466E38", "3.402823466E38"},  // largest float
    {kNaN, 1, "NAN", "NAN"},
    {-kNaN, 1, "-NAN", "-NAN"},
    {kInf, 2, "INF", "INF"},
    {-kInf, 2, "-INF", "-INF"},
};

class FormatNumberTable : public ::testing::TestWithParam<NumberCase> {};

// Each value is checked with both separator sets, so a separator fixed inside the formatter would
// fail one of the two lines.
TEST_P(FormatNumberTable, FixedWithDigitGroupsPrecision10) {
  const NumberCase& c = GetParam();
  EXPECT_EQ(FormatNumber(c.value, 10, c.digits, kRussian), QString::fromUtf8(c.russian));
  EXPECT_EQ(FormatNumber(c.value, 10, c.digits, kPoint), QString::fromUtf8(c.point));
}

// A TEST_P body runs only through an instantiation; here each row becomes a test of its own,
// numbered by its place in the table.
INSTANTIATE_TEST_SUITE_P(Display, FormatNumberTable, ::testing::ValuesIn(kNumberCases));

// Only the comma text is stored; the test derives the point text from it.
struct GeneralCase {
  double value;
  const char* russian;
};

void PrintTo(const GeneralCase& c, std::ostream* os) {
  *os << c.value;
}

// The change to scientific form shows at both ends: 1e14 has 15 digits and stays plain, 1e15 would
// need 16 and becomes 1E15, while 0.0001 stays plain and 0.00001 becomes 1E-5. 0.1F shows the
// widened float's digits, since 15 places are enough to reveal its error.
const std::vector<GeneralCase> kGeneralCases = {
    {0.0, "0"},
    {57.0, "57"},
    {100.0, "100"},
    {255.0, "255"},
    {-1.0, "-1"},
    {0.5, "0,5"},
    {-3.25, "-3,25"},
    {1234.5, "1234,5"},  // no digit groups
    {0.1F, "0,100000001490116"},
    {1e14, "100000000000000"},
    {1e15, "1E15"},
    {123456789012345678.0, "1,23456789012346E17"},
    {0.0001, "0,0001"},
    {0.00001, "1E-5"},
    {-1.5e-7, "-1,5E-7"},
    {kNaN, "NAN"},
    {-kInf, "-INF"},
};

class FormatGeneralTable : public ::testing::TestWithParam<GeneralCase> {};

TEST_P(FormatGeneralTable, Shortest15SignificantDigits) {
  const GeneralCase& c = GetParam();
  const QString russian = QString::fromUtf8(c.russian);
  EXPECT_EQ(FormatGeneral(c.value, 15, kRussian), russian);
  // Swapping the comma for a point is enough because this format has no digit groups, so a comma
  // in the text can only be the decimal one.
  EXPECT_EQ(FormatGeneral(c.value, 15, kPoint), QString(russian).replace(',', '.'));
}

INSTANTIATE_TEST_SUITE_P(Display, FormatGeneralTable, ::testing::ValuesIn(kGeneralCases));

struct Fixed3Case {
  double value;
  const char* text;
};

void PrintTo(const Fixed3Case& c, std::ostream* os) {
  *os << c.value;
}

const std::vector<Fixed3Case> kFixed3Cases = {
    {26.8F, "26.80 "},    {0.0, "0.00 "},
    {24.4996F, "24.50 "}, {27.3456F, "27.34 "},
    {0.45F, "0.45 "},     {1.2F, "1.20 "},
    {-1.5F, "-1.50 "},    {-0.0, "-0.00 "},
    {1234.5, "1234.50 "}, {1e20F, "100000002004087734272.00 "},
    {kNaN, "NAN "},       {kInf, "INF "},
    {-kInf, "-INF "},
};

class FormatFixed3CutTable : public ::testing::TestWithParam<Fixed3Case> {};

TEST_P(FormatFixed3CutTable, ThreeDecimalsWithAPointLastOneBlanked) {
  EXPECT_EQ(FormatFixed3Cut(GetParam().value), QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Display, FormatFixed3CutTable, ::testing::ValuesIn(kFixed3Cases));

// The two voltage readouts differ on purpose of format: 27.3456F reads 27.34 from the cut style
// and 27,35 from the regional one. Units follow the number with a space in the edits but directly
// in the threshold and the nominal current caption.
TEST(Readouts, TextsOfTheWindowWithRussianSeparators) {
  const struct {
    QString actual;
    const char* expected;
  } cases[] = {
      {BatteryVoltageText(26.8F), "26.80 В"},
      {BatteryVoltageText(27.3456F), "27.34 В"},
      {SupplyVoltageText(26.8F, kRussian), "26,80 В"},
      {SupplyVoltageText(27.3456F, kRussian), "27,35 В"},
      {ChargeCurrentText(0.45F), "0.45 А"},
      {ChargeCurrentText(1.2F), "1.20 А"},
      {TemperatureText(23.5F, kRussian), "23,5 C"},
      {TemperatureText(-56.0F, kRussian), "-56,0 C"},
      {TemperatureText(125.5F, kRussian), "125,5 C"},
      {ChargePercentText(57.0F, kRussian), "57 %"},
      {CapacityText(4), "4 А/ч"},
      {CapacityText(0), "0 А/ч"},
      {CapacityText(255), "255 А/ч"},
      {ThresholdText(20.0F, kRussian), "20,0В"},
      {ThresholdText(20.1F, kRussian), "20,1В"},
      {ThresholdText(-20.1F, kRussian), "-20,1В"},
      {ThresholdText(std::numeric_limits<float>::quiet_NaN(), kRussian), "NANВ"},
      {ThresholdText(-std::numeric_limits<float>::infinity(), kRussian), "-INFВ"},
      {NominalCurrentCaption(4 * 0.1, kRussian), "0,4А"},
      {NominalCurrentCaption(15 * 0.1, kRussian), "1,5А"},
      {NominalCurrentCaption(255 * 0.1, kRussian), "25,5А"},
      {SupplyVoltageText(26.8F, kPoint), "26.80 В"},
      {TemperatureText(23.5F, kPoint), "23.5 C"},
      {ThresholdText(20.1F, kPoint), "20.1В"},
      {NominalCurrentCaption(4 * 0.1, kPoint), "0.4А"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.actual, QString::fromUtf8(c.expected));
  }
}

// Qt sets the C library's locale from the environment; printf would then print a comma.
TEST(Readouts, PrintfStyleKeepsThePointUnderARussianProcessLocale) {
  // The returned pointer belongs to the C library and a later setlocale call may overwrite its
  // text, so the name is copied before the locale changes.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Stops the test here, since with the old locale still in force the checks below would pass
  // without testing anything.
  ASSERT_NE(std::setlocale(LC_ALL, "ru_RU.UTF-8"), nullptr)
      << "the ru_RU.UTF-8 locale is missing (scripts/deps.sh generates it)";
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.3f", 26.8);
  EXPECT_STREQ(printed, "26,800") << "the locale is not in force, the check below proves nothing";
  EXPECT_EQ(BatteryVoltageText(26.8F), QString::fromUtf8("26.80 В"));
  EXPECT_EQ(ChargeCurrentText(1.2F), QString::fromUtf8("1.20 А"));
  EXPECT_EQ(FormatNumber(1234.5, 10, 1, kPoint), QStringLiteral("1,234.5"));
  // The locale is shared by the whole process, so tests run later would inherit the Russian one.
  // The checks since the switch are EXPECTs, which do not return early, so this line is reached
  // even when they fail.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Readouts, SeparatorsOfAQLocale) {
  // The locale is named outright instead of taken from the system, so the result does not depend
  // on the machine's settings.
  const NumberSeparators russian = NumberSeparators::Of(QLocale(QLocale::Russian, QLocale::Russia));
  EXPECT_EQ(russian.decimal, QStringLiteral(","));
  EXPECT_EQ(russian.group, QStringLiteral("\u00A0"));
  const NumberSeparators c = NumberSeparators::Of(QLocale::c());
  EXPECT_EQ(c.decimal, QStringLiteral("."));
  EXPECT_EQ(c.group, QStringLiteral(","));
}

}  // namespace
}  // namespace zornik::display
