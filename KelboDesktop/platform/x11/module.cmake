# What Qt has no interface for on X11: whether a window is covered by
# others, the colour a system tray asks its icons in, whether a compositing
# manager runs, and a window's bounding shape.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_XCB REQUIRED IMPORTED_TARGET xcb xcb-shape xcb-xfixes)
kelbo_app_folder(platform/x11 DEPS Qt6::Gui PkgConfig::KELBO_XCB kelbo_platform_x11_input)
