# A pet's settings as plain values: the allowed sizes of a desktop pet, the
# stored record of where its window was, and the companion sound setting
# with the interface of its store, which the pet window, the playback and
# the controller share.
kelbo_app_folder(pet-settings QT_FREE DEPS kelbo_platform_json)
