// ICU's UTF-16 strings as Qt's, without a copy through UTF-8.
#pragma once

#include <QString>

#include <unicode/unistr.h>

namespace design {

inline QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace design
