#include "ui/display/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace zornik::display {

NumberSeparators NumberSeparators::Of(const QLocale& locale) {
  return NumberSeparators{locale.decimalPoint(), locale.groupSeparator()};
}

NumberSeparators NumberSeparators::System() {
  return Of(QLocale::system());
}

namespace {

// A finite value as decimal digits: value = 0.d1d2d3... x 10^exponent. No digits means zero.
struct Decimal {
  bool negative = false;
  std::string digits;  // no trailing zeros
  int exponent = 0;
};

// Significant digits taken from the binary value before the final rounding.
constexpr int kMaxDigits = 18;
// "As many decimals as there are": the general format rounds to its precision only.
constexpr int kAnyDecimals = 9999;

// The value rounded to `decimals` places after the separator but to no more than `precision`
// significant digits: first to 18 significant digits (to nearest), then half away from zero.
Decimal ToDecimal(double value, int precision, int decimals) {
  Decimal d;
  if (value == 0.0) {
    return d;
  }
  std::array<char, 64> buffer{};
  const auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                    std::chars_format::scientific, kMaxDigits - 1);
  (void)ec;  // 64 characters always suffice for 18 digits and an exponent
  const std::string text(buffer.data(), end);  // d.ddddddddddddddddde+XX
  const std::size_t e = text.find('e');
  std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
  int exponent = std::stoi(text.substr(e + 1)) + 1;

  int count = std::min(precision, kMaxDigits);
  if (decimals < kAnyDecimals) {
    count = std::min(count, exponent + decimals);
  }
  if (count < 0) {
    return d;  // rounds to zero
  }
  const bool up = count < kMaxDigits && digits[static_cast<std::size_t>(count)] >= '5';
  digits.resize(static_cast<std::size_t>(count));
  if (up) {
    int i = count - 1;
    while (i >= 0 && digits[static_cast<std::size_t>(i)] == '9') {
      digits[static_cast<std::size_t>(i)] = '0';
      --i;
    }
    if (i >= 0) {
      ++digits[static_cast<std::size_t>(i)];
    } else {  // 99.96 -> 100.0: one digit more before the separator
      digits = "1";
      ++exponent;
    }
  }
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
  }
  if (digits.empty()) {
    return d;  // rounded to zero: shown without a sign
  }
  d.negative = std::signbit(value);
  d.digits = std::move(digits);
  d.exponent = exponent;
  return d;
}

QString NonFinite(double value) {
  QString text = std::signbit(value) ? QStringLiteral("-") : QString();
  text += std::isnan(value) ? QStringLiteral("NAN") : QStringLiteral("INF");
  return text;
}

char DigitAt(const Decimal& d, int index) {
  return index >= 0 && index < static_cast<int>(d.digits.size())
             ? d.digits[static_cast<std::size_t>(index)]
             : '0';
}

// d1[,d2d3...]E[-]x, the exponent with at least `exponentDigits` digits (at most 4).
QString Scientific(const Decimal& d, const NumberSeparators& separators, int exponentDigits) {
  QString text = d.negative ? QStringLiteral("-") : QString();
  text += QLatin1Char(DigitAt(d, 0));
  if (d.digits.size() > 1) {
    text += separators.decimal;
    text += QString::fromLatin1(d.digits.substr(1));
  }
  text += QLatin1Char('E');
  int exponent = d.exponent - 1;
  if (exponent < 0) {
    text += QLatin1Char('-');
    exponent = -exponent;
  }
  text +=
      QStringLiteral("%1").arg(exponent, std::clamp(exponentDigits, 0, 4), 10, QLatin1Char('0'));
  return text;
}

}  // namespace

QString FormatNumber(double value, int precision, int digits, const NumberSeparators& separators) {
  if (!std::isfinite(value)) {
    return NonFinite(value);
  }
  const Decimal d = ToDecimal(value, precision, digits);
  if (d.exponent > precision) {
    return Scientific(d, separators, digits);
  }
  QString text = d.negative ? QStringLiteral("-") : QString();
  if (d.exponent <= 0) {
    text += QLatin1Char('0');
  } else {
    for (int i = 0; i < d.exponent; ++i) {
      if (i > 0 && (d.exponent - i) % 3 == 0) {
        text += separators.group;
      }
      text += QLatin1Char(DigitAt(d, i));
    }
  }
  if (digits > 0) {
    text += separators.decimal;
    for (int i = 0; i < digits; ++i) {
      text += QLatin1Char(DigitAt(d, d.exponent + i));
    }
  }
  return text;
}

QString FormatGeneral(double value, int precision, const NumberSeparators& separators) {
  if (!std::isfinite(value)) {
    return NonFinite(value);
  }
  const Decimal d = ToDecimal(value, precision, kAnyDecimals);
  if (d.digits.empty()) {
    return QStringLiteral("0");
  }
  if (d.exponent > precision || d.exponent < -3) {
    return Scientific(d, separators, 0);
  }
  QString text = d.negative ? QStringLiteral("-") : QString();
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent <= 0) {
    text += QLatin1Char('0');
  } else {
    for (int i = 0; i < d.exponent; ++i) {
      text += QLatin1Char(DigitAt(d, i));
    }
  }
  if (count > d.exponent) {
    text += separators.decimal;
    for (int i = d.exponent; i < count; ++i) {  // DigitAt gives the leading zeros of 0,00ddd
      text += QLatin1Char(DigitAt(d, i));
    }
  }
  return text;
}

QString FormatFixed3Cut(double value) {
  if (!std::isfinite(value)) {
    return NonFinite(value) + QLatin1Char(' ');
  }
  // A float widened to double has at most 39 digits before the point; a double at most 309.
  std::array<char, 400> buffer{};
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 3);
  (void)ec;
  QString text = QString::fromLatin1(buffer.data(), end - buffer.data());
  text[text.size() - 1] = QLatin1Char(' ');
  return text;
}

QString BatteryVoltageText(float volts) {
  return FormatFixed3Cut(static_cast<double>(volts)) + QStringLiteral("В");
}

QString SupplyVoltageText(float volts, const NumberSeparators& s) {
  return FormatNumber(static_cast<double>(volts), 10, 2, s) + QStringLiteral(" В");
}

QString ChargeCurrentText(float amperes) {
  return FormatFixed3Cut(static_cast<double>(amperes)) + QStringLiteral("А");
}

QString TemperatureText(float celsius, const NumberSeparators& s) {
  return FormatNumber(static_cast<double>(celsius), 10, 1, s) + QStringLiteral(" C");
}

QString ChargePercentText(float percent, const NumberSeparators& s) {
  return FormatGeneral(static_cast<double>(percent), 15, s) + QStringLiteral(" %");
}

QString CapacityText(std::uint8_t ampereHours) {
  return QString::number(ampereHours) + QStringLiteral(" А/ч");
}

QString ThresholdText(float volts, const NumberSeparators& s) {
  return FormatNumber(static_cast<double>(volts), 10, 1, s) + QStringLiteral("В");
}

QString NominalCurrentCaption(double amperes, const NumberSeparators& s) {
  return FormatNumber(amperes, 10, 1, s) + QStringLiteral("А");
}

}  // namespace zornik::display
