#include "analytics/time_zone.h"

#include <QTimeZone>
#include <algorithm>

namespace analytics {

namespace {

constexpr size_t kMaxLength = 64;

// Printable ASCII from '!' to '~', without the quote and the backslash.
bool acceptable(char c) { return c >= '!' && c <= '~' && c != '"' && c != '\\'; }

}  // namespace

std::string acceptableTimeZoneID(std::string_view id) {
  if (id.empty() || id.size() > kMaxLength || !std::all_of(id.begin(), id.end(), acceptable)) {
    return "UTC";
  }
  return std::string(id);
}

std::string systemTimeZoneID() {
  return acceptableTimeZoneID(QTimeZone::systemTimeZoneId().toStdString());
}

}  // namespace analytics
