// The former name of CompanionAudioPreferenceStorage, kept until the
// presentation code uses the new one.
#pragma once

#include "companions/companion_audio_preference_storage.h"

namespace companions {

using CompanionAudioPreferenceStoring = CompanionAudioPreferenceStorage;

}  // namespace companions
