// The journey's test program: one desktop, one service and one install for
// the whole run, and the steps as tests in the order a user takes them.
// Run with --gtest_fail_fast: each step starts where the one before ended.
#include <gtest/gtest.h>

#include <exception>
#include <iostream>

#include "testing/journey/steps.h"

namespace {

using journey::Journey;

// Runs a step and keeps a screenshot of where it ended, passed or failed.
void runStep(void (*step)(Journey&), const char* name, const char* number) {
  Journey& journey = Journey::instance();
  step(journey);
  journey.saveScreenshot(QString("%1-%2-end").arg(number, name));
}

#define JOURNEY_STEP(number, Test, function) \
  TEST(Journey, Test) { runStep(&journey::function, #function, #number); }

JOURNEY_STEP(01, FirstStart, firstStart)
JOURNEY_STEP(02, SignInThroughTheBrowser, signInThroughTheBrowser)
JOURNEY_STEP(03, StartThreePets, startThreePets)
JOURNEY_STEP(04, ControlThePets, controlThePets)
JOURNEY_STEP(05, ChangeTheSettings, changeTheSettings)
JOURNEY_STEP(06, BrowseTheWorks, browseTheWorks)
JOURNEY_STEP(07, QuitAndComeBack, quitAndComeBack)
JOURNEY_STEP(08, UpdateToTheNewerBuild, updateToTheNewerBuild)
JOURNEY_STEP(09, WeatherTheFaults, weatherTheFaults)

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  try {
    Journey::instance();
  } catch (const std::exception& error) {
    std::cerr << "journey: " << error.what() << "\n";
    return 1;
  }
  const int status = RUN_ALL_TESTS();
  Journey::instance().finish();
  return status;
}
