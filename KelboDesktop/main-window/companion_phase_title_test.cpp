/*
 * Checks titleKey against a table that gives, for each phase, the expected key and the text it
 * should read as.
 */
#include "main-window/companion_phase_title.h"

#include <iterator>

#include "main-window/kind_text_test_support.h"

namespace main_window {
namespace {

TEST(CompanionPhaseTitle, EachPhaseReadsAsItsOwnName) {
  using companions::CompanionPhase;
  using design::CopyKey;
  const testing::KindText<CompanionPhase> rows[] = {
      {CompanionPhase::idle, CopyKey::idle, "Waiting"},
      {CompanionPhase::preparing, CopyKey::preparing, "Preparing"},
      {CompanionPhase::recovering, CopyKey::companionRecovering, "Recovering"},
      {CompanionPhase::playing, CopyKey::playing, "Playing"},
      {CompanionPhase::paused, CopyKey::paused, "Paused"},
      {CompanionPhase::hidden, CopyKey::hidden, "Hidden"},
      {CompanionPhase::resting, CopyKey::resting, "Resting"},
      {CompanionPhase::failed, CopyKey::companionUnavailable, "Unavailable"},
  };
  // A phase added to kAllCompanionPhases without a row here stops the build. Only the count is
  // compared, so a phase listed twice in place of another would still compile.
  static_assert(std::size(rows) == companions::kAllCompanionPhases.size());
  testing::expectKindTexts([](CompanionPhase phase) { return titleKey(phase); }, rows);
}

}  // namespace
}  // namespace main_window
