// Type tokens: the fonts of the interface, built from the system font with a
// pixel size equal to the token's point value, and the letter spacing
// (tracking) that goes with four of them. A tracking token is applied only
// together with its font, through tracked().
//
// Each font is built once, on its first use, and the same object is returned
// afterwards; first uses on several threads build it once. Needs the
// QGuiApplication.
#pragma once

#include <QFont>

#include <optional>

namespace design {

// The system font at `pixelSize`, with `weight` or the system's regular
// weight.
QFont systemFont(int pixelSize, std::optional<QFont::Weight> weight = std::nullopt);

// `font` drawn with its letters `tracking` pixels closer (negative) or apart.
QFont tracked(const QFont& font, qreal tracking);

// `font` to draw `text` with: a semibold font for a text in Han, kana or
// Hangul asks for bold. The fonts of those scripts seldom have a semibold
// face; asked for one they fall back to their regular face, which only a
// bold request emboldens when the font has no bold face either.
QFont weightedForScript(const QFont& font, const QString& text);

namespace KelboTypography {

const QFont& pageTitle();     // 32, black
const QFont& sectionTitle();  // 13, semibold
const QFont& cardTitle();     // 16, bold
const QFont& petName();       // 18, bold
const QFont& body();          // 13, regular
const QFont& label();         // 13, medium
const QFont& supporting();    // 12, regular
const QFont& caption();       // 11, regular
// The very font of supporting().
const QFont& status();
const QFont& sidebarBrand();  // 24, black
const QFont& loginBrand();    // 48, black
const QFont& brandTagline();  // 15, medium

inline constexpr qreal pageTitleTracking = -0.6;
inline constexpr qreal sidebarBrandTracking = -0.4;
inline constexpr qreal loginBrandTracking = -1.2;
inline constexpr qreal brandTaglineTracking = -0.2;

}  // namespace KelboTypography
}  // namespace design
