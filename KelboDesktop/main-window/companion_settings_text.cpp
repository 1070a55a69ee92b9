/*
 * Turns a pet's size and a storage amount into display text. A byte count takes one of three
 * paths: zero uses a spelled-out word, a count below 1,024 goes through ICU's measure format, and
 * a larger one climbs the units until its rounded number fits. Climbing and printing share one
 * rounding function, so unit and number agree. Formatters are built once for each locale
 * identifier in an unlocked static map, so calls must stay on one thread.
 */
#include "main-window/companion_settings_text.h"
#include "design/icu_text.h"

#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>
#include <unicode/rbnf.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>

namespace main_window {
namespace {

// Indexed by the power of 1,024. The empty entry is never printed, since counts below 1,024 are
// answered before a unit is chosen.
constexpr std::array<const char*, 7> kUnits = {"", "KB", "MB", "GB", "TB", "PB", "EB"};

icu::Locale icuLocale(const design::InterfaceLocale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale made = icu::Locale::forLanguageTag(locale.identifier.toStdString(), status);
  return U_FAILURE(status) ? icu::Locale::getRoot() : made;
}

// The formatters of one language, made on first use.
struct Formatters {
  // A number or measure formatter that ICU can't make is left null, and its users fall back to
  // plain text. A failed spell-out leaves `zero` empty.
  explicit Formatters(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    for (int digits = 0; digits <= 2; ++digits) {
      status = U_ZERO_ERROR;
      numbers[digits].reset(icu::NumberFormat::createInstance(locale, status));
      if (U_FAILURE(status)) numbers[digits].reset();
      if (numbers[digits]) {
        numbers[digits]->setMinimumFractionDigits(0);
        numbers[digits]->setMaximumFractionDigits(digits);
      }
    }
    status = U_ZERO_ERROR;
    bytes = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_WIDE, status);
    if (U_FAILURE(status)) bytes.reset();
    status = U_ZERO_ERROR;
    icu::RuleBasedNumberFormat spellOut(icu::URBNF_SPELLOUT, locale, status);
    icu::UnicodeString word;
    if (U_SUCCESS(status)) spellOut.format(static_cast<int32_t>(0), word);
    zero = design::fromIcu(word.toTitle(nullptr, locale, U_TITLECASE_NO_LOWERCASE));
  }

  std::array<std::unique_ptr<icu::NumberFormat>, 3> numbers;
  std::unique_ptr<icu::MeasureFormat> bytes;
  QString zero;
};

const Formatters& formattersFor(const design::InterfaceLocale& locale) {
  static std::map<QString, std::unique_ptr<Formatters>> made;
  std::unique_ptr<Formatters>& slot = made[locale.identifier];
  if (!slot) slot = std::make_unique<Formatters>(icuLocale(locale));
  return *slot;
}

int fractionDigits(size_t unit) { return unit <= 1 ? 0 : unit == 2 ? 1 : 2; }

// Rounds halves away from zero before ICU formats, whose default is half to even: 2,560 bytes are
// 2.5 KB and show as 3 KB, not 2.
double rounded(double value, int digits) {
  const double scale = std::pow(10.0, digits);
  return std::round(value * scale) / scale;
}

// `bytes` in `unit` with its fraction digits. Rounded up, the steps of the
// last digit are counted in integers: a double would lose the bytes above
// a step of a large count.
double shownNumber(uint64_t bytes, size_t unit, ByteRounding rounding) {
  const int digits = fractionDigits(unit);
  const int shift = 10 * static_cast<int>(unit);
  if (rounding == ByteRounding::nearest) {
    return rounded(std::ldexp(static_cast<double>(bytes), -shift), digits);
  }
  using Wide = unsigned __int128;
  const auto scale = static_cast<uint64_t>(std::pow(10, digits));
  const Wide size = Wide{1} << shift;
  // Adding size - 1 makes the division round up: 5 MB + 16 KB is 50.16 tenths of a MB, so steps is
  // 51 and the result 5.1. A count near the top of uint64_t times 100 needs more than 64 bits.
  const Wide steps = (Wide{bytes} * scale + size - 1) / size;
  return static_cast<double>(steps) / static_cast<double>(scale);
}

QString number(const Formatters& formatters, double value, int digits) {
  const icu::NumberFormat* format = formatters.numbers[digits].get();
  if (!format) return QString::number(value, 'f', digits);
  icu::UnicodeString text;
  format->format(value, text);
  return design::fromIcu(text);
}

}  // namespace

QString sizeNumberText(double size, const QLocale& locale) {
  return locale.toString(static_cast<qlonglong>(std::trunc(size)));
}

QString byteCountText(uint64_t bytes, const design::InterfaceLocale& locale,
                      ByteRounding rounding) {
  const Formatters& formatters = formattersFor(locale);
  if (bytes == 0) return formatters.zero + QStringLiteral(" KB");
  if (bytes < 1024) {
    if (formatters.bytes) {
      UErrorCode status = U_ZERO_ERROR;
      const icu::Measure measure(icu::Formattable(static_cast<double>(bytes)),
                                 icu::MeasureUnit::createByte(status), status);
      icu::UnicodeString text;
      icu::FieldPosition position;
      formatters.bytes->formatMeasures(&measure, 1, text, position, status);
      if (U_SUCCESS(status)) return design::fromIcu(text);
    }
    return number(formatters, static_cast<double>(bytes), 0) + QStringLiteral(" bytes");
  }
  // One byte under 1 MB is 1,023.999 KB, which rounds to 1,024, so the loop moves on and the text
  // is "1 MB". EB is the last entry and ends the climb.
  size_t unit = 0;
  // The unit whose rounded number stays below 1,024.
  while (unit + 1 < kUnits.size() && shownNumber(bytes, unit, rounding) >= 1024) ++unit;
  return number(formatters, shownNumber(bytes, unit, rounding), fractionDigits(unit)) +
         QLatin1Char(' ') + QLatin1String(kUnits[unit]);
}

}  // namespace main_window
