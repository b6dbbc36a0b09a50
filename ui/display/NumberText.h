// Number-to-text conversions of the readouts. Two styles stand side by side:
// - printf style ("%.3f", "%d"): always a point as the decimal separator, whatever locale the
//   process runs under (Qt sets the C library locale from the environment at start-up, so these
//   are made with std::to_chars, never with printf);
// - the regional style (fixed with digit groups, general with 15 digits): the decimal and group
//   separators of the user's regional settings, passed in as NumberSeparators.
// All functions here are pure: same input, same text.
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

namespace zornik::display {

struct NumberSeparators {
  QString decimal = QStringLiteral(".");
  QString group = QStringLiteral(",");

  static NumberSeparators Of(const QLocale& locale);
  // The user's regional settings (QLocale::system(): LC_ALL, LC_NUMERIC, LANG).
  static NumberSeparators System();
};

// Fixed point with digit groups (the regional "number" format): the value rounded to `digits`
// decimals but to no more than `precision` significant digits (digits beyond them show as zeros),
// groups of three digits before the separator from 1000 up, a leading '-' for a negative value
// that does not round to zero. A value with more digits before the separator than `precision`
// is shown in the general format's scientific form instead: 12345678901 with precision 10 shows
// as 1,23456789E10 (mantissa to `precision` significant digits without trailing zeros, no digit
// groups, "E", the exponent without '+' and without leading zeros; a negative exponent with '-').
// Not-a-number and infinities show as "NAN" and "INF", with a leading '-' when the sign bit is set.
// Rounding: the value is first taken to 18 significant digits, then rounded half away from zero.
QString FormatNumber(double value, int precision, int digits, const NumberSeparators& separators);

// General format with `precision` significant digits (15 for the charge level): the shortest
// text, no trailing zeros, the separator only when there are decimals, no digit groups; fixed
// point while the value has at most `precision` digits before the separator and is at least
// 0.0001 in size, the scientific form above otherwise. 57 gives "57", 0.5 gives "0,5".
QString FormatGeneral(double value, int precision, const NumberSeparators& separators);

// "%.3f" with a point, and the last character replaced by a blank: 26.8 gives "26.80 ", 24.4996
// gives "24.50 " (cut from 24.500). Not-a-number and infinities give "NAN ", "INF ", "-INF "
// ('-' when the sign bit is set) and keep all their letters.
QString FormatFixed3Cut(double value);

// The readouts, exactly as the window shows them.
QString BatteryVoltageText(float volts);                                   // Edit1: "26.80 В"
QString SupplyVoltageText(float volts, const NumberSeparators& s);         // Edit2: "26,80 В"
QString ChargeCurrentText(float amperes);                                  // Edit3: "1.20 А"
QString TemperatureText(float celsius, const NumberSeparators& s);         // Edit4: "23,5 C"
QString ChargePercentText(float percent, const NumberSeparators& s);       // Edit5: "57 %"
QString CapacityText(std::uint8_t ampereHours);                            // Edit6: "4 А/ч"
QString ThresholdText(float volts, const NumberSeparators& s);             // Edit7: "20,0В"
QString NominalCurrentCaption(double amperes, const NumberSeparators& s);  // Label22: "0,4А"

}  // namespace zornik::display
