/*
 * Reads an XML property list into a map of the string values in its top-level dictionary. read()
 * loads the file and hands the text to parse(), which takes keys and values in pairs; a fault
 * found at any point gives an empty list, not a partial one.
 */
#include "platform/resources/property_list.h"

#include <QXmlStreamReader>

#include <fstream>
#include <utility>

namespace platform::resources {

PropertyList PropertyList::read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text;
  // One byte of extra room reveals a file that is too large: 1048576 bytes are accepted, a count
  // of 1048577 is refused.
  text.resize(kMaxBytes + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto count = static_cast<size_t>(in.gcount());
  if (count > kMaxBytes || in.bad()) return {};
  text.resize(count);
  return parse(text);
}

PropertyList PropertyList::parse(std::string_view text) {
  QXmlStreamReader xml(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  if (!xml.readNextStartElement() || xml.name() != u"plist") return {};
  if (!xml.readNextStartElement() || xml.name() != u"dict") return {};

  PropertyList list;
  std::optional<std::string> key;
  while (xml.readNextStartElement()) {
    if (xml.name() == u"key") {
      if (key) return {};  // a key without its value
      key = xml.readElementText().toStdString();
    } else if (!key) {
      return {};  // a value without its key
    } else if (xml.name() == u"string") {
      list.strings_.insert_or_assign(*std::exchange(key, std::nullopt),
                                     xml.readElementText().toStdString());
    } else {
      // The last value of a repeated key counts, so a later <integer> also removes an earlier
      // string.
      list.strings_.erase(*std::exchange(key, std::nullopt));
      xml.skipCurrentElement();
    }
  }
  // The rest of the document must be well formed too.
  while (!xml.atEnd()) xml.readNext();
  if (xml.hasError() || key) return {};
  return list;
}

std::optional<std::string> PropertyList::string(std::string_view key) const {
  const auto value = strings_.find(key);
  if (value == strings_.end()) return std::nullopt;
  return value->second;
}

}  // namespace platform::resources
