/*
 * Exercises AppLocalization against real files in a temporary folder, with the system's languages
 * supplied by the test. The fixture writes the language tables, owns the settings store and builds
 * the objects; Recorder notes signals and callbacks in one list, so their order can be compared.
 * The tests go from the choice and its storage through the fallback of texts and the filling of
 * placeholders to locales and dates. A table has to be written before make() is called, because
 * tables are read only during construction.
 */
#include "design/app_localization.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <unicode/uloc.h>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace design {
namespace {

namespace fs = std::filesystem;
using Case = AppLanguage::Case;
using platform::settings::SettingsFile;

// Captures the warnings of the localization category while alive.
class WarningCapture {
 public:
  WarningCapture() {
    messages().clear();
    // Qt takes a plain function pointer here, so the lambda can capture nothing and the messages
    // live in a static list. That list outlasts each capture, which is why it is cleared first.
    // While the capture is alive, messages of other categories are dropped.
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext& context, const QString& message) {
          if (QLatin1String(context.category) == QLatin1String("kelbo.localization")) {
            messages() << message;
          }
        });
  }
  // The handler is global to the process, so the earlier one has to be put back for the tests that
  // follow.
  ~WarningCapture() { qInstallMessageHandler(previous_); }
  static QStringList& messages() {
    static QStringList captured;
    return captured;
  }

 private:
  QtMessageHandler previous_;
};

// GoogleTest makes a new fixture for each test, so each one starts with its own empty folder, no
// store and no preferred languages. Within one test the store is shared: what one object saves,
// the next one built by make() reads.
class AppLocalizationTest : public ::testing::Test {
 protected:
  fs::path resources() const { return folder_.path().toStdString(); }
  fs::path defaultsFile() const { return resources() / "defaults.ini"; }

  // Writes the table of `bundleName` (its folder without a table when
  // `text` is none).
  void writeTable(std::string_view bundleName, std::optional<std::string> text) const {
    const fs::path folder = resources() / (std::string(bundleName) + ".lproj");
    fs::create_directories(folder);
    // Opening the stream truncates the file, so a second call for the same bundle name replaces
    // the table.
    if (text) std::ofstream(folder / "Localizable.strings") << *text;
  }

  std::shared_ptr<SettingsFile> defaults() {
    if (!defaults_) defaults_ = std::make_shared<SettingsFile>(defaultsFile());
    return defaults_;
  }

  std::unique_ptr<AppLocalization> make(std::vector<std::string> preferred,
                                        std::optional<fs::path> resources = std::nullopt) {
    preferred_ = std::move(preferred);
    // The lambda reads preferred_ through the fixture at each call, so a test can change the
    // system's languages under a living object by assigning the member.
    return std::make_unique<AppLocalization>(defaults(), resources, [this] { return preferred_; });
  }

  QTemporaryDir folder_;
  std::shared_ptr<SettingsFile> defaults_;
  std::vector<std::string> preferred_;
};

// What one object reported, in order.
struct Recorder {
  QStringList events;
  // The handlers keep the recorder's address, so it must stay in place as long as the object may
  // report. Selection and language are read at the moment of the signal, which also shows that the
  // object had its new value by then.
  void attach(AppLocalization& strings) {
    QObject::connect(&strings, &AppLocalization::selectionChanged, &strings,
                     [this, &strings] { events << "selection " + strings.selection(); });
    QObject::connect(&strings, &AppLocalization::languageChanged, &strings, [this, &strings] {
      events << "language " + QString::fromUtf8(strings.language().id().data());
    });
    strings.setOnChange([this] { events << "onChange"; });
    strings.setOnPreferenceChange(
        [this](const QString& source, const QString& id) { events << source + " " + id; });
  }
};

TEST_F(AppLocalizationTest, AStoredChoiceIsUsedOnlyWhenItIsAChoiceAndStaysAsStored) {
  struct Row {
    std::optional<std::string> stored;
    QString selection;
    AppLanguage language;
  };
  // The system list resolves to vi, so vi marks the rows that fell back to the system. For "KO"
  // this tells a refused value from one accepted without regard to case, which would have given
  // ko.
  const Row rows[] = {
      {std::nullopt, "system", Case::vi}, {"system", "system", Case::vi}, {"ko", "ko", Case::ko},
      {"zh-tr", "zh-tr", Case::zhTR},     {"fr", "system", Case::vi},     {"", "system", Case::vi},
      {"zh-Hant", "system", Case::vi},    {"KO", "system", Case::vi},
  };
  for (const Row& row : rows) {
    // The store is shared by all rows, so the value left by the row before has to go first.
    defaults()->remove(AppLocalization::kSelectionKey);
    if (row.stored) defaults()->setText(AppLocalization::kSelectionKey, *row.stored);
    const auto strings = make({"vi-VN", "ko"});
    EXPECT_EQ(strings->selection(), row.selection) << row.stored.value_or("(none)");
    EXPECT_EQ(strings->language(), row.language) << row.stored.value_or("(none)");
    // Reading must not repair the store: after the row "fr" the selection is "system", yet "fr" is
    // still what is stored.
    EXPECT_EQ(defaults()->text(AppLocalization::kSelectionKey), row.stored);
  }
  // Data under the key is not text: "system".
  defaults()->setData(AppLocalization::kSelectionKey, "ko");
  EXPECT_EQ(make({"th"})->selection(), "system");
}

