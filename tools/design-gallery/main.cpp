// kelbo-design-gallery: every control of the design kit in its states, in
// one window. With --screenshot FILE it writes the window as a PNG and
// FILE.json with each cell's name and rectangle (points; "scale" gives the
// pixels per point), then exits; with --layout FILE it writes the cells'
// rectangles on the screen and keeps running.
#include <QApplication>
#include <QBuffer>
#include <QCommandLineParser>
#include <QFile>
#include <QSaveFile>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "design/app_language.h"
#include "design/app_localization.h"
#include "design/stepped_animation_driver.h"
#include "design/ui_environment.h"
#include "gallery.h"

namespace {

struct Options {
  bool dark = false;
  QString language = QStringLiteral("en");
  design::AccessibilitySettings accessibility;
  bool inactive = false;
  QString screenshot;
  QString layout;
};

QPalette schemePalette(bool dark) {
  QPalette palette;
  const QColor window = dark ? QColor(28, 28, 30) : QColor(245, 245, 247);
  const QColor text = dark ? QColor(242, 242, 247) : QColor(29, 29, 31);
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    palette.setColor(role, window);
  }
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(role, text);
  }
  return palette;
}

bool writeAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

int fail(const QString& message) {
  std::fprintf(stderr, "kelbo-design-gallery: %s\n", qPrintable(message));
  return 64;
}

// Hover and press looks animate in; they are taken once they have settled,
// the content-change flash at its first frame. The animations run on a
// stepped clock, so that a busy machine takes the same picture.
int takeScreenshot(gallery::GalleryWindow& window, const Options& options) {
  design::SteppedAnimationDriver clock;
  const auto settle = [&clock] {
    for (int elapsed = 0; elapsed < 250; elapsed += 16) clock.step(16);
  };
  settle();
  window.applyPointerStates();
  settle();
  if (!options.layout.isEmpty() && !writeAtomically(options.layout, window.layoutJson(true))) {
    return fail("cannot write " + options.layout);
  }
  window.flash();
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    window.grab().save(&buffer, "PNG");
  }
  if (!writeAtomically(options.screenshot, png) ||
      !writeAtomically(options.screenshot + ".json", window.layoutJson(false))) {
    return fail("cannot write " + options.screenshot);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The scale has to be known before the application starts.
  for (int i = 1; i + 1 < argc; ++i) {
    if (QByteArray(argv[i]) == "--scale") qputenv("QT_SCALE_FACTOR", argv[i + 1]);
  }
  QApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription("Every control of the design kit in its states.");
  parser.addHelpOption();
  const QCommandLineOption scheme("scheme", "light or dark", "scheme", "light");
  const QCommandLineOption scale("scale", "display scale (1, 2 …)", "scale", "1");
  const QCommandLineOption language("language", "interface language id", "id", "en");
  const QCommandLineOption reduceMotion("reduce-motion", "reduce motion");
  const QCommandLineOption reduceTransparency("reduce-transparency", "reduce transparency");
  const QCommandLineOption increaseContrast("increase-contrast", "increase contrast");
  const QCommandLineOption inactive("inactive", "show the window as inactive");
  const QCommandLineOption screenshot("screenshot", "write FILE (PNG) and FILE.json, then exit",
                                      "file");
  const QCommandLineOption layout("layout", "write the cells' screen rectangles to FILE", "file");
  parser.addOptions({scheme, scale, language, reduceMotion, reduceTransparency, increaseContrast,
                     inactive, screenshot, layout});
  parser.process(app);

  Options options;
  if (parser.value(scheme) != "light" && parser.value(scheme) != "dark") {
    return fail("--scheme must be light or dark");
  }
  options.dark = parser.value(scheme) == "dark";
  bool scaleIsNumber = false;
  const double scaleValue = parser.value(scale).toDouble(&scaleIsNumber);
  if (!scaleIsNumber || scaleValue < 1 || scaleValue > 4) {
    return fail("--scale must be a number from 1 to 4");
  }
  options.language = parser.value(language);
  if (!design::AppLanguage::fromRaw(options.language.toStdString())) {
    return fail("--language must be one of the ten language ids");
  }
  options.accessibility = {parser.isSet(reduceMotion), parser.isSet(reduceTransparency),
                           parser.isSet(increaseContrast)};
  options.inactive = parser.isSet(inactive);
  options.screenshot = parser.value(screenshot);
  options.layout = parser.value(layout);

  app.setPalette(schemePalette(options.dark));
  design::Accessibility::shared().setSettings(options.accessibility);
  design::AppLocalization strings(nullptr, design::AppLocalization::installedResources(),
                                  [] { return std::vector<std::string>{"en"}; });
  strings.select(options.language);

  gallery::GalleryWindow window;
  design::UiEnvironment::Values values;
  values.strings = &strings;
  values.windowActive = !options.inactive;
  // The gallery opens nothing: a badge's link is shown, not followed.
  values.openUrl = [](const QUrl& url) {
    std::fprintf(stderr, "kelbo-design-gallery: open %s\n", qPrintable(url.toString()));
    return design::OpenUrlResult::handled;
  };
  design::UiEnvironment::install(window, values);
  window.build();
  // The size of everything in it, however tall (adjustSize() would stop
  // at the screen's).
  window.resize(window.sizeHint());
  window.show();

  if (!options.screenshot.isEmpty()) return takeScreenshot(window, options);

  // Hover and press looks animate in; the layout is written once they have
  // settled.
  QTimer::singleShot(250, &window, [&] {
    window.applyPointerStates();
    QTimer::singleShot(250, &window, [&] {
      if (!options.layout.isEmpty() && !writeAtomically(options.layout, window.layoutJson(true))) {
        app.exit(fail("cannot write " + options.layout));
      }
    });
  });
  return app.exec();
}
