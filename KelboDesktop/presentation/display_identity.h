// The identity of a display that pet placements are stored against: a UUID
// (8-4-4-4-12 lowercase hex digits) derived from the output's EDID
// manufacturer, model and serial number, or from the screen's name when the
// EDID gives none, so it stays the same across restarts and reconnections;
// "main" when there is nothing to derive it from. GUI thread only (it reads
// a QScreen).
#pragma once

#include <QString>

#include <string>

class QScreen;

namespace presentation {

// The identity of a screen with these EDID facts and name.
std::string displayIdentity(const QString& manufacturer, const QString& model,
                            const QString& serialNumber, const QString& name);
std::string displayIdentity(const QScreen& screen);

}  // namespace presentation
