# Small Qt-free helpers for writing files crash-safely.
kelbo_app_library(kelbo_platform_files DIR platform/files LABEL platform_core QT_FREE)
