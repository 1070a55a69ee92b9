# The allowed sizes of a desktop pet and the stored record of where its
# window was; plain values the pet window and the controller share.
kelbo_app_library(kelbo_companions_placement DIR companions LABEL companions QT_FREE
  ONLY desktop_pet_size window_placement)
