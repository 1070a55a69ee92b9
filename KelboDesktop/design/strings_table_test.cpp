/*
 * Feeds small tables to the parser as byte strings and compares the entries or the fault that come
 * out. The first tests cover the syntax and the encodings that are accepted; the later ones cover
 * faults, with their exact line and message, and input that holds no entries at all.
 */
#include "design/strings_table.h"

#include <gtest/gtest.h>

#include <QStringEncoder>

namespace design {
namespace {

// Leaves out the line numbers but keeps file order and duplicates, so a comparison covers both.
std::vector<std::pair<QString, QString>> pairs(const StringsTable& table) {
  std::vector<std::pair<QString, QString>> out;
  for (const StringsEntry& entry : table.entries) out.emplace_back(entry.key, entry.value);
  return out;
}

using Pairs = std::vector<std::pair<QString, QString>>;

TEST(StringsTable, ReadsEntriesCommentsAndEscapes) {
  const StringsTable table = StringsTable::parse(
      "/* A header\n   over two lines */\n"
      "\"about\" = \"About\";  // trailing comment\n"
      "\"quote\"=\"Say \\\"hi\\\" \\\\ it's\";\n"
      "\n   \"lines\" =\n \"one\\ntwo\\tthree\\r\";\n"
      "\"unicode\" = \"\\U00e9\\u4E2D\\Ud83d\\Ude00 中文 ไทย\";\n"
      "\"empty\" = \"\";\n"
      "\"about\" = \"Again\";\n");
  // The message is evaluated only when the assertion fails, that is, when there is a fault to read
  // it from.
  ASSERT_FALSE(table.fault) << table.fault->message.toStdString();
  EXPECT_EQ(pairs(table), (Pairs{{"about", "About"},
                                 {"quote", "Say \"hi\" \\ it's"},
                                 {"lines", "one\ntwo\tthree\r"},
                                 {"unicode", QString::fromUtf8("é中😀 中文 ไทย")},
                                 {"empty", ""},
                                 {"about", "Again"}}));
  EXPECT_EQ(table.entries[2].line, 6);
}

TEST(StringsTable, ReadsUtf8WithABomAndUtf16WithEitherByteOrder) {
  const QString text = QString::fromUtf8("\"hello\" = \"こんにちは\";\n");
  QStringEncoder little(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
  QStringEncoder big(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);
  for (const QByteArray& bytes : {QByteArray("\xEF\xBB\xBF") + text.toUtf8(),
                                  QByteArray(little.encode(text)), QByteArray(big.encode(text))}) {
    const StringsTable table = StringsTable::parse(bytes);
    ASSERT_FALSE(table.fault) << table.fault->message.toStdString();
    EXPECT_EQ(pairs(table), (Pairs{{"hello", QString::fromUtf8("こんにちは")}}));
  }
}

TEST(StringsTable, AFaultNamesItsLineAndLeavesNoEntries) {
  struct Row {
    QByteArray bytes;
    StringsTableFault fault;
  };
  const Row rows[] = {
      {"\"a\" = \"1\";\n\"b\" = \"2\"\n", {3, "expected \";\""}},
      {"\"a\" \"1\";", {1, "expected \"=\""}},
      {"a = \"1\";", {1, "expected a quoted key"}},
      {"\"a\" = 1;", {1, "expected a quoted value"}},
      {"\"a\" = \"1\";\n\"b\" = \"open\n\n", {2, "unterminated string"}},
      {"\"a\" = \"1\";\n/* open\n", {2, "unterminated comment"}},
      {"\"a\" = \"\\x\";", {1, "unknown escape \\x"}},
      {"\"a\" = \"\\U12G4\";", {1, "\\U needs four hexadecimal digits"}},
      {"\"a\" = \"\\uD800\";", {1, "unpaired UTF-16 surrogate"}},
      {"\"a\" = \"1\";\n\"b\" = \"\xC3\x28\";", {2, "not valid UTF-8"}},
      {"\xFF\xFE\x22", {0, "UTF-16 text of odd length"}},
      {QByteArray(StringsTable::kMaxBytes + 1, ' '), {0, "file larger than 1 MiB"}},
  };
  for (const Row& row : rows) {
    const StringsTable table = StringsTable::parse(row.bytes);
    // Cut to 40 bytes so that a failure of the row above the size limit does not print a megabyte
    // of spaces.
    EXPECT_EQ(table.fault, row.fault) << row.bytes.left(40).toStdString();
    EXPECT_TRUE(table.entries.empty());
  }
}

TEST(StringsTable, AnEmptyFileOrOneOfCommentsHasNoEntriesAndNoFault) {
  for (const QByteArray& bytes : {QByteArray(), QByteArray(" \n// c\n/* c */\n")}) {
    const StringsTable table = StringsTable::parse(bytes);
    EXPECT_FALSE(table.fault);
    EXPECT_TRUE(table.entries.empty());
  }
  EXPECT_FALSE(StringsTable::read("/nonexistent/Localizable.strings").fault);
}

}  // namespace
}  // namespace design
