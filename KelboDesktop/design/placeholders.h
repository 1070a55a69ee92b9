// Named placeholders in interface texts: "{name}", a name of Unicode word
// characters between braces. Braces around anything else are plain text.
//
// Pure functions; any thread.
#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace design {

struct Placeholder {
  qsizetype start = 0;   // of the opening brace
  qsizetype length = 0;  // braces included
  QString name;
};

// Every placeholder of `text`, in order.
std::vector<Placeholder> findPlaceholders(const QString& text);

// `text` with every placeholder replaced by the argument of its name;
// inserted values are not searched again. None when the distinct names of
// the placeholders are not exactly the argument names.
std::optional<QString> fillPlaceholders(const QString& text,
                                        const QHash<QString, QString>& arguments);

}  // namespace design
