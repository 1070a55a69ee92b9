/*
 * Runs both functions over short texts: the names found are compared in order, and the filled text
 * or the refusal with the expected one.
 */
#include "design/placeholders.h"

#include <gtest/gtest.h>

namespace design {
namespace {

TEST(Placeholders, FindsNamesOfUnicodeWordCharactersOnly) {
  const QString text = QString::fromUtf8("{uid} {名前} {a b} {} {{x}} {x-y} {_1}");
  QStringList names;
  for (const Placeholder& placeholder : findPlaceholders(text)) names << placeholder.name;
  // In "{{x}}" the inner braces match and the outer ones stay plain text. A space, a hyphen or
  // nothing between the braces prevents a match.
  EXPECT_EQ(names, (QStringList{"uid", QString::fromUtf8("名前"), "x", "_1"}));
}

TEST(Placeholders, FillsEveryOccurrenceOrRefusesMismatchedNames) {
  struct Row {
    const char* text;
    QHash<QString, QString> arguments;
    std::optional<QString> filled;
  };
  // {"other"} has the right count but the wrong name, so it reaches the second check. The rows
  // whose value is "{uid}" show that inserted text is not filled again.
  const Row rows[] = {
      {"UID {uid}", {{"uid", "42"}}, "UID 42"},
      {"{uid} and {uid}", {{"uid", "7"}}, "7 and 7"},
      {"UID {uid}", {{"uid", "42"}, {"extra", "1"}}, std::nullopt},
      {"UID {uid}", {}, std::nullopt},
      {"UID {uid}", {{"other", "1"}}, std::nullopt},
      {"No placeholder {a b}", {}, "No placeholder {a b}"},
      {"{uid}", {{"uid", "{uid}"}}, "{uid}"},
      {"{uid}{uid}", {{"uid", "{uid}"}}, "{uid}{uid}"},
      {"ID {ユーザー}!", {{QString::fromUtf8("ユーザー"), "x"}}, "ID x!"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(fillPlaceholders(QString::fromUtf8(row.text), row.arguments), row.filled) << row.text;
  }
}

}  // namespace
}  // namespace design
