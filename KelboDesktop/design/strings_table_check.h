// The check of the shipped strings tables, run by the tests: every language
// folder holds a table that parses, with each key exactly once and no
// other; no text is empty or padded with white space; only "accountUID"
// ({uid}), "loginTagline" ({highlight}), "storageReadOnly" ({folder}) and
// "storageSpaceNeeded" ({amount}, {folder}) hold placeholders, each once; a
// language's text equals the English one only for keys
// listed in "<bundle name>.txt" of the same-as-English folder (one key a
// line, "#" starts a comment); and every character is drawn by one of the
// given fonts.
//
// Needs the QGuiApplication (font files are opened through Qt); GUI thread.
#pragma once

#include <QStringList>

#include <filesystem>
#include <vector>

namespace design {

struct StringsTableCheck {
  std::filesystem::path resources;      // holds the "<bundle name>.lproj" folders
  std::filesystem::path sameAsEnglish;  // holds the "<bundle name>.txt" lists
  std::vector<std::filesystem::path> fonts;

  // One line per problem, prefixed with the bundle name; empty when the
  // tables pass.
  QStringList run() const;
};

}  // namespace design
