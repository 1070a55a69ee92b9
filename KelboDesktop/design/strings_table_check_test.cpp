/*
 * Runs the strings table check on the shipped tables, then on generated ones that each break one
 * rule. The fixture keeps a text for every language and key in memory; a test changes some of
 * them, and check() writes them all to a temporary folder, runs the real check there and returns
 * its problems as one string. Comparing that whole string shows both that the expected problem is
 * found and that nothing else is reported.
 */
#include "design/strings_table_check.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "build_paths.h"
#include "design/app_language.h"
#include "design/copy_key.h"

namespace design {
namespace {

namespace fs = std::filesystem;

// The fonts CI installs: DejaVu (Latin, Vietnamese), WenQuanYi Zen Hei
// (Chinese, Japanese, Korean) and Loma (Thai).
std::vector<fs::path> ciFonts() {
  // The files must be installed at these paths: a font that cannot be read is itself a problem, so
  // the tests here would fail without it.
  return {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
          "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc",
          "/usr/share/fonts/truetype/tlwg/Loma.ttf"};
}

TEST(StringsTableCheck, TheShippedTablesPass) {
  const StringsTableCheck check{fs::path(KELBO_TESTDATA) / ".." / "Resources",
                                fs::path(KELBO_TESTDATA) / "testdata" / "same_as_english",
                                ciFonts()};
  const QStringList problems = check.run();
  EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
}

// Complete tables of plain texts: each language's text of a key is its own.
class StringsTableCheckFixture : public ::testing::Test {
 protected:
  using Texts = std::map<std::string, std::string>;

  // Also called between the rows of a test to undo their changes. It assigns every known key
  // again, which restores erased and altered texts, but it does not remove keys or languages a
  // test has added.
  void SetUp() override {
    for (AppLanguage language : AppLanguage::allCases()) {
      Texts& texts = tables_[std::string(language.bundleName())];
      for (CopyKey key : allCopyKeys()) {
        // Ending in the language's id keeps the texts of a key different from English, so the
        // generated tables do not trip the comparison with it.
        texts[std::string(rawValue(key))] =
            std::string(rawValue(key)) + " in " + std::string(language.id());
      }
      // These four keys must hold placeholders, so their plain texts are replaced; the names and
      // their order follow expectedPlaceholders().
      texts["accountUID"] = "UID {uid} " + std::string(language.id());
      texts["loginTagline"] = "Your pet, {highlight}, " + std::string(language.id());
      texts["storageReadOnly"] = "{folder} is read-only " + std::string(language.id());
      texts["storageSpaceNeeded"] = "Free {amount} on {folder} " + std::string(language.id());
    }
    fs::create_directories(lists());
    std::ofstream(lists() / "ja.txt") << "# names\naccountUID  # the same in every language\n";
  }

  fs::path resources() const { return folder_.path().toStdString(); }
  fs::path lists() const { return resources() / "same_as_english"; }

  // The problems found, one a line.
  std::string check(const std::string& extraEntry = {}, const std::string& extraIn = {}) {
    for (const auto& [bundle, texts] : tables_) {
      fs::create_directories(resources() / (bundle + ".lproj"));
      std::ofstream out(resources() / (bundle + ".lproj") / "Localizable.strings");
      out << "/* " << bundle << " */\n";
      for (const auto& [key, text] : texts) out << '"' << key << "\" = \"" << text << "\";\n";
      if (bundle == extraIn) out << extraEntry << '\n';
    }
    return StringsTableCheck{resources(), lists(), ciFonts()}.run().join('\n').toStdString();
  }

  std::map<std::string, Texts> tables_;
  QTemporaryDir folder_;
};

TEST_F(StringsTableCheckFixture, CompleteTablesPass) { EXPECT_EQ(check(), ""); }

TEST_F(StringsTableCheckFixture, EachFaultIsNamedWithItsLanguageAndKey) {
  struct Row {
    const char* name;
    std::function<void(std::map<std::string, Texts>&)> change;
    std::string extraEntry, extraIn;
    std::string problems;
  };
  // The appended entry follows the comment line and one line a key.
  const std::string appendedLine = std::to_string(allCopyKeys().size() + 2);
  const std::string lineAfterIt = std::to_string(allCopyKeys().size() + 3);
  const Row rows[] = {
      {"a missing key",
       [](auto& t) { t["ja"].erase("about"); },
       "",
       "",
       {"ja: missing key \"about\""}},
      {"an unknown key",
       [](auto&) {},
       "\"aboutUs\" = \"x\";",
       "ko",
       {"ko: unknown key \"aboutUs\""}},
      {"a duplicate key",
       [](auto&) {},
       "\"about\" = \"again\";",
       "es",
       {"es: duplicate key \"about\" (lines 2 and " + appendedLine + ")"}},
      {"a wrong placeholder",
       [](auto& t) { t["es"]["accountUID"] = "UID {id}"; },
       "",
       "",
       {"es: \"accountUID\" holds the placeholders {id}, expected {uid}"}},
      {"a placeholder twice",
       [](auto& t) { t["pt"]["loginTagline"] = "{highlight} {highlight}"; },
       "",
       "",
       {"pt: \"loginTagline\" holds the placeholders {highlight} {highlight}, expected "
        "{highlight}"}},
      {"a placeholder elsewhere",
       [](auto& t) { t["vi"]["close"] = "Close {uid}"; },
       "",
       "",
       {"vi: \"close\" holds the placeholders {uid}, expected {}"}},
      {"a missing glyph",
       [](auto& t) { t["th"]["close"] = "\xF0\x9E\xA4\x80"; },
       "",
       "",
       {"th: \"close\" has U+1e900, which no font draws"}},
      {"an empty text", [](auto& t) { t["id"]["close"] = ""; }, "", "", {"id: \"close\" is empty"}},
      {"a padded text",
       [](auto& t) { t["zh-Hant"]["close"] = "Close "; },
       "",
       "",
       {"zh-Hant: \"close\" is padded with white space"}},
      {"an English text",
       [](auto& t) { t["zh-Hans"]["close"] = t["en"]["close"]; },
       "",
       "",
       {"zh-Hans: \"close\" is the English text"}},
      {"a table that does not parse",
       [](auto&) {},
       "\"open\" = \"x\"",
       "ko",
       {"ko: line " + lineAfterIt + ": expected \";\""}},
  };
  for (const Row& row : rows) {
    SetUp();
    row.change(tables_);
    EXPECT_EQ(check(row.extraEntry, row.extraIn), row.problems) << row.name;
  }
}

TEST_F(StringsTableCheckFixture, ListedKeysMayEqualEnglishButUnknownListedKeysFail) {
  // The Japanese text now equals the English one, which passes only because SetUp() lists
  // accountUID in ja.txt.
  tables_["ja"]["accountUID"] = tables_["en"]["accountUID"];
  // SetUp() writes no list for Korean, so this creates one. Its only name is not a copy key, and
  // that is the single problem expected.
  std::ofstream(lists() / "ko.txt", std::ios::app) << "closeAll\n";
  EXPECT_EQ(check(), "ko: same-as-English list names unknown key \"closeAll\"");
}

}  // namespace
}  // namespace design
