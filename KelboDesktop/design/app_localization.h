// The interface's texts in the user's language. Holds the user's choice
// ("system" or a language id, stored under "appearance.language.v1"), the
// effective language derived from it and the system's preferred languages,
// and the strings tables of the language folders "<bundle name>.lproj" of
// the resource folder, read once at construction. A text falls back from the
// effective language to English to the key's name.
//
// One object for the application, on the GUI thread; every member runs
// there, and the callbacks run synchronously inside select() and
// refreshSystemLanguage(). Linux sends no notification when the system's
// locale changes, so nothing observes it: the refresh when the application
// becomes active stands in.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "design/app_language.h"
#include "design/copy_key.h"
#include "design/interface_locale.h"
#include "platform/settings/settings_file.h"

namespace design {

class AppLocalization : public QObject {
  Q_OBJECT

 public:
  using PreferredLanguages = std::function<std::vector<std::string>()>;

  class FormatError : public std::runtime_error {
   public:
    enum class Kind { mismatchedArguments };
    explicit FormatError(Kind kind) : std::runtime_error("mismatched arguments"), kind_(kind) {}
    Kind kind() const { return kind_; }

   private:
    Kind kind_;
  };

  static constexpr std::string_view kSelectionKey = "appearance.language.v1";

  // The resource folder, if it has one.
  static std::optional<std::filesystem::path> installedResources();
  // The system's preferred languages, read anew at each call.
  static std::vector<std::string> systemPreferredLanguages();

  // `defaults`: where the choice is stored, none for not at all.
  // `resources`: the folder holding the language folders, none for no texts.
  AppLocalization(std::shared_ptr<platform::settings::SettingsFile> defaults,
                  std::optional<std::filesystem::path> resources = installedResources(),
                  PreferredLanguages preferred = &systemPreferredLanguages,
                  QObject* parent = nullptr);
  ~AppLocalization() override;

  const QString& selection() const { return selection_; }
  AppLanguage language() const { return language_; }

  // Called after the effective language changed.
  void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }
  // Called after select() changed the choice, with the source ("system" or
  // "manual") and the id of the effective language.
  void setOnPreferenceChange(std::function<void(const QString&, const QString&)> handler) {
    onPreferenceChange_ = std::move(handler);
  }

  // Takes the user's choice: "system" or a language id. The current choice
  // and anything else are ignored.
  void select(const QString& value);
  // Derives the effective language again from the choice and the system.
  void refreshSystemLanguage();

  // At most two table lookups; never fails.
  QString text(CopyKey key) const;
  // The text with its placeholders filled from `arguments`. Throws
  // FormatError when the placeholder names and the argument names differ.
  QString format(CopyKey key, const QHash<QString, QString>& arguments) const;
  // The date as year, abbreviated month and day in the effective language,
  // in the system's time zone.
  QString date(std::chrono::system_clock::time_point when) const;
  InterfaceLocale locale() const { return InterfaceLocale::of(language_); }

 signals:
  void selectionChanged();
  void languageChanged();

 private:
  using Table = std::array<std::optional<QString>, kCopyKeyCount>;

  AppLanguage derive() const;

  std::shared_ptr<platform::settings::SettingsFile> defaults_;
  PreferredLanguages preferred_;
  QString selection_;
  AppLanguage language_;
  std::array<std::optional<Table>, 10> folders_;
  std::function<void()> onChange_;
  std::function<void(const QString&, const QString&)> onPreferenceChange_;
  struct DateFormat;
  mutable std::unique_ptr<DateFormat> dateFormat_;
};

}  // namespace design
