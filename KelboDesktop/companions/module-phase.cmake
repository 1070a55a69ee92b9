# The phase of a desktop pet and the key of its name (the keys are a header
# of the design kit and need none of its code).
kelbo_app_library(kelbo_companions_phase DIR companions LABEL companions QT_FREE
  ONLY companion_phase)
