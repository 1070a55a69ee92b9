/*
 * Checks how widgets find the values a root installs, and how the accessibility settings load and
 * announce changes. The tests build small widget trees and mostly make a new UiEnvironment after
 * each change, since its values are copied when it is made. Accessibility::shared() outlives the
 * tests, so those that change it put the defaults back at the end. The desktop's answers come from
 * a fake gsettings on the PATH and arrive only while the event loop runs.
 */
#include "design/ui_environment.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <utility>
#include <vector>

#include "testing/event_loop.h"

namespace design {
namespace {

// Each call builds a new object, so a test can compare the one it installed with an equal but
// separate one.
app_base::AppConfiguration configuration() {
  app_base::AppConfiguration value;
  value.bundleIdentifier = "app.kelbo.desktop";
  value.version = "2.4.0";
  return value;
}

TEST(UiEnvironment, UnderNoRootAWidgetGetsTheDefaults) {
  QWidget lone;
  const UiEnvironment environment(lone);
  EXPECT_EQ(environment.strings(), nullptr);
  EXPECT_EQ(environment.appConfiguration(), nullptr);
  EXPECT_EQ(environment.locale(), InterfaceLocale::system());
  // The constructor raises a ratio below 1 to 1 but keeps a higher one, so this expects a screen
  // that is not scaled up.
  EXPECT_EQ(environment.displayScale(), 1);
}

TEST(UiEnvironment, WidgetsFindTheNearestRootUpTheirParentChain) {
  AppLocalization strings(nullptr, std::nullopt, [] { return std::vector<std::string>{"ko"}; });
  QWidget window;
  QWidget page(&window);
  QWidget card(&page);
  QWidget panel(&card);
  // The root shares ownership of the configuration but only watches strings through a QPointer, so
  // the test has to keep strings alive.
  UiEnvironment::install(
      window, {.strings = &strings,
               .appConfiguration = std::make_shared<app_base::AppConfiguration>(configuration())});

  const UiEnvironment deep(panel);
  EXPECT_EQ(deep.strings(), &strings);
  ASSERT_NE(deep.appConfiguration(), nullptr);
  EXPECT_EQ(*deep.appConfiguration(), configuration());
  // Without a locale of its own the environment follows the texts' language.
  EXPECT_EQ(deep.locale().identifier, "ko");
  // No second install is needed: the root's values point at strings, which locale() asks at each
  // call.
  strings.select("zh-tr");
  EXPECT_EQ(UiEnvironment(panel).locale().identifier, "zh-Hant");

  // A nearer root wins for its subtree only; installing again replaces.
  UiEnvironment::install(card, {.locale = InterfaceLocale::of(AppLanguage::Case::ja)});
  // The nearest root's values count as a whole, not field by field. card sets only a locale, so
  // panel sees no texts although window has some.
  EXPECT_EQ(UiEnvironment(panel).strings(), nullptr);
  EXPECT_EQ(UiEnvironment(panel).locale().identifier, "ja");
  EXPECT_EQ(UiEnvironment(page).strings(), &strings);
  UiEnvironment::install(card, {.strings = &strings});
  EXPECT_EQ(UiEnvironment(panel).strings(), &strings);
  // The two are panel and one holder; a holder left over from the first install would make three.
  EXPECT_EQ(card.findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly).size(), 2);
}

// The root's QPointer turns null when the texts are destroyed, where a plain pointer would dangle.
TEST(UiEnvironment, TextsThatAreGoneReadAsNone) {
  QWidget window;
  auto strings = std::make_unique<AppLocalization>(nullptr, std::nullopt);
  UiEnvironment::install(window, {.strings = strings.get()});
  strings.reset();
  EXPECT_EQ(UiEnvironment(window).strings(), nullptr);
}

// A key's text comes from the window's texts, or is the key's own name.
TEST(UiEnvironment, CopyTextReadsTheWindowsTexts) {
  QTemporaryDir folder;
  QDir(folder.path()).mkpath("en.lproj");
  QFile table(folder.filePath("en.lproj/Localizable.strings"));
  ASSERT_TRUE(table.open(QIODevice::WriteOnly));
  table.write("\"retry\" = \"Try again\";\n");
  // Closing flushes the buffered text to disk before the table is read.
  table.close();
  AppLocalization strings(nullptr, std::filesystem::path(folder.path().toStdString()),
                          [] { return std::vector<std::string>{"en"}; });
  QWidget window;
  QWidget button(&window);
  EXPECT_EQ(copyText(button, CopyKey::retry), "retry");
  UiEnvironment::install(window, {.strings = &strings});
  EXPECT_EQ(copyText(button, CopyKey::retry), "Try again");
}

}  // namespace
}  // namespace design

