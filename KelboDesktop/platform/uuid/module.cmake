# Random identifiers in the upper-case text the program writes.
kelbo_app_library(kelbo_platform_uuid DIR platform/uuid LABEL platform QT_FREE)
