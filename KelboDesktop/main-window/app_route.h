// The pages of the signed-in main window, in the order the sidebar lists
// them and its arrow keys walk: each with its raw value, title, symbol and
// the analytics screen recorded while it shows. A plain value; any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "analytics-core/analytics_event.h"
#include "design/copy_key.h"

namespace main_window {

enum class AppRoute { companion, works, settings, account };

inline constexpr std::array<AppRoute, 4> kAllRoutes{AppRoute::companion, AppRoute::works,
                                                    AppRoute::settings, AppRoute::account};

// "companion", "works", "settings" or "account"; also the route's id.
std::string_view rawValue(AppRoute route);
// Exactly the four raw values; anything else is no route.
std::optional<AppRoute> routeFromRawValue(std::string_view raw);
design::CopyKey titleKey(AppRoute route);
std::string_view symbol(AppRoute route);
// The symbol of the selected item: the route's symbol and ".fill".
std::string selectedSymbol(AppRoute route);
analytics::AnalyticsEvent::Screen screen(AppRoute route);

}  // namespace main_window
