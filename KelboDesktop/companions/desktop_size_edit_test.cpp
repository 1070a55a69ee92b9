/*
 * Checks the edit as a table of single previews and as sequences of previews and finishes. The
 * first test makes a new edit for each case, so no remembered size leaks between cases. The second
 * carries one edit and one size through a case's steps, feeding each returned size back in as the
 * current one, as a caller would.
 */
#include "companions/desktop_size_edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace companions {
namespace {

TEST(DesktopSizeEdit, PreviewRefusesWhatIsOutOfRangeBeforeRoundingAndWhatChangesNothing) {
  struct Case {
    double current;
    double proposed;
    std::optional<double> applied;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  // std::round takes halves away from zero, so 300.5 gives 301 and is applied, while 299.5 gives
  // 300, equals the current size and is refused. 179.6 and 480.3 would round to the accepted ends
  // 180 and 480, so they show that the range is tested first.
  const Case cases[] = {
      {300, 300.4, std::nullopt},
      {300, 300.5, 301},
      {300, 300.6, 301},
      {300, 299.5, std::nullopt},
      {300, 299.4, 299},
      {300, 179.6, std::nullopt},
      {300, 480.3, std::nullopt},
      {300, 180, 180},
      {300, 480, 480},
      {300, nan, std::nullopt},
      {300, infinity, std::nullopt},
      {300, -infinity, std::nullopt},
  };
  for (const Case& c : cases) {
    DesktopSizeEdit editing;
    EXPECT_EQ(editing.preview(c.current, c.proposed), c.applied) << c.proposed;
    // Only a size to apply starts an edit.
    EXPECT_EQ(editing.initial(), c.applied ? std::optional<double>(c.current) : std::nullopt)
        << c.proposed;
  }
}

TEST(DesktopSizeEdit, FinishTellsWhetherTheEditEndedElsewhereThanItBegan) {
  struct Step {
    std::vector<double> previews;  // each from the size the last one applied
    double finishedAt;
    bool changed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // In "there and back" 350 starts the edit at 300 and 300 is applied as well, yet the finish
  // reports no change.
  const Case cases[] = {
      {"no preview", {{{}, 300, false}}},
      {"only refused previews", {{{300.2, 500}, 300, false}}},
      {"there and back", {{{350, 300}, 300, false}}},
      {"a change, then a finish right after", {{{350}, 350, true}, {{}, 350, false}}},
      {"the first size is kept across previews", {{{320, 340, 360}, 360, true}}},
  };
  for (const Case& c : cases) {
    DesktopSizeEdit editing;
    double size = 300;
    for (const Step& step : c.steps) {
      for (double proposed : step.previews) {
        // A refused proposal leaves the size as it was.
        if (const auto applied = editing.preview(size, proposed)) size = *applied;
      }
      EXPECT_EQ(size, step.finishedAt) << c.name;
      EXPECT_EQ(editing.finish(size), step.changed) << c.name;
      EXPECT_EQ(editing.initial(), std::nullopt) << c.name;
    }
  }
}

}  // namespace
}  // namespace companions