TEST_F(AppLocalizationTest, WithoutAStoreTheChoiceStartsAsSystemAndIsNeverStored) {
  preferred_ = {"ja"};
  // Built by hand because make() always passes a store.
  AppLocalization strings(nullptr, std::nullopt, [this] { return preferred_; });
  EXPECT_EQ(strings.selection(), "system");
  EXPECT_EQ(strings.language(), Case::ja);
  strings.select("ko");
  EXPECT_EQ(strings.language(), Case::ko);
  EXPECT_FALSE(fs::exists(defaultsFile()));
}

TEST_F(AppLocalizationTest, SelectStoresThenRefreshesThenReportsTheSource) {
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    std::vector<std::string> preferred;
    QString choice;
    QStringList events;
    AppLanguage language;
  };
  // In the first row the system already gives ja, so choosing "ja" changes the selection but not
  // the language: the choice is reported as "manual ja" with no "language" or "onChange" between.
  // The last four rows are refused or change nothing, so they expect no event at all.
  const Row rows[] = {
      {"a manual choice of the language the system already gives",
       std::nullopt,
       {"ja-JP"},
       "ja",
       {"selection ja", "manual ja"},
       Case::ja},
      {"back to the system",
       "ko",
       {"en-US"},
       "system",
       {"selection system", "language en", "onChange", "system en"},
       Case::en},
      {"another language",
       std::nullopt,
       {"en"},
       "zh-cn",
       {"selection zh-cn", "language zh-cn", "onChange", "manual zh-cn"},
       Case::zhCN},
      {"the current choice again", "ko", {"en"}, "ko", {}, Case::ko},
      {"an unknown value", "ko", {"en"}, "fr", {}, Case::ko},
      {"a bundle name", std::nullopt, {"en"}, "zh-Hans", {}, Case::en},
      {"an empty value", std::nullopt, {"en"}, "", {}, Case::en},
  };
  for (const Row& row : rows) {
    defaults()->remove(AppLocalization::kSelectionKey);
    if (row.stored) defaults()->setText(AppLocalization::kSelectionKey, *row.stored);
    const auto strings = make(row.preferred);
    Recorder recorder;
    recorder.attach(*strings);
    strings->select(row.choice);
    EXPECT_EQ(recorder.events, row.events) << row.name;
    EXPECT_EQ(strings->language(), row.language) << row.name;
    // No events means the choice was not taken, so the old value must still be stored: "ko" stays
    // after an attempt at "fr". Otherwise the choice itself is expected, with "system" stored as a
    // word and not as a missing value.
    const std::optional<std::string> expectedStored =
        row.events.isEmpty() ? row.stored : std::optional(row.choice.toStdString());
    // A second SettingsFile on the same path shows that the choice has reached the file and is not
    // only held by the first one.
    EXPECT_EQ(SettingsFile(defaultsFile()).text(AppLocalization::kSelectionKey), expectedStored)
        << row.name;
  }
}

TEST_F(AppLocalizationTest, RefreshFollowsTheSystemOnlyUnderTheSystemChoice) {
  const auto strings = make({"en"});
  Recorder recorder;
  recorder.attach(*strings);
  preferred_ = {"th-TH"};
  strings->refreshSystemLanguage();
  // The second refresh derives th again, finds it unchanged and must add nothing to the events.
  strings->refreshSystemLanguage();
  EXPECT_EQ(recorder.events, (QStringList{"language th", "onChange"}));

  strings->select("es");
  recorder.events.clear();
  // The system now prefers ko, but derive() returns the chosen es before it looks at that list.
  preferred_ = {"ko"};
  strings->refreshSystemLanguage();
  EXPECT_TRUE(recorder.events.isEmpty());
  EXPECT_EQ(strings->language(), Case::es);
}

