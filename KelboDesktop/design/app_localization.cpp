/*
 * Keeps the user's choice, derives the effective language from it, and serves texts and dates in
 * that language. Construction reads the stored choice, derives the language and loads the tables
 * into folders_, one slot per language index; after that text() works from memory alone. Later
 * changes go through select() or refreshSystemLanguage(), which both use derive() and report only
 * real changes. Dates come from an ICU formatter that date() builds when needed and keeps until
 * the language differs.
 */
#include "design/app_localization.h"

#include <QLocale>
#include <QLoggingCategory>

#include <unicode/udat.h>
#include <unicode/udatpg.h>
#include <unicode/uloc.h>

#include <system_error>

#include "design/placeholders.h"
#include "design/strings_table.h"
#include "design/utf8_text.h"
#include "platform/resources/resource_folder.h"

Q_LOGGING_CATEGORY(lcLocalization, "kelbo.localization")

namespace design {
namespace {

namespace fs = std::filesystem;

const QString kSystem = QStringLiteral("system");

// Guards both ways a choice gets in, the stored value and select(). A bundle name such as
// "zh-Hant" is refused, since fromRaw() knows that language as "zh-tr".
bool isChoice(const QString& value) {
  return value == kSystem || AppLanguage::fromRaw(value.toStdString()).has_value();
}

// The key names as texts, made once, for the last fallback.
const std::array<QString, kCopyKeyCount>& keyNames() {
  static const std::array<QString, kCopyKeyCount> names = [] {
    std::array<QString, kCopyKeyCount> all;
    for (CopyKey key : allCopyKeys()) all[indexOf(key)] = toQString(rawValue(key));
    return all;
  }();
  return names;
}

}  // namespace

// ICU's formatter of the skeleton "yMMMd" in one language.
struct AppLocalization::DateFormat {
  // Lets date() see that the kept formatter belongs to another language.
  AppLanguage language;
  UDateFormat* format = nullptr;

