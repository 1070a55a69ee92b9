// UTF-8 text from the engine, the strings tables and the resource files as
// Qt's strings.
#pragma once

#include <QString>

#include <string_view>

namespace design {

inline QString toQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace design
