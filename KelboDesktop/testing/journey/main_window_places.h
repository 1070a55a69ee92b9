// Places in the main window at kMainWindowSize, from its screenshots,
// that more than one step uses: the sign-in page's buttons, the signed-in
// sidebar (its pages and the account row) and the colours behind them.
#pragma once

#include <QPoint>
#include <QRect>
#include <QRgb>

namespace journey {

// The sign-in page: its two buttons, and its white page where the
// signed-in sidebar lists the pages.
inline constexpr QRect kGoogleButton{398, 571, 304, 44};
inline constexpr QRect kAppleButton{398, 627, 304, 44};
inline constexpr QRgb kAppleButtonColour = qRgb(27, 27, 27);
inline constexpr QRgb kSignInBackground = qRgb(255, 255, 255);

// The signed-in sidebar: its pages, and the account row (the avatar, the
// name and the UID) at its foot; the pages' background behind them.
inline constexpr QRect kSidebarPages{0, 30, 200, 200};
inline constexpr QPoint kHomeItem{78, 123};
inline constexpr QPoint kWorksItem{79, 167};
inline constexpr QPoint kSettingsItem{86, 211};
inline constexpr QRect kAccountRow{10, 840, 160, 45};
inline constexpr QRgb kPageBackground = qRgb(240, 240, 240);

}  // namespace journey
