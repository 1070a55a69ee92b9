// The clips of one pet whose sound failed while playing: they are prepared
// silently from then on. Keeps the 64 most recent asset ids, oldest first,
// without duplicates, in memory only. GUI thread.
#pragma once

#include <deque>
#include <string>

namespace presentation {

class CompanionAudioRecovery {
 public:
  static constexpr size_t kLimit = 64;

  bool allows(const std::string& assetId) const;
  void reject(const std::string& assetId);
  const std::deque<std::string>& rejected() const { return rejected_; }

 private:
  std::deque<std::string> rejected_;
};

}  // namespace presentation
