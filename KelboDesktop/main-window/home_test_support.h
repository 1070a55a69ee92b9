// Helpers of the home page's tests: pet records, plain state objects
// standing in for the desktop session, the workspace and an instance
// (which are exercised end to end elsewhere), and fixtures of a window in
// the shipped texts, alone or holding a carousel. Each keeps the values the
// page reads, applies the few changes the page's calls make (a selection,
// a toggle), records every call, and announces each change as the real
// objects do.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "design/controls/controls_test_support.h"
#include "main-window/home_desktop.h"
#include "main-window/home_workspace.h"
#include "main-window/pet_carousel.h"

namespace main_window::testing {

using engine_bridge::DesktopPet;
using engine_bridge::DesktopSnapshot;

inline DesktopPet::Member makeMember(int64_t id, std::string name, std::string avatar = {}) {
  DesktopPet::Member member;
  member.user_id = id;
  member.name = std::move(name);
  member.avatar_url = std::move(avatar);
  return member;
}

inline DesktopPet::PreviewItem makeItem(std::optional<std::string> url,
                                        std::optional<std::string> thumbnail = std::nullopt) {
  DesktopPet::PreviewItem item;
  item.url = std::move(url);
  item.thumbnail_url = std::move(thumbnail);
  return item;
}

inline DesktopPet makePet(int64_t id, std::string name = {}) {
  DesktopPet pet;
  pet.character_id = id;
  pet.name = name.empty() ? "Pet " + std::to_string(id) : std::move(name);
  pet.breed_name = "Shiba";
  pet.mood_value = 80;
  pet.health_value = 90;
  pet.mood_description = "Cheerful";
  pet.health_description = "Healthy";
  pet.family.name = "Home";
  pet.family.current_user_role = 1;
  pet.family.member_count = 1;
  pet.family.members = {makeMember(1, "Ann")};
  return pet;
}

inline std::vector<DesktopPet> makePets(int count) {
  std::vector<DesktopPet> pets;
  for (int id = 1; id <= count; ++id) pets.push_back(makePet(id));
  return pets;
}

inline DesktopSnapshot makeSnapshot(std::vector<DesktopPet> pets,
                                    std::optional<int64_t> selected = std::nullopt) {
  DesktopSnapshot snapshot;
  snapshot.account_id = 1;
  snapshot.pets = std::move(pets);
  snapshot.selected_id = selected;
  snapshot.can_play_selected = true;
  return snapshot;
}

class PlainDesktop : public HomeDesktop {
 public:
  std::optional<DesktopSnapshot> state;
  bool isLoading = false;
  bool isStale = false;
  bool isFailed = false;
  std::vector<std::string> calls;

  // Announces the values as they are now.
  void announce() { emit changed(); }

  const std::optional<DesktopSnapshot>& snapshot() const override { return state; }
  bool loading() const override { return isLoading; }
  bool stale() const override { return isStale; }
  bool failed() const override { return isFailed; }

  // As the reducer does: the selection moves to the pet.
  void select(int64_t pet) override {
    calls.push_back("select " + std::to_string(pet));
    if (state) state->selected_id = pet;
    announce();
  }
  void play(int64_t pet) override { calls.push_back("play " + std::to_string(pet)); }
  void stop(int64_t pet) override { calls.push_back("stop " + std::to_string(pet)); }
  void retry(int64_t pet) override { calls.push_back("retry " + std::to_string(pet)); }
  void refresh() override { calls.push_back("refresh"); }
};

class PlainInstance : public HomeInstance {
 public:
  companions::CompanionPhase currentPhase = companions::CompanionPhase::playing;
  HomeRemotePhase remote = HomeRemotePhase::active;
  companions::SavedPreferences preferences;
  bool group = false;
  std::optional<StorageProblem> problem;
  std::vector<std::string> calls;

  void announce() { emit changed(); }

  companions::CompanionPhase phase() const override { return currentPhase; }
  HomeRemotePhase remotePhase() const override { return remote; }
  companions::SavedPreferences saved() const override { return preferences; }
  bool groupPaused() const override { return group; }
  std::optional<StorageProblem> storageProblem() const override { return problem; }
  void togglePause() override {
    calls.push_back("togglePause");
    preferences.userPaused = !preferences.userPaused;
    announce();
  }
  void toggleHidden() override {
    calls.push_back("toggleHidden");
    preferences.hidden = !preferences.hidden;
    announce();
  }
};

class PlainWorkspace : public HomeWorkspace {
 public:
  std::map<int64_t, std::unique_ptr<PlainInstance>> instances;
  std::map<int64_t, companions::CompanionPhase> phaseOf;
  bool paused = false;
  bool hidden = false;
  std::vector<std::string> calls;

  void announce() { emit changed(); }
  PlainInstance& run(int64_t pet, companions::CompanionPhase phase) {
    auto& instance = instances[pet];
    if (!instance) instance = std::make_unique<PlainInstance>();
    instance->currentPhase = phase;
    phaseOf[pet] = phase;
    return *instance;
  }

  HomeInstance* instance(int64_t pet) const override {
    const auto found = instances.find(pet);
    return found == instances.end() ? nullptr : found->second.get();
  }
  const std::map<int64_t, companions::CompanionPhase>& phases() const override { return phaseOf; }
  bool allPaused() const override { return paused; }
  bool allHidden() const override { return hidden; }
  void toggleAllPaused() override {
    calls.push_back("toggleAllPaused");
    paused = !paused;
    announce();
  }
  void toggleAllHidden() override {
    calls.push_back("toggleAllHidden");
    hidden = !hidden;
    announce();
  }
  void locate(int64_t pet) override { calls.push_back("locate " + std::to_string(pet)); }
};

// Lets widgets that were deleted later go.
inline void dropDeleted() {
  for (int round = 0; round < 3; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
}

// A window `size` large in the shipped English texts.
class HomeWindowTest : public ::testing::Test {
 protected:
  explicit HomeWindowTest(QSize size) {
    window.setStrings(strings.get());
    window.resize(size);
  }
  QString text(design::CopyKey key) const { return strings->text(key); }

  std::unique_ptr<design::AppLocalization> strings = design::testing::shippedStrings("en");
  design::testing::TestWindow window;
};

// A carousel in a window; its owner applies every selection at once, as
// the desktop session does.
class CarouselFixture : public HomeWindowTest {
 protected:
  CarouselFixture() : HomeWindowTest(QSize(640, 560)) {}

  // A carousel `width` wide over `count` pets.
  PetCarousel& make(int count, std::optional<int64_t> selected, int width = 640) {
    carousel = std::make_unique<PetCarousel>(
        [this](int64_t pet) {
          selections.push_back(pet);
          carousel->setSelectedId(pet);
        },
        &window);
    // The selection first, so the first cards stand in their places at once.
    carousel->setSelectedId(selected);
    carousel->setPets(std::make_shared<const std::vector<DesktopPet>>(makePets(count)));
    window.resize(width, window.height());
    carousel->setGeometry(0, 0, width, carousel->sizeHint().height());
    window.show();
    carousel->show();
    selections.clear();
    dropDeleted();
    return *carousel;
  }

  std::unique_ptr<PetCarousel> carousel;
  std::vector<int64_t> selections;
};

}  // namespace main_window::testing
