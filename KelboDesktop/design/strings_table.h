// Reader of the interface's strings tables, the files
// "<language>.lproj/Localizable.strings": entries `"key" = "value";` with
// /* block */ and // line comments between them, the escapes \" \\ \' \n
// \r \t and \Uhhhh (a UTF-16 unit; \uhhhh too), in UTF-8 (a BOM allowed) or
// UTF-16 with a BOM. A file either parses whole or not at all: the first
// fault is reported with its line, and no entry of a faulty file is used.
//
// Pure functions; any thread.
#pragma once

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <vector>

namespace design {

struct StringsEntry {
  QString key;
  QString value;
  int line = 0;  // where the key starts, from 1
};

struct StringsTableFault {
  int line = 0;  // from 1; 0 for a fault of the whole file
  QString message;

  bool operator==(const StringsTableFault&) const = default;
};

struct StringsTable {
  // A table is far smaller; larger files are refused before parsing.
  static constexpr qsizetype kMaxBytes = 1 << 20;

  // The entries in file order, duplicates included; empty when `fault` is
  // set.
  std::vector<StringsEntry> entries;
  std::optional<StringsTableFault> fault;

  static StringsTable parse(const QByteArray& bytes);
  // Reads and parses `file`. A missing file is a table without entries and
  // without fault; one that cannot be read or is too large is a fault.
  static StringsTable read(const std::filesystem::path& file);
};

}  // namespace design
