# Pointer input of pet windows on X11: the XShape input region that lets
# clicks pass through, the states a window manager keeps for them (on every
# desktop, off the taskbar, never closed by it), and the XInput2 watch
# of button presses in other applications.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KELBO_X11_INPUT REQUIRED IMPORTED_TARGET xcb xcb-shape x11 xi)
kelbo_app_folder(platform/x11/input DEPS Qt6::Gui PkgConfig::KELBO_X11_INPUT)

# Under a Wayland session the program asks for xcb before Qt starts.
target_link_libraries(KelboDesktop PRIVATE kelbo_platform_x11_input)
