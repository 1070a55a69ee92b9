/*
 * Covers which values a property list yields as strings, which malformed texts yield nothing, and
 * the size limit on files. The texts are mostly built with plist(), which wraps a dictionary body
 * in the XML frame, so a test spells out only the part that matters.
 */
#include "platform/resources/property_list.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace platform::resources {
namespace {

std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
         "</dict></plist>\n";
}

TEST(PropertyList, KeepsOnlyStringValuesAsStrings) {
  const auto list = PropertyList::parse(
      plist("<key>name</key><string>Kelbo &amp; friends</string>"
            "<key>build</key><integer>100</integer>"
            "<key>flag</key><true/>"
            "<key>nested</key><dict><key>inner</key><string>x</string></dict>"
            "<key>list</key><array><string>a</string></array>"
            "<key>empty</key><string></string>"
            "<key>twice</key><string>first</string><key>twice</key><integer>2</integer>"));
  EXPECT_EQ(list.string("name"), "Kelbo & friends");
  EXPECT_EQ(list.string("empty"), "");
  // "inner" belongs to the nested dictionary, which is skipped whole. "twice" was a string first,
  // but its later integer removed it.
  for (const char* key : {"build", "flag", "nested", "inner", "list", "twice", "missing"}) {
    EXPECT_EQ(list.string(key), std::nullopt) << key;
  }
}

TEST(PropertyList, ReadsNothingFromAMalformedList) {
  const std::string good = "<key>a</key><string>x</string>";
  const std::string texts[] = {
      "not xml",
      plist(good).substr(0, 80),                           // cut short
      "<plist><array><string>x</string></array></plist>",  // no dictionary
      "<dict>" + good + "</dict>",                         // no plist element
      plist(good + "<key>b</key>"),                        // key without value
      plist("<string>x</string>"),                         // value without key
      plist(good) + "<plist/>",                            // two documents
  };
  for (const std::string& text : texts) {
    // Several texts hold a complete pair for "a" before or around the fault, so a partial result
    // would show here. The text cut at 80 characters ends just inside the <string> tag.
    EXPECT_EQ(PropertyList::parse(text).string("a"), std::nullopt) << text;
  }
}

TEST(PropertyList, ReadsAFileWithinTheLimit) {
  QTemporaryDir dir;
  const std::filesystem::path file = dir.path().toStdString() + "/Info.plist";
  EXPECT_EQ(PropertyList::read(file).string("a"), std::nullopt);

  const std::string text = plist("<key>a</key><string>x</string>");
  std::ofstream(file, std::ios::binary) << text;
  EXPECT_EQ(PropertyList::read(file).string("a"), "x");

  std::ofstream(file, std::ios::binary)
      << text << std::string(PropertyList::kMaxBytes - text.size() + 1, '\n');
  // The padding brings the file to kMaxBytes + 1 bytes. Newlines after the root element are
  // well-formed XML, so only the size can cause the refusal.
  EXPECT_EQ(PropertyList::read(file).string("a"), std::nullopt);
}

}  // namespace
}  // namespace platform::resources
