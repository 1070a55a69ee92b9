// The cost of the interface's texts, against baselines measured in the same
// run: a text lookup against a plain QHash lookup of the same key (target at
// most 2 times), and building the localization over the ten shipped tables
// against only reading their bytes (target at most 10 ms in all).
#include <QCoreApplication>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "design/app_localization.h"
#include "figure.h"
#include "median_time.h"

namespace {

using design::AppLanguage;
using design::AppLocalization;
using design::CopyKey;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const auto resources = AppLocalization::installedResources();
  if (!resources) {
    std::fprintf(stderr, "no resource folder beside the program\n");
    return 1;
  }
  const auto preferred = [] { return std::vector<std::string>{"ja"}; };

  // A lookup of every key, many times over.
  AppLocalization strings(nullptr, resources, preferred);
  QHash<QString, QString> plain;
  std::vector<QString> names;
  for (CopyKey key : design::allCopyKeys()) {
    names.push_back(QString::fromUtf8(design::rawValue(key).data()));
    plain.insert(names.back(), strings.text(key));
  }
  constexpr int kRounds = 200;
  qsizetype sink = 0;
  const double textUs = medianMicroseconds(15, [&] {
    for (int round = 0; round < kRounds; ++round) {
      for (CopyKey key : design::allCopyKeys()) sink += strings.text(key).size();
    }
  });
  const double hashUs = medianMicroseconds(15, [&] {
    for (int round = 0; round < kRounds; ++round) {
      for (const QString& name : names) sink += plain.value(name).size();
    }
  });
  const double lookups = kRounds * double(names.size());
  const double textNs = textUs * 1000 / lookups;
  const double hashNs = hashUs * 1000 / lookups;
  std::printf("text lookup %8.1f ns   QHash lookup %8.1f ns   ratio %.2f (target <= 2)\n", textNs,
              hashNs, textNs / hashNs);
  print_figure("localization text lookup", textNs, "QHash lookup of the key", hashNs, "ns");

  // Construction over the ten tables.
  const double buildUs = medianMicroseconds(21, [&] {
    sink += AppLocalization(nullptr, resources, preferred).text(CopyKey::about).size();
  });
  const double readUs = medianMicroseconds(21, [&] {
    for (AppLanguage language : AppLanguage::allCases()) {
      QFile file(QString::fromStdString(
          (*resources / (std::string(language.bundleName()) + ".lproj") / "Localizable.strings")
              .string()));
      if (file.open(QIODevice::ReadOnly)) sink += file.readAll().size();
    }
  });
  std::printf("construction %8.1f us   reading the bytes %8.1f us   (target <= 10000 us)\n",
              buildUs, readUs);
  print_figure("localization construction", buildUs, "reading the ten tables", readUs, "us");
  return sink > 0 ? 0 : 1;
}