  explicit DateFormat(AppLanguage language) : language(language) {
    // ICU functions do nothing when handed a status that already failed, so the single check at
    // the end covers the whole chain.
    UErrorCode status = U_ZERO_ERROR;
    char locale[ULOC_FULLNAME_CAPACITY] = {};
    // Built from the bundle name, not the id: in a language tag the "tr" of "zh-tr" would be read
    // as a region, while "zh-Hant" names the script.
    uloc_forLanguageTag(std::string(language.bundleName()).c_str(), locale, sizeof locale, nullptr,
                        &status);
    UDateTimePatternGenerator* generator = udatpg_open(locale, &status);
    UChar pattern[128] = {};
    // The skeleton only says which fields are wanted; ICU picks their order and separators for the
    // language. The capacity counts UChars, not bytes.
    const int32_t length =
        udatpg_getBestPattern(generator, u"yMMMd", -1, pattern, std::size(pattern), &status);
    udatpg_close(generator);
    // UDAT_PATTERN in place of the styles makes ICU use `pattern`, and the null zone selects the
    // default time zone.
    format = udat_open(UDAT_PATTERN, UDAT_PATTERN, locale, nullptr, 0, pattern, length, &status);
    if (U_FAILURE(status)) {
      qCWarning(lcLocalization) << "no date format for" << toQString(language.bundleName())
                                << u_errorName(status);
      udat_close(format);
      // Null tells date() that there is no formatter and keeps the destructor from closing it a
      // second time.
      format = nullptr;
    }
  }
  ~DateFormat() { udat_close(format); }
  // A copy would close the same ICU handle twice.
  DateFormat(const DateFormat&) = delete;
  DateFormat& operator=(const DateFormat&) = delete;
};

std::optional<fs::path> AppLocalization::installedResources() {
  return platform::resources::ResourceFolder::main().resources();
}

std::vector<std::string> AppLocalization::systemPreferredLanguages() {
  std::vector<std::string> tags;
  for (const QString& tag : QLocale::system().uiLanguages()) tags.push_back(tag.toStdString());
  return tags;
}

AppLocalization::AppLocalization(std::shared_ptr<platform::settings::SettingsFile> defaults,
                                 std::optional<fs::path> resources, PreferredLanguages preferred,
                                 QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      preferred_(std::move(preferred)),
      selection_(kSystem),
      language_(AppLanguage::Case::en) {
  if (defaults_) {
    // A stored value that is not a choice reads as "system" and stays stored.
    const QString stored = toQString(defaults_->text(kSelectionKey).value_or(""));
    if (isChoice(stored)) selection_ = stored;
  }
  // Must follow the reading of the stored choice, because derive() looks at selection_.
  language_ = derive();
  if (!resources) return;
  for (AppLanguage language : AppLanguage::allCases()) {
    const fs::path folder = *resources / (std::string(language.bundleName()) + ".lproj");
    std::error_code error;
    // With an error code, a folder that is missing or cannot be examined is skipped instead of
    // throwing.
    if (!fs::is_directory(folder, error)) continue;
    const fs::path file = folder / "Localizable.strings";
    const StringsTable table = StringsTable::read(file);
    // Filled before the fault check, so a faulty file leaves an empty table: even entries read
    // before the fault are not used, and lookups go on to English.
    Table& texts = folders_[language.index()].emplace();
    if (table.fault) {
      qCWarning(lcLocalization).noquote()
          << QStringLiteral("%1:%2: %3; the table is not used")
                 .arg(QString::fromStdString(file.string()), QString::number(table.fault->line),
                      table.fault->message);
      continue;
    }
    for (const StringsEntry& entry : table.entries) {
      // Keys unknown to the program are skipped. Should a key occur twice among the entries, the
      // later one wins.
      if (const auto key = copyKeyFromRaw(entry.key.toStdString())) {
        texts[indexOf(*key)] = entry.value;
      }
    }
  }
}

AppLocalization::~AppLocalization() = default;

AppLanguage AppLocalization::derive() const {
  // "system" is no language id, so it falls through to the system's list, which is asked anew each
  // time.
  if (const auto chosen = AppLanguage::fromRaw(selection_.toStdString())) return *chosen;
  return AppLanguage::resolve(preferred_ ? preferred_() : std::vector<std::string>{});
}

void AppLocalization::select(const QString& value) {
  if (value == selection_ || !isChoice(value)) return;
  selection_ = value;
  // Sent before the language is derived again, so a slot sees the new selection() but still the
  // old language(). The preference callback comes last and gets the new language's id.
  emit selectionChanged();
  if (defaults_) defaults_->setText(kSelectionKey, value.toStdString());
  refreshSystemLanguage();
  if (onPreferenceChange_) {
    onPreferenceChange_(selection_ == kSystem ? QStringLiteral("system") : QStringLiteral("manual"),
                        toQString(language_.id()));
  }
}

void AppLocalization::refreshSystemLanguage() {
  const AppLanguage language = derive();
  if (language == language_) return;
  // Set before anyone is told, so listeners asking for texts already get the new language.
  language_ = language;
  emit languageChanged();
  if (onChange_) onChange_();
}

QString AppLocalization::text(CopyKey key) const {
  const size_t index = indexOf(key);
  // An entry whose text is empty still counts as present and stops the fallback.
  if (const auto& folder = folders_[language_.index()]; folder && (*folder)[index]) {
    return *(*folder)[index];
  }
  if (const auto& english = folders_[AppLanguage(AppLanguage::Case::en).index()];
      english && (*english)[index]) {
    return *(*english)[index];
  }
  return keyNames()[index];
}

QString AppLocalization::format(CopyKey key, const QHash<QString, QString>& arguments) const {
  // If no table has the text, the key's name is filled instead; it holds no placeholder, so
  // passing arguments then throws.
  std::optional<QString> filled = fillPlaceholders(text(key), arguments);
  if (!filled) throw FormatError(FormatError::Kind::mismatchedArguments);
  return *std::move(filled);
}

QString AppLocalization::date(std::chrono::system_clock::time_point when) const {
  // A formatter that could not be opened is kept too, so its warning is logged once per change of
  // language rather than at each date.
  if (!dateFormat_ || dateFormat_->language != language_) {
    dateFormat_ = std::make_unique<DateFormat>(language_);
  }
  if (!dateFormat_->format) return {};
  // UDate is a double counting milliseconds since 1970.
  const UDate milliseconds =
      std::chrono::duration<double, std::milli>(when.time_since_epoch()).count();
  UChar buffer[256] = {};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      udat_format(dateFormat_->format, milliseconds, buffer, std::size(buffer), nullptr, &status);
  // A date too long for the buffer also sets a failing status and gives an empty text.
  if (U_FAILURE(status)) return {};
  return QString(reinterpret_cast<const QChar*>(buffer), length);
}

}  // namespace design
