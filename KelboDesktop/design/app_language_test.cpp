/*
 * Pins the language list, the reading of ids and system tags, and the copy keys, mostly by walking
 * tables of inputs and expected results. The ids are checked from both sides: fromRaw() must
 * return the language for its own id and nothing for near misses, while match() is the lenient
 * reader for tags of the system. resolve() is then tested as match() applied to a list in order.
 * The last test sends the ids through the engine's request preparation, so a change to an id on
 * one side alone fails here.
 */
#include "design/app_language.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "design/copy_key.h"
#include "engine-bridge-core/api_error.h"
#include "engine-bridge-core/foundation_contract.h"

namespace design {
namespace {

using Case = AppLanguage::Case;

TEST(AppLanguage, TheTableInPickerOrder) {
  struct Row {
    std::string_view id, bundleName, nativeName;
  };
  // Row i is compared with allCases()[i], so the order of the rows is part of the expectation: a
  // language moved in the picker needs its row moved too.
  const Row rows[] = {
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
  };
  // ASSERT, not EXPECT: the loop below indexes allCases() by the number of rows, so a differing
  // size has to stop the test first.
  ASSERT_EQ(AppLanguage::allCases().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const AppLanguage language = AppLanguage::allCases()[i];
    EXPECT_EQ(language.id(), rows[i].id);
    EXPECT_EQ(language.rawValue(), rows[i].id);
    EXPECT_EQ(language.bundleName(), rows[i].bundleName);
    EXPECT_EQ(language.nativeName(), rows[i].nativeName);
    EXPECT_EQ(AppLanguage::fromRaw(rows[i].id), language);
  }
}

TEST(AppLanguage, FromRawTakesExactlyTheTenIds) {
  // Near misses of real ids: wrong case, bundle names, an underscore, a leading blank. "system" is
  // a choice AppLocalization accepts beside the ids, but it is no language, so it must give none
  // here.
  for (const char* raw :
       {"EN", "zh-CN", "zh-Hans", "zh-Hant", "zh_cn", " en", "", "system", "fr"}) {
    EXPECT_EQ(AppLanguage::fromRaw(raw), std::nullopt) << raw;
  }
}

TEST(AppLanguage, MatchesOneSystemTag) {
  struct Row {
    const char* tag;
    std::optional<AppLanguage> language;
  };
  // The Chinese rows fix the precedence: "zh-Hans-TW" is zhCN because the script Hans wins over
  // the region TW, "zh-TW" is zhTR because only the region is left to decide, and "zh-Hant-Hans"
  // is zhTR because the first script counts. "-" and "__" consist of empty subtags and match
  // nothing.
  const Row rows[] = {
      {"en", Case::en},
      {"EN", Case::en},
      {"en_US", Case::en},
      {"en-GB", Case::en},
      {"pt-BR", Case::pt},
      {"es-419", Case::es},
      {"fr-FR", std::nullopt},
      {"nb-NO", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"__", std::nullopt},
      {"zh", Case::zhCN},
      {"ZH", Case::zhCN},
      {"zh-CN", Case::zhCN},
      {"zh-SG", Case::zhCN},
      {"zh-cn", Case::zhCN},
      {"zh-Hans-TW", Case::zhCN},
      {"zh-Hans-HK", Case::zhCN},
      {"zh-TW", Case::zhTR},
      {"zh_HK", Case::zhTR},
      {"zh-MO", Case::zhTR},
      {"zh-tr", Case::zhTR},
      {"zh-Hant", Case::zhTR},
      {"zh-Hant-SG", Case::zhTR},
      {"zh-Hant-Hans", Case::zhTR},
      {"ja-JP", Case::ja},
      {"id-ID", Case::id},
      {"th_TH.UTF-8", Case::th},
      {"vi", Case::vi},
      {"ko-KR", Case::ko},
  };
  for (const Row& row : rows) EXPECT_EQ(AppLanguage::match(row.tag), row.language) << row.tag;
}

TEST(AppLanguage, ResolveTakesTheFirstTagThatMatchesElseEnglish) {
  // "fr" matches no language and is passed over, "ja-JP" gives ja, and "en" after it no longer
  // matters.
  EXPECT_EQ(AppLanguage::resolve({"fr", "ja-JP", "en"}), Case::ja);
  EXPECT_EQ(AppLanguage::resolve({"fr", "de"}), Case::en);
  EXPECT_EQ(AppLanguage::resolve({}), Case::en);
  EXPECT_EQ(AppLanguage::resolve({"", "zh-HK", "ko"}), Case::zhTR);
}

TEST(AppLanguage, EqualAndHashedById) {
  // A set drops equal elements, so a size of 10 shows that no two languages compare equal.
  std::unordered_set<AppLanguage> set(AppLanguage::allCases().begin(),
                                      AppLanguage::allCases().end());
  EXPECT_EQ(set.size(), 10u);
  EXPECT_EQ(AppLanguage(Case::ko), *AppLanguage::fromRaw("ko"));
  EXPECT_NE(AppLanguage(Case::ko), AppLanguage(Case::ja));
}

TEST(CopyKey, EveryKeyNamedByItsCaseInOrder) {
  // A new key must raise this count. It is an ASSERT because front() and back() below need a list
  // that is not empty.
  ASSERT_EQ(allCopyKeys().size(), 166u);
  EXPECT_EQ(rawValue(allCopyKeys().front()), "about");
  EXPECT_EQ(rawValue(allCopyKeys().back()), "worksShowCover");
  EXPECT_EQ(rawValue(CopyKey::accountSetupBody), "accountSetupBody");
  EXPECT_EQ(rawValue(CopyKey::loginTaglineHighlight), "loginTaglineHighlight");
  std::unordered_set<std::string_view> names;
  for (CopyKey key : allCopyKeys()) {
    // insert() reports false in `second` when the name is already in the set, so two keys sharing
    // a name fail here.
    EXPECT_TRUE(names.insert(rawValue(key)).second) << rawValue(key);
    EXPECT_EQ(copyKeyFromRaw(rawValue(key)), key);
  }
  EXPECT_EQ(copyKeyFromRaw("About"), std::nullopt);
  EXPECT_EQ(copyKeyFromRaw(""), std::nullopt);
}

// The engine accepts a client context only when its locale is one of its
// languages, which must be exactly these ten ids.
TEST(AppLanguage, TheEnginePreparesARequestUnderEachIdButNotUnderABundleName) {
  const auto prepare = [](std::string_view locale) {
    using platform::json::Json;
    Json command = Json::parse(R"({
      "operation": "prepare",
      "request": {"method": "GET", "path": "/api/v1/desktop/pets/list",
                  "route": "/api/v1/desktop/pets/list", "authenticated": false},
      "context": {"app_env": "production", "custom_platform": "macos", "custom_locale": "",
                  "timezone": "Europe/Berlin", "custom_app_version": "2.4.0",
                  "build_number": "2040", "device_id": "5F0C6A1E-0000-4000-8000-000000000001",
                  "session_id": "6A1E5F0C-0000-4000-8000-000000000002",
                  "auth_mode": "anonymous"}})");
    // The locale is the one value that differs between the calls, so a refusal below can only come
    // from it.
    command["context"]["custom_locale"] = std::string(locale);
    return engine_bridge::FoundationContract::call(command.get<platform::json::Dictionary>());
  };
  for (AppLanguage language : AppLanguage::allCases()) {
    // at() throws when the header is absent, so a request prepared without "x-locale" fails the
    // test as well.
    EXPECT_EQ(prepare(language.id()).at("headers").at("x-locale"), language.id());
  }
  for (const char* locale : {"zh-Hans", "zh-Hant", "EN", "fr"}) {
    EXPECT_THROW(prepare(locale), engine_bridge::APIError) << locale;
  }
}

}  // namespace
}  // namespace design
