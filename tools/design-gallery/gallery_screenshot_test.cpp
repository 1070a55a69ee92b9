// Runs the gallery program offscreen in each language, scheme, scale and
// accessibility setting, and checks the screenshots it writes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRectF>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>
#include "build_paths.h"

namespace {

struct Shot {
  QImage image;
  qreal scale = 1;
  std::map<QString, QRectF> cells;  // points

  // The pixel (dx, dy) points from the middle of the cell's control (the
  // cell's centre above its caption).
  QColor at(const QString& cell, qreal dx, qreal dy) const {
    const QRectF rect = cells.at(cell);
    const QPointF middle(rect.center().x(), rect.top() + (rect.height() - 16) / 2);
    return image.pixelColor(static_cast<int>((middle.x() + dx) * scale),
                            static_cast<int>((middle.y() + dy) * scale));
  }
};

// Runs every argument list at once; the shots in the same order.
std::vector<Shot> run(const std::vector<QStringList>& runs) {
  QTemporaryDir folder;
  std::vector<std::unique_ptr<QProcess>> processes;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.remove("QT_SCALE_FACTOR");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(KELBO_GALLERY, QStringList(runs[i])
                                      << "--screenshot" << folder.filePath(QString::number(i)));
    processes.push_back(std::move(process));
  }
  std::vector<Shot> shots;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    QProcess& process = *processes[i];
    EXPECT_TRUE(process.waitForFinished(60000)) << runs[i].join(' ').toStdString();
    EXPECT_EQ(process.exitCode(), 0) << runs[i].join(' ').toStdString();
    Shot shot;
    shot.image = QImage(folder.filePath(QString::number(i)));
    QFile layout(folder.filePath(QString::number(i) + ".json"));
    EXPECT_TRUE(layout.open(QIODevice::ReadOnly));
    const QJsonObject document = QJsonDocument::fromJson(layout.readAll()).object();
    shot.scale = document["scale"].toDouble();
    for (const QJsonValue& value : document["cells"].toArray()) {
      const QJsonObject cell = value.toObject();
      shot.cells[cell["name"].toString()] =
          QRectF(cell["x"].toDouble(), cell["y"].toDouble(), cell["width"].toDouble(),
                 cell["height"].toDouble());
    }
    shots.push_back(std::move(shot));
  }
  return shots;
}

int lightness(const QColor& color) { return color.lightness(); }

TEST(DesignGallery, EveryLanguageSchemeScaleAndSettingGivesAFullScreenshot) {
  const std::vector<QStringList> runs = {
      {"--language", "en"}, {"--language", "zh-cn"},   {"--language", "zh-tr"},
      {"--language", "ja"}, {"--language", "ko"},      {"--language", "es"},
      {"--language", "pt"}, {"--language", "id"},      {"--language", "th"},
      {"--language", "vi"}, {"--scheme", "dark"},      {"--scale", "2"},
      {"--reduce-motion"},  {"--reduce-transparency"}, {"--increase-contrast"},
      {"--inactive"},
  };
  const std::vector<Shot> shots = run(runs);
  ASSERT_EQ(shots.size(), runs.size());
  const Shot& light = shots[0];
  ASSERT_FALSE(light.image.isNull());
  EXPECT_GE(light.cells.size(), 50u);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const Shot& shot = shots[i];
    SCOPED_TRACE(runs[i].join(' ').toStdString());
    ASSERT_FALSE(shot.image.isNull());
    // The same cells in every run, all inside the picture.
    EXPECT_EQ(shot.cells.size(), light.cells.size());
    for (const auto& [name, rect] : shot.cells) {
      EXPECT_TRUE(QRectF(QPointF(), QSizeF(shot.image.size()) / shot.scale).contains(rect))
          << name.toStdString();
    }
    // The store badge is a near-black plate in every scheme.
    EXPECT_LT(lightness(shot.at("store badge: App Store", -220, -18)), 50);
  }
  const Shot& dark = shots[10];
  const Shot& doubled = shots[11];
  const Shot& reduced = shots[13];
  const Shot& contrast = shots[14];
  const Shot& inactive = shots[15];

  // Light and dark canvases.
  EXPECT_GT(lightness(light.image.pixelColor(2, 2)), 230);
  EXPECT_LT(lightness(dark.image.pixelColor(2, 2)), 40);
  // Scale 2: twice the pixels of the same layout.
  EXPECT_EQ(doubled.scale, 2);
  EXPECT_EQ(doubled.image.size(), light.image.size() * 2);
  EXPECT_EQ(doubled.cells, light.cells);
  // The hover overlay lightens the badge; the press overlay more.
  const int rest = lightness(light.at("store badge: App Store", -220, -18));
  EXPECT_GT(lightness(light.at("store badge: hovered", -220, -18)), rest);
  // The badge's shadow is gone under reduce transparency.
  const qreal below = 53 / 2.0 + 2;  // just under the plate
  EXPECT_LT(lightness(light.at("store badge: App Store", 0, below)),
            lightness(reduced.at("store badge: App Store", 0, below)));
  // The translucent card shows the canvas through it unless transparency
  // is reduced; both are drawn.
  EXPECT_NE(light.at("glass surface", 0, 0), dark.at("glass surface", 0, 0));
  // Increased contrast draws the tagline's highlight without the gradient.
  const auto violet = [](const Shot& shot) {
    const QRectF rect = shot.cells.at("tagline");
    int count = 0;
    for (qreal y = rect.top(); y < rect.bottom(); y += 1) {
      for (qreal x = rect.left(); x < rect.right(); x += 1) {
        const QColor pixel = shot.image.pixelColor(static_cast<int>(x * shot.scale),
                                                   static_cast<int>(y * shot.scale));
        count += pixel.red() - pixel.green() > 40 ? 1 : 0;
      }
    }
    return count;
  };
  EXPECT_GT(violet(light), 20);
  EXPECT_EQ(violet(contrast), 0);
  // An inactive window's primary action loses its ink fill.
  EXPECT_LT(lightness(light.at("action: primary", 0, -12)), 80);
  EXPECT_GT(lightness(inactive.at("action: primary", 0, -12)), 180);
}

TEST(DesignGallery, RefusesUnknownOptionsWithAClearError) {
  for (const QStringList& arguments :
       {QStringList{"--scheme", "sepia"}, QStringList{"--scale", "0"},
        QStringList{"--language", "fr"}}) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    process.start(KELBO_GALLERY, arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitCode(), 64);
    EXPECT_TRUE(process.readAllStandardError().contains("kelbo-design-gallery: --"));
  }
}

}  // namespace
