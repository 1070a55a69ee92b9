/*
 * Checks each language's strings table against the known copy keys, the fonts and the English
 * texts, and gathers the problems as lines of text. run() loads the fonts, then takes the
 * languages in turn: a LanguageCheck reads the table, checks its texts one by one and compares
 * them with English. All of them append to the one list that run() returns. A table that is
 * missing or does not parse ends the check of that language only.
 */
#include "design/strings_table_check.h"

#include <QFile>
#include <QHash>
#include <QRawFont>
#include <QSet>

#include <algorithm>
#include <optional>

#include "design/app_language.h"
#include "design/copy_key.h"
#include "design/placeholders.h"
#include "design/strings_table.h"
#include "design/utf8_text.h"

namespace design {
namespace {

namespace fs = std::filesystem;

// The placeholder names a key's text must hold, in order of appearance.
QStringList expectedPlaceholders(const QString& key) {
  if (key == QLatin1String("accountUID")) return {QStringLiteral("uid")};
  if (key == QLatin1String("loginTagline")) return {QStringLiteral("highlight")};
  if (key == QLatin1String("storageReadOnly")) return {QStringLiteral("folder")};
  if (key == QLatin1String("storageSpaceNeeded")) {
    return {QStringLiteral("amount"), QStringLiteral("folder")};
  }
  return {};
}

// Keeps a reference to the caller's list, which must outlive it.
class LanguageCheck {
 public:
  LanguageCheck(AppLanguage language, QStringList& problems)
      : bundle_(toQString(language.bundleName())), problems_(problems) {}

  void report(const QString& problem) { problems_ << bundle_ + QStringLiteral(": ") + problem; }

  // The table's texts by key when it parses; problems of its keys reported.
  std::optional<QHash<QString, QString>> read(const fs::path& resources) {
    const fs::path file = resources / (bundle_.toStdString() + ".lproj") / "Localizable.strings";
    if (!fs::exists(file)) {
      report(QStringLiteral("no table"));
      return std::nullopt;
    }
    const StringsTable table = StringsTable::read(file);
    if (table.fault) {
      report(QStringLiteral("line %1: %2").arg(table.fault->line).arg(table.fault->message));
      return std::nullopt;
    }
    QHash<QString, QString> texts;
    QHash<QString, int> lines;
    for (const StringsEntry& entry : table.entries) {
      if (lines.contains(entry.key)) {
        report(QStringLiteral("duplicate key \"%1\" (lines %2 and %3)")
                   .arg(entry.key)
                   .arg(lines.value(entry.key))
                   .arg(entry.line));
      } else if (!copyKeyFromRaw(entry.key.toStdString())) {
        report(QStringLiteral("unknown key \"%1\"").arg(entry.key));
      }
      lines.insert(entry.key, entry.line);
      texts.insert(entry.key, entry.value);
    }
    for (CopyKey key : allCopyKeys()) {
      if (!texts.contains(toQString(rawValue(key)))) {
        report(QStringLiteral("missing key \"%1\"").arg(toQString(rawValue(key))));
      }
    }
    return texts;
  }

  void checkText(const QString& key, const QString& text, const std::vector<QRawFont>& fonts) {
    // Returns early because front() and back() below need at least one character, and so that an
    // empty text gives one problem, not several.
    if (text.isEmpty()) {
      report(QStringLiteral("\"%1\" is empty").arg(key));
      return;
    }
    if (text.front().isSpace() || text.back().isSpace()) {
      report(QStringLiteral("\"%1\" is padded with white space").arg(key));
    }
    QStringList names;
    for (const Placeholder& placeholder : findPlaceholders(text)) names << placeholder.name;
    // Lists compare by order and count too, so {folder} before {amount} is a problem just as a
    // repeated name is.
    if (names != expectedPlaceholders(key)) {
      report(QStringLiteral("\"%1\" holds the placeholders {%2}, expected {%3}")
                 .arg(key, names.join(QStringLiteral("} {")),
                      expectedPlaceholders(key).join(QStringLiteral("} {"))));
    }
    // UCS-4 joins surrogate pairs, so a character above U+FFFF is looked up in the fonts as one
    // code point, not as two halves.
    for (const char32_t c : text.toUcs4()) {
      if (c < 0x20) continue;  // line breaks and tabs are not drawn
      // With no font loaded this is false for each character, so unreadable fonts also bring a
      // problem for every drawn character.
      const bool drawn = std::any_of(fonts.begin(), fonts.end(), [&](const QRawFont& font) {
        return font.supportsCharacter(static_cast<uint>(c));
      });
      if (!drawn) {
        report(QStringLiteral("\"%1\" has U+%2, which no font draws")
                   .arg(key)
                   .arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')));
      }
    }
  }

  // The keys listed as allowed to equal English; problems reported.
  QSet<QString> sameAsEnglish(const fs::path& folder) {
    QSet<QString> keys;
    QFile list(QString::fromStdString((folder / (bundle_.toStdString() + ".txt")).string()));
    // A language without a list is no problem; none of its texts may then equal English.
    if (!list.open(QIODevice::ReadOnly)) return keys;
    for (const QByteArray& raw : list.readAll().split('\n')) {
      // Keeps what stands before the first "#": "accountUID  # names" gives "accountUID", and a
      // line with only a comment gives nothing.
      const QString line = QString::fromUtf8(raw).section(QLatin1Char('#'), 0, 0).trimmed();
      if (line.isEmpty()) continue;
      if (!copyKeyFromRaw(line.toStdString())) {
        report(QStringLiteral("same-as-English list names unknown key \"%1\"").arg(line));
      }
      keys.insert(line);
    }
    return keys;
  }

 private:
  QString bundle_;
  QStringList& problems_;
};

}  // namespace

QStringList StringsTableCheck::run() const {
  QStringList problems;
  std::vector<QRawFont> loaded;
  for (const fs::path& file : fonts) {
    QRawFont font(QString::fromStdString(file.string()), 12);
    if (!font.isValid()) {
      problems
          << QStringLiteral("font %1 cannot be read").arg(QString::fromStdString(file.string()));
    } else {
      loaded.push_back(font);
    }
  }

  std::optional<QHash<QString, QString>> english;
  for (AppLanguage language : AppLanguage::allCases()) {
    LanguageCheck check(language, problems);
    const std::optional<QHash<QString, QString>> texts = check.read(resources);
    if (!texts) continue;
    for (CopyKey key : allCopyKeys()) {
      const QString name = toQString(rawValue(key));
      // Missing keys were already reported by read().
      if (texts->contains(name)) check.checkText(name, texts->value(name), loaded);
    }
    if (language == AppLanguage::Case::en) {
      english = texts;
      continue;
    }
    // Read before the test for English below, so unknown names in the list are reported even when
    // there is no English table to compare with.
    const QSet<QString> allowed = check.sameAsEnglish(sameAsEnglish);
    // English is known only once its turn in allCases() has passed and its table has parsed. A
    // language listed before it, or any other language when the English table fails, goes without
    // the comparison.
    if (!english) continue;
    for (CopyKey key : allCopyKeys()) {
      const QString name = toQString(rawValue(key));
      if (texts->contains(name) && texts->value(name) == english->value(name) &&
          !allowed.contains(name)) {
        check.report(QStringLiteral("\"%1\" is the English text").arg(name));
      }
    }
  }
  return problems;
}

}  // namespace design