TEST_F(AppLocalizationTest, TextFallsBackFromTheLanguageToEnglishToTheKeyName) {
  // The tables cover each step of the fallback for ja: "about" is in its own table, "close" only
  // in the English one, and "quit" in neither, so its name is shown.
  writeTable("en",
             "\"about\" = \"About\";\n\"close\" = \"Close\";\n\"accountUID\" = \"UID {uid}\";");
  // The key unknown to the program is skipped without spoiling the rest of the table.
  writeTable("ja", "\"about\" = \"情報\";\n\"unknownKey\" = \"ignored\";");
  // ko has a folder without a table and vi has no folder; both must end at the English text.
  writeTable("ko", std::nullopt);
  const auto strings = make({"ja"}, resources());
  EXPECT_EQ(strings->text(CopyKey::about), QString::fromUtf8("情報"));
  EXPECT_EQ(strings->text(CopyKey::close), "Close");
  EXPECT_EQ(strings->text(CopyKey::quit), "quit");
  strings->select("ko");
  EXPECT_EQ(strings->text(CopyKey::about), "About");
  strings->select("vi");
  EXPECT_EQ(strings->text(CopyKey::about), "About");
}

TEST_F(AppLocalizationTest, WithoutLanguageFoldersEveryTextIsItsKeyName) {
  fs::create_directories(resources() / "empty");
  // Three ways to have no texts: no resource folder given, an existing one without language
  // folders, and a path that does not exist. The last must not throw.
  for (const std::optional<fs::path>& folder :
       {std::optional<fs::path>(), std::optional(resources() / "empty"),
        std::optional(resources() / "missing")}) {
    const auto strings = make({"ja"}, folder);
    EXPECT_EQ(strings->text(CopyKey::about), "about");
    EXPECT_EQ(strings->text(CopyKey::worksShowCover), "worksShowCover");
  }
}

TEST_F(AppLocalizationTest, WithOnlyEnglishEveryLanguageShowsEnglish) {
  writeTable("en", "\"about\" = \"About\";");
  const auto strings = make({"en"}, resources());
  for (AppLanguage language : AppLanguage::allCases()) {
    // The first round selects "en", which changes the choice but not the language; the others each
    // switch to a language without a folder.
    strings->select(QString::fromUtf8(language.id().data()));
    EXPECT_EQ(strings->text(CopyKey::about), "About") << language.id();
  }
}

TEST_F(AppLocalizationTest, ATableThatDoesNotParseCountsAsEmptyAndIsLoggedOnceWithItsLine) {
  writeTable("en", "\"about\" = \"About\";");
  writeTable("ko", "\"about\" = \"정보\";\n\"close\" = \"닫기\"\n");
  // Has to be alive before the object is built, since the warning is logged while the tables are
  // read.
  WarningCapture capture;
  const auto strings = make({"ko"}, resources());
  EXPECT_EQ(strings->text(CopyKey::about), "About");
  EXPECT_EQ(strings->text(CopyKey::close), "close");
  // A repeated lookup must not read the table again, which would log a second warning.
  strings->text(CopyKey::about);
  // ASSERT, because front() below needs a message to be there.
  ASSERT_EQ(capture.messages().size(), 1) << capture.messages().join("\n").toStdString();
  const QString expected = QString::fromStdString(
      (resources() / "ko.lproj" / "Localizable.strings").string() + ":3: expected \";\"");
  EXPECT_TRUE(capture.messages().front().startsWith(expected))
      << capture.messages().front().toStdString();
}

TEST_F(AppLocalizationTest, TablesAreReadOnceAtConstruction) {
  writeTable("en", "\"about\" = \"About\";");
  const auto strings = make({"ja"}, resources());
  // Both changes come after construction: the changed English text and the new Japanese folder
  // must go unnoticed, so ja still falls back to the first "About".
  writeTable("en", "\"about\" = \"Changed\";");
  writeTable("ja", "\"about\" = \"情報\";");
  EXPECT_EQ(strings->text(CopyKey::about), "About");
}

