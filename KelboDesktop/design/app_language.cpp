/*
 * Maps language tags to the ten supported languages and gives each its names from one table.
 * resolve() walks the preferred tags in order, match() reduces a tag to lower-case pieces, and
 * fromRaw() compares an id exactly. The name lookups go by index, so each case needs its table
 * row.
 */
#include "design/app_language.h"

#include <algorithm>
#include <cctype>

namespace design {
namespace {

struct Row {
  std::string_view id;
  std::string_view bundleName;
  std::string_view nativeName;
};

// Indexed by AppLanguage::Case; the engine's language registry holds the
// same rows.
constexpr std::array<Row, 10> kRows{{
    {"en", "en", "English"},
    {"zh-cn", "zh-Hans", "简体中文"},
    {"zh-tr", "zh-Hant", "繁體中文"},
    {"ja", "ja", "日本語"},
    {"ko", "ko", "한국어"},
    {"es", "es", "Español"},
    {"pt", "pt", "Português"},
    {"id", "id", "Bahasa Indonesia"},
    {"th", "th", "ไทย"},
    {"vi", "vi", "Tiếng Việt"},
}};

// The tag lower-cased, "_" read as "-", split at "-" without empty pieces.
std::vector<std::string> subtags(std::string_view tag) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : tag) {
    if (c == '-' || c == '_') {
      // Empty pieces are dropped: "zh_Hant--TW" gives "zh", "hant", "tw".
      if (!piece.empty()) pieces.push_back(std::move(piece));
      // A moved-from string has unspecified contents, so it is emptied before reuse.
      piece.clear();
    } else {
      piece += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

bool holdsAny(const std::vector<std::string>& pieces, std::initializer_list<std::string_view> any) {
  return std::any_of(pieces.begin(), pieces.end(), [&](const std::string& piece) {
    return std::find(any.begin(), any.end(), piece) != any.end();
  });
}

}  // namespace

// fromRaw() searches this list, so a language left out here is not found even with a row in kRows.
const std::array<AppLanguage, 10>& AppLanguage::allCases() {
  static constexpr std::array<AppLanguage, 10> languages{Case::en, Case::zhCN, Case::zhTR, Case::ja,
                                                         Case::ko, Case::es,   Case::pt,   Case::id,
                                                         Case::th, Case::vi};
  return languages;
}

// Exact and case-sensitive: "zh-cn" is found, "zh-CN" is not; match() handles the looser forms.
std::optional<AppLanguage> AppLanguage::fromRaw(std::string_view raw) {
  for (AppLanguage language : allCases()) {
    if (language.id() == raw) return language;
  }
  return std::nullopt;
}

std::optional<AppLanguage> AppLanguage::match(std::string_view tag) {
  const std::vector<std::string> pieces = subtags(tag);
  if (pieces.empty()) return std::nullopt;
  // Other languages are decided by the first piece alone: "pt-BR" gives pt, "fr-FR" gives none.
  if (pieces.front() != "zh") return fromRaw(pieces.front());
  // Script outranks region, so both script checks must come before the region one: "zh-Hans-HK" is
  // simplified despite its "hk". A bare "zh" falls through to simplified.
  if (holdsAny(pieces, {"hant"})) return Case::zhTR;
  if (holdsAny(pieces, {"hans"})) return Case::zhCN;
  if (holdsAny(pieces, {"tr", "tw", "hk", "mo"})) return Case::zhTR;
  return Case::zhCN;
}

AppLanguage AppLanguage::resolve(const std::vector<std::string>& preferred) {
  for (const std::string& tag : preferred) {
    // The first supported tag wins: "fr-FR" then "ja-JP" gives ja. An empty list, or one without a
    // match, gives English.
    if (const auto language = match(tag)) return *language;
  }
  return Case::en;
}

std::string_view AppLanguage::id() const { return kRows[index()].id; }
std::string_view AppLanguage::bundleName() const { return kRows[index()].bundleName; }
std::string_view AppLanguage::nativeName() const { return kRows[index()].nativeName; }

}  // namespace design
