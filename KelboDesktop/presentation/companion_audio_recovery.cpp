/*
 * Both methods scan the queue of rejected ids linearly, which its small limit keeps cheap.
 */
#include "presentation/companion_audio_recovery.h"

#include <algorithm>

namespace presentation {

bool CompanionAudioRecovery::allows(const std::string& assetId) const {
  return std::find(rejected_.begin(), rejected_.end(), assetId) == rejected_.end();
}

void CompanionAudioRecovery::reject(const std::string& assetId) {
  // A repeated id keeps its place; it is not renewed as the most recent.
  if (!allows(assetId)) return;
  rejected_.push_back(assetId);
  if (rejected_.size() > kLimit) rejected_.pop_front();
}

}  // namespace presentation
