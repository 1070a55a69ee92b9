// The numbers of the settings page as text: a pet's size as a whole number
// in the system's locale, and the storage a pet uses or must have freed as
// a byte count in the interface language. Pure functions; GUI thread (ICU
// formatters are kept per locale for the process).
#pragma once

#include <QLocale>
#include <QString>

#include <cstdint>

#include "design/interface_locale.h"

namespace main_window {

// The whole-number part of `size` (truncated) as an integer of `locale`.
QString sizeNumberText(double size, const QLocale& locale);

// How a byte count between two numbers of its unit is shown: to the
// nearest, or to the next above (an amount to free is never shown short).
enum class ByteRounding { nearest, up };

// `bytes` in binary units (1 KB = 1,024 bytes) up to EB, in the largest
// unit that keeps the number at least 1: no fraction for bytes and KB, one
// digit for MB, two from GB up, trailing zeros dropped; never the exact
// byte count. Zero is the spelled-out word of the language before "KB".
QString byteCountText(uint64_t bytes, const design::InterfaceLocale& locale,
                      ByteRounding rounding = ByteRounding::nearest);

}  // namespace main_window
