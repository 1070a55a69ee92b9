#include "presentation/display_identity.h"

#include <QScreen>
#include <QUuid>

namespace presentation {
namespace {

// The namespace of the name-based UUIDs of displays; fixed forever, since
// stored placements name displays by them.
const QUuid kDisplayNamespace{"6f1c2d3e-8a47-4b5c-9d0e-1f2a3b4c5d6e"};

}  // namespace

std::string displayIdentity(const QString& manufacturer, const QString& model,
                            const QString& serialNumber, const QString& name) {
  const bool hasEdid = !manufacturer.isEmpty() || !model.isEmpty() || !serialNumber.isEmpty();
  if (!hasEdid && name.isEmpty()) return "main";
  // A separator that no field contains keeps ("ab", "c") apart from ("a", "bc").
  const QString key =
      hasEdid ? QStringLiteral("edid\x1f%1\x1f%2\x1f%3").arg(manufacturer, model, serialNumber)
              : QStringLiteral("name\x1f%1").arg(name);
  return QUuid::createUuidV5(kDisplayNamespace, key).toString(QUuid::WithoutBraces).toStdString();
}

std::string displayIdentity(const QScreen& screen) {
  return displayIdentity(screen.manufacturer(), screen.model(), screen.serialNumber(),
                         screen.name());
}

}  // namespace presentation