namespace design {
namespace {

TEST(UiEnvironment, AccessibilitySettingsAreSharedAndAnnounceChanges) {
  Accessibility& settings = Accessibility::shared();
  // Stops here if an earlier test left the shared settings changed, as the counts below start from
  // the defaults.
  ASSERT_EQ(settings.settings(), AccessibilitySettings{});
  int changes = 0;
  const QMetaObject::Connection connection =
      QObject::connect(&settings, &Accessibility::changed, [&] { ++changes; });
  QWidget widget;
  settings.setSettings({.reduceMotion = true, .increasedContrast = true});
  // Equal settings make setSettings() return early, so no second signal is sent.
  settings.setSettings({.reduceMotion = true, .increasedContrast = true});
  EXPECT_EQ(changes, 1);
  const UiEnvironment environment(widget);
  EXPECT_TRUE(environment.reduceMotion());
  EXPECT_FALSE(environment.reduceTransparency());
  EXPECT_TRUE(environment.increasedContrast());
  settings.setSettings({});
  EXPECT_EQ(changes, 2);
  // The lambda refers to the local counter while the sender lives on, so the connection must end
  // with the test.
  QObject::disconnect(connection);
}

// A gsettings on the PATH that answers `get <schema> <key>` from the file
// <folder>/<schema>.<key> (no file: no such key), only once <folder>/go
// exists, so that a test sees what the caller does before the answers.
class DesktopSettings {
 public:
  // The folder goes first on the PATH so that this script is found before a real gsettings. The
  // old entries stay because the script itself needs dirname, sleep and cat.
  DesktopSettings() : path_(qgetenv("PATH")) {
    QFile script(folder_.filePath("gsettings"));
    script.open(QIODevice::WriteOnly);
    // In the script $2 is the schema and $3 the key. A missing file ends in exit code 1, which
    // readGnomeFlag() takes as no answer.
    script.write(
        "#!/bin/sh\n"
        "folder=$(dirname \"$0\")\n"
        "while [ ! -e \"$folder/go\" ]; do sleep 0.01; done\n"
        "[ -f \"$folder/$2.$3\" ] || { echo 'No such key' >&2; exit 1; }\n"
        "cat \"$folder/$2.$3\"\n");
    // findExecutable() passes over a file that is not executable.
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    qputenv("PATH", folder_.path().toUtf8() + ":" + path_);
  }
  ~DesktopSettings() { qputenv("PATH", path_); }

  void set(const QString& schemaKey, const QByteArray& answer) {
    QFile file(folder_.filePath(schemaKey));
    file.open(QIODevice::WriteOnly);
    file.write(answer + "\n");
  }
  // Only the file's existence matters; the waiting script looks for it every 10 milliseconds.
  void answer() { QFile(folder_.filePath("go")).open(QIODevice::WriteOnly); }

 private:
  QTemporaryDir folder_;
  const QByteArray path_;
};

// The keys are asked one after another: animations, then contrast under the accessibility schema,
// then, without an answer there, contrast under the interface schema. The second case has no
// accessibility file, so its contrast comes from the third question.
TEST(UiEnvironment, DesktopAccessibilityArrivesWithoutHoldingTheCaller) {
  const QString interface = "org.gnome.desktop.interface.";
  const QString a11y = "org.gnome.desktop.a11y.interface.";
  struct Case {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> keys;
    AccessibilitySettings expected;
  };
  const Case cases[] = {
      {"animations off, the accessibility key's contrast",
       {{interface + "enable-animations", "false"}, {a11y + "high-contrast", "true"}},
       {.reduceMotion = true, .increasedContrast = true}},
      {"older desktop: contrast among the interface keys",
       {{interface + "enable-animations", "true"}, {interface + "high-contrast", "true"}},
       {.increasedContrast = true}},
      {"no keys at all", {}, {}},
  };
  Accessibility& shared = Accessibility::shared();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A marker that loadFromDesktop() turns off in each case. Without it the case with no keys
    // would end in settings equal to the defaults, changed would not be sent and the wait below
    // would fail.
    shared.setSettings({.reduceTransparency = true});
    DesktopSettings desktop;
    for (const auto& [key, answer] : c.keys) desktop.set(key, answer);
    int changes = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&shared, &Accessibility::changed, [&] { ++changes; });
    shared.loadFromDesktop();
    // The script is still waiting for its go file, so the marker must be untouched.
    EXPECT_EQ(shared.settings(), AccessibilitySettings{.reduceTransparency = true});
    desktop.answer();
    // The loop has to run, as each answer arrives through a QProcess signal and starts the next
    // question.
    EXPECT_TRUE(testing_support::runUntil([&] { return changes > 0; }));
    EXPECT_EQ(shared.settings(), c.expected);
    QObject::disconnect(connection);
  }
  shared.setSettings({});
}

TEST(UiEnvironment, ControlActiveFollowsTheWindowUnlessARootPinsIt) {
  QWidget window;
  QWidget child(&window);
  child.setEnabled(false);
  EXPECT_FALSE(UiEnvironment(child).isEnabled());
  EXPECT_TRUE(UiEnvironment(window).isEnabled());
  QApplication::setActiveWindow(&window);
  EXPECT_TRUE(UiEnvironment(child).controlActive());
  QApplication::setActiveWindow(nullptr);
  EXPECT_FALSE(UiEnvironment(child).controlActive());
  UiEnvironment::Values values;
  values.windowActive = true;
  UiEnvironment::install(window, values);
  // No window is active at this point, so the true can only come from the pinned value.
  EXPECT_TRUE(UiEnvironment(child).controlActive());
}

TEST(UiEnvironment, OpenUrlGoesToTheRootsHandlerThenToTheSystemUnlessHandled) {
  QWidget window;
  QWidget child(&window);
  std::vector<QUrl> seen;
  OpenUrlResult answer = OpenUrlResult::handled;
  UiEnvironment::Values values;
  // Captures by reference, so changing answer later also changes the reply of the handler already
  // installed.
  values.openUrl = [&](const QUrl& url) {
    seen.push_back(url);
    return answer;
  };
  UiEnvironment::install(window, values);
  const QUrl url("kelbo-gallery-test://store");
  UiEnvironment(child).openUrl(url);
  answer = OpenUrlResult::systemAction;
  UiEnvironment(child).openUrl(url);
  // The handler sees both calls, whatever it replies; what the system does with the second is not
  // checked.
  EXPECT_EQ(seen, (std::vector<QUrl>{url, url}));
}

}  // namespace
}  // namespace design
