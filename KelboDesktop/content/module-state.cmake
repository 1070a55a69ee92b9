# The server's record of a pet's companion content, with its sound pacing.
kelbo_app_library(kelbo_content_state DIR content LABEL content QT_FREE
  ONLY remote_companion_state
  DEPS kelbo_platform_json)
