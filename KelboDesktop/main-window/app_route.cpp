/*
 * Answers questions about a route from one static table, so its raw value, title, symbol and
 * screen stay together in one row. The accessors read that row through facts(); the reverse lookup
 * compares the raw values in turn.
 */
#include "main-window/app_route.h"

namespace main_window {
namespace {

using Screen = analytics::AnalyticsEvent::Screen;

struct RouteFacts {
  std::string_view raw;
  design::CopyKey title;
  std::string_view symbol;
  Screen screen;
};

const RouteFacts& facts(AppRoute route) {
  static const std::array<RouteFacts, 4> table{{
      {"companion", design::CopyKey::home, "house", Screen::home},
      {"works", design::CopyKey::works, "square.grid.2x2", Screen::works},
      {"settings", design::CopyKey::settings, "gearshape", Screen::settings},
      {"account", design::CopyKey::account, "person.crop.circle", Screen::account},
  }};
  // The enum value is the row number, unchecked, so the rows must keep the order AppRoute
  // declares: settings is 2 and reads the third row.
  return table[static_cast<size_t>(route)];
}

}  // namespace

std::string_view rawValue(AppRoute route) { return facts(route).raw; }

std::optional<AppRoute> routeFromRawValue(std::string_view raw) {
  for (AppRoute route : kAllRoutes) {
    if (rawValue(route) == raw) return route;
  }
  return std::nullopt;
}

design::CopyKey titleKey(AppRoute route) { return facts(route).title; }
std::string_view symbol(AppRoute route) { return facts(route).symbol; }
std::string selectedSymbol(AppRoute route) { return std::string(symbol(route)) + ".fill"; }
analytics::AnalyticsEvent::Screen screen(AppRoute route) { return facts(route).screen; }

}  // namespace main_window
