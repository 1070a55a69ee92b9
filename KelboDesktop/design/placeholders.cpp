/*
 * Finds placeholders with one shared pattern and fills them in two stages: the names are compared
 * with the arguments first, and only when they agree is a copy of the text changed, at the
 * positions found.
 */
#include "design/placeholders.h"

#include <QRegularExpression>
#include <QSet>

namespace design {
namespace {

// \w as the Unicode word characters, not only ASCII ones.
const QRegularExpression& placeholderPattern() {
  static const QRegularExpression pattern(QStringLiteral("\\{(\\w+)\\}"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  return pattern;
}

}  // namespace

std::vector<Placeholder> findPlaceholders(const QString& text) {
  std::vector<Placeholder> found;
  QRegularExpressionMatchIterator matches = placeholderPattern().globalMatch(text);
  while (matches.hasNext()) {
    const QRegularExpressionMatch match = matches.next();
    found.push_back({match.capturedStart(), match.capturedLength(), match.captured(1)});
  }
  return found;
}

std::optional<QString> fillPlaceholders(const QString& text,
                                        const QHash<QString, QString>& arguments) {
  const std::vector<Placeholder> placeholders = findPlaceholders(text);
  QSet<QString> names;
  for (const Placeholder& placeholder : placeholders) names.insert(placeholder.name);
  // Names are counted once however often they occur. Equal counts together with the lookup below
  // make the two sets equal, so a surplus argument is refused as well as a missing one.
  if (names.size() != arguments.size()) return std::nullopt;
  for (const QString& name : names) {
    if (!arguments.contains(name)) return std::nullopt;
  }
  QString filled = text;
  // Back to front, so that a value of another length does not shift the positions still to be
  // filled: in "{uid} and {uid}" offset 10 is replaced before offset 0.
  for (auto it = placeholders.rbegin(); it != placeholders.rend(); ++it) {
    filled.replace(it->start, it->length, arguments.value(it->name));
  }
  return filled;
}

}  // namespace design
