# What Qt has no interface for on X11: sticky windows and whether a window
# is covered by others.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_XCB REQUIRED IMPORTED_TARGET xcb)

kelbo_app_library(kelbo_platform_x11 DIR platform/x11 LABEL platform
  ONLY sticky_window window_cover
  DEPS Qt6::Gui PkgConfig::KELBO_XCB)
