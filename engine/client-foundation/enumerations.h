// The closed sets of names that analytics event fields hold (screen shown,
// sign-in provider, update phase, …). A value is its position in its set and
// is written back as its name. Constant data; any thread.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace client_foundation::analytics {

using Enumeration = std::span<const std::string_view>;

inline constexpr std::array<std::string_view, 6> kScreen = {"works",    "login",   "home",
                                                            "settings", "account", "account_setup"};
inline constexpr std::array<std::string_view, 2> kLanguageMode = {"system", "manual"};
inline constexpr std::array<std::string_view, 2> kProvider = {"apple", "google"};
inline constexpr std::array<std::string_view, 5> kLoginOutcome = {"success", "failure", "canceled",
                                                                  "timeout", "no_account"};
inline constexpr std::array<std::string_view, 4> kLoginStage = {"starting", "waiting_for_browser",
                                                                "exchanging", "committing"};
inline constexpr std::array<std::string_view, 2> kStore = {"app_store", "google_play"};
inline constexpr std::array<std::string_view, 3> kResultType = {"success", "failure", "canceled"};
inline constexpr std::array<std::string_view, 2> kDisplayMode = {"desktop", "dock"};
inline constexpr std::array<std::string_view, 4> kUpdateAction = {"check", "download", "cancel",
                                                                  "restart"};
inline constexpr std::array<std::string_view, 6> kUpdatePhase = {
    "available", "preparing", "ready", "current", "failed", "installed"};
inline constexpr std::array<std::string_view, 6> kUpdateError = {
    "network", "verification", "storage", "installation", "configuration", "access"};

}  // namespace client_foundation::analytics
