# The allowed sizes of a desktop pet and the stored record of where its
# window was; plain values the pet window and the controller share.
kelbo_app_library(kelbo_pet_settings_placement DIR pet-settings LABEL pet-settings QT_FREE
  ONLY desktop_pet_size window_placement)
