# Random identifiers in the upper-case text the program writes.
kelbo_app_folder(platform/uuid QT_FREE)