TEST_F(AppLocalizationTest, FormatFillsTheKeysTextOrThrows) {
  writeTable("en",
             "\"accountUID\" = \"UID {uid}\";\n\"loginTagline\" = \"{uid} / {uid}\";\n"
             "\"about\" = \"About {\";\n\"close\" = \"{名前} を閉じる\";");
  const auto strings = make({"en"}, resources());
  EXPECT_EQ(strings->format(CopyKey::accountUID, {{"uid", "12345"}}), "UID 12345");
  // One argument fills both places, and the filled value is not searched again: the value "{uid}"
  // stays as it is, giving "{uid} / {uid}" rather than being filled endlessly.
  EXPECT_EQ(strings->format(CopyKey::loginTagline, {{"uid", "{uid}"}}), "{uid} / {uid}");
  // A brace that is never closed is plain text, so no argument is needed.
  EXPECT_EQ(strings->format(CopyKey::about, {}), "About {");
  // Placeholder names are not limited to ASCII letters.
  EXPECT_EQ(strings->format(CopyKey::close, {{QString::fromUtf8("名前"), "X"}}),
            QString::fromUtf8("X を閉じる"));
  try {
    // An argument that the text does not use is an error, just like the missing one checked at the
    // end.
    strings->format(CopyKey::accountUID, {{"uid", "1"}, {"extra", "2"}});
    // Without this line a call that throws nothing would pass unnoticed.
    FAIL() << "no error";
  } catch (const AppLocalization::FormatError& error) {
    EXPECT_EQ(error.kind(), AppLocalization::FormatError::Kind::mismatchedArguments);
    EXPECT_STREQ(error.what(), "mismatched arguments");
  }
  EXPECT_THROW(strings->format(CopyKey::accountUID, {}), AppLocalization::FormatError);
}

TEST_F(AppLocalizationTest, TheLocaleIsNamedByTheBundleName) {
  struct Row {
    const char* id;
    const char* identifier;
    QLocale::Language language;
    QLocale::Script script;
  };
  // Chinese is the case that needs the script: both rows have the language Chinese and differ only
  // in simplified or traditional.
  const Row rows[] = {
      {"en", "en", QLocale::English, QLocale::LatinScript},
      {"zh-cn", "zh-Hans", QLocale::Chinese, QLocale::SimplifiedHanScript},
      {"zh-tr", "zh-Hant", QLocale::Chinese, QLocale::TraditionalHanScript},
      {"ja", "ja", QLocale::Japanese, QLocale::JapaneseScript},
      {"ko", "ko", QLocale::Korean, QLocale::KoreanScript},
      {"es", "es", QLocale::Spanish, QLocale::LatinScript},
      {"pt", "pt", QLocale::Portuguese, QLocale::LatinScript},
      {"id", "id", QLocale::Indonesian, QLocale::LatinScript},
      {"th", "th", QLocale::Thai, QLocale::ThaiScript},
      {"vi", "vi", QLocale::Vietnamese, QLocale::LatinScript},
  };
  const auto strings = make({"en"});
  for (const Row& row : rows) {
    strings->select(row.id);
    const InterfaceLocale locale = strings->locale();
    EXPECT_EQ(locale.identifier, row.identifier);
    EXPECT_EQ(locale.formatting.language(), row.language) << row.id;
    EXPECT_EQ(locale.formatting.script(), row.script) << row.id;
  }
}

TEST_F(AppLocalizationTest, DatesFollowTheInterfaceLanguageNotTheSystemLocale) {
  const QLocale systemLocale = QLocale();
  // Both libraries get a German default, so a date that followed Qt's or ICU's default instead of
  // the interface language would come out German and fail.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  UErrorCode status = U_ZERO_ERROR;
  // Copied into a string, because the default is replaced on the next line and this text is needed
  // to restore it.
  const std::string icuDefault = uloc_getDefault();
  uloc_setDefault("de_DE", &status);

  // Noon UTC, the same day in every time zone of the world but a few.
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1773576000));
  // German is not among the ten languages, so the object starts in English.
  const auto strings = make({"de-DE"});
  struct Row {
    const char* id;
    const char* date;
  };
  const Row rows[] = {
      {"en", "Mar 15, 2026"},       {"zh-cn", "2026年3月15日"}, {"zh-tr", "2026年3月15日"},
      {"ja", "2026年3月15日"},      {"ko", "2026년 3월 15일"},  {"es", "15 mar 2026"},
      {"pt", "15 de mar. de 2026"}, {"vi", "15 thg 3, 2026"},
  };
  // The same object is used for all rows, so this also checks that date() replaces its kept
  // formatter when the language changes.
  for (const Row& row : rows) {
    strings->select(row.id);
    EXPECT_EQ(strings->date(when), QString::fromUtf8(row.date)) << row.id;
  }
  strings->select("th");
  // Only the abbreviated month is compared for Thai; the year and the layout are left open.
  EXPECT_TRUE(strings->date(when).contains(QString::fromUtf8("มี.ค.")))
      << strings->date(when).toStdString();

  // These defaults belong to the whole process, so they are put back for later tests. The checks
  // above are EXPECT, which goes on after a failure, so a wrong date does not skip this.
  uloc_setDefault(icuDefault.c_str(), &status);
  QLocale::setDefault(systemLocale);
}

}  // namespace
}  // namespace design
