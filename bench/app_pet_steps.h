// The named steps on the way from a launch or a sign-in to the pets' first
// frames, so that a report slower than its baseline shows where the time
// went: each step of the program (GUI thread), seen the first time all the
// pets asked for have reached it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_composition.h"

namespace app_bench {

class PetSteps {
 public:
  // `seen` gets each step's name once, when it is first reached.
  explicit PetSteps(std::function<void(const std::string&)> seen) : seen_(std::move(seen)) {}

  // Looks at the composed program once; `pets` is empty until they are
  // known.
  void look(startup::AppServices& services, const std::vector<int64_t>& pets) {
    // The account restored or signed in, before its desktop is loaded.
    see("account known", services.account().account().has_value());
    see("signed in", signedIn(services));
    if (pets.empty()) return;
    std::vector<companions::CompanionInstance*> instances;
    for (const int64_t pet : pets) instances.push_back(services.companions().instance(pet));
    const auto every = [&](const std::function<bool(companions::CompanionInstance&)>& reached) {
      return std::all_of(instances.begin(), instances.end(),
                         [&](auto* instance) { return instance && reached(*instance); });
    };
    // The workspace built the pets and their sessions started.
    see("pets started", every([](auto&) { return true; }));
    // Each session holds the server's state of its pet; what follows is
    // its content: the cached catalog, or the catalog, the preparation and
    // the downloads of its first clips, then their install.
    see("pet state checked", every([](auto& i) { return i.remote().target.has_value(); }));
    const auto all = [&](const std::function<bool(companions::CompanionController&)>& reached) {
      return every([&](auto& instance) {
        auto* controller = instance.controller();
        return controller && reached(*controller);
      });
    };
    see("pet controller made", all([](auto&) { return true; }));
    see("pet catalog loaded", all([](auto& c) { return c.content().has_value(); }));
    see("renderer made", all([](auto& c) { return c.desktopRenderer() != nullptr; }));
    see("first clip decoded", all([](auto& c) {
          const auto* item = c.playback() ? c.playback()->player().currentItem() : nullptr;
          return item && item->status() == platform::media::PlayerItem::Status::readyToPlay;
        }));
    see("first frame swapped", all([](auto& c) {
          return c.desktopRenderer() && c.desktopRenderer()->presentedFrameCount() > 0;
        }));
  }

 private:
  void see(const std::string& name, bool reached) {
    if (reached && reached_.insert(name).second) seen_(name);
  }

  std::function<void(const std::string&)> seen_;
  std::set<std::string> reached_;
};

}  // namespace app_bench
