# Small Qt-free helpers for writing files crash-safely.
kelbo_app_folder(platform/files QT_FREE)
