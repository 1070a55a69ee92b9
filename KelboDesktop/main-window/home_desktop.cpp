/*
 * Passes the home page's reads and calls straight on to the desktop session, and merges the
 * session's four change signals into one.
 */
#include "main-window/home_desktop.h"

#include "session/desktop_app_session.h"

namespace main_window {

using session::DesktopAppSession;

HomeDesktop::~HomeDesktop() = default;

DesktopSessionHome::DesktopSessionHome(DesktopAppSession& session, QObject* parent)
    : HomeDesktop(parent), session_(session) {
  // The list's type is deduced from its elements, so the four signals must share one signature.
  // Each is chained separately: an operation that sets off three of them fires `changed` three
  // times.
  for (auto signal : {&DesktopAppSession::snapshotChanged, &DesktopAppSession::loadingChanged,
                      &DesktopAppSession::staleChanged, &DesktopAppSession::failedChanged}) {
    connect(&session_, signal, this, &HomeDesktop::changed);
  }
}

// A reference to the session's own optional, not a copy.
const std::optional<engine_bridge::DesktopSnapshot>& DesktopSessionHome::snapshot() const {
  return session_.snapshot();
}
bool DesktopSessionHome::loading() const { return session_.loading(); }
bool DesktopSessionHome::stale() const { return session_.stale(); }
bool DesktopSessionHome::failed() const { return session_.failed(); }

void DesktopSessionHome::select(int64_t pet) { session_.select(pet); }
void DesktopSessionHome::play(int64_t pet) { session_.play(pet); }
void DesktopSessionHome::stop(int64_t pet) { session_.stop(pet); }
void DesktopSessionHome::retry(int64_t pet) { session_.retry(pet); }
void DesktopSessionHome::refresh() { session_.refresh(); }

}  // namespace main_window
