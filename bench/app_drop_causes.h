// Where the time of the pets' dropped frames went, as the soak benchmark
// traces it inside the program's process.
//
// Each desktop renderer tells what every display tick did (drew a new
// frame, found none, found no free texture, ...). Between two frames drawn
// by a playing pet, every frame interval beyond the first that passed is
// a frame owed, less what earlier frames drawn early paid ahead; each whole
// frame owed is a frame dropped, put down to the first cause found among
// the ticks between the two, in this order: a tick came late (the GUI thread was
// busy, with the longest event it handled meanwhile named, a timer with its
// interval), a texture was still on the GPU, the previous or this frame's
// upload, draw and swap took more than half a frame, the player's timeline waited for the decoder, the
// pet moved on to another clip, the window was not on screen; else the
// ticks were out of step with the frames (one tick found no new frame, the
// next one a frame past it). GUI thread only.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/media/host_clock.h"
#include "platform/media/player_item.h"
#include "platform/media/queue_player.h"
#include "presentation/gl_pet_renderer.h"
#include "presentation/pet_playback.h"

namespace app_bench {

using Clock = std::chrono::steady_clock;

// The program's application object, timing every event the GUI thread
// handles so that a late tick can name what kept the thread busy. Events of
// other threads pass through untimed.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    // Read before: handling the event may delete its receiver.
    const auto* timer = event->type() == QEvent::Timer ? qobject_cast<QTimer*>(receiver) : nullptr;
    const Receiver what{event->type(), receiver ? receiver->metaObject() : nullptr,
                        receiver && receiver->parent() ? receiver->parent()->metaObject() : nullptr,
                        timer ? timer->interval() : -1};
    const auto start = Clock::now();
    const bool handled = QApplication::notify(receiver, event);
    const auto end = Clock::now();
    if (end - start >= kWorthNaming && QThread::currentThread() == thread()) {
      recent_.push_back({end, end - start, what});
      if (recent_.size() > kKept) recent_.pop_front();
    }
    return handled;
  }

  // The longest event that ended within `window` before now; empty when
  // none took long.
  std::string longestWithin(Clock::duration window) const {
    const auto since = Clock::now() - window;
    const Event* longest = nullptr;
    for (const Event& event : recent_) {
      if (event.end >= since && (!longest || event.took > longest->took)) longest = &event;
    }
    return longest ? describe(longest->what) : std::string();
  }

 private:
  static constexpr auto kWorthNaming = std::chrono::milliseconds(4);
  static constexpr size_t kKept = 256;

  struct Receiver {
    QEvent::Type type;
    const QMetaObject* receiver;
    const QMetaObject* parent;
    int interval;
  };
  struct Event {
    Clock::time_point end;
    Clock::duration took;
    Receiver what;
  };

  static std::string describe(const Receiver& what) {
    const char* type = QMetaEnum::fromType<QEvent::Type>().valueToKey(what.type);
    std::string owner = what.receiver ? what.receiver->className() : "nothing";
    if (what.parent) owner += std::string(" of ") + what.parent->className();
    if (what.interval >= 0) owner += " of " + std::to_string(what.interval) + " ms";
    return std::string(type ? type : "event") + " to " + owner;
  }

  std::deque<Event> recent_;
};

class DropCauses {
 public:
  explicit DropCauses(const TimedApplication& application) : application_(application) {}

  // Follows a pet's `renderer` and `playback`, replacing those followed
  // before.
  void follow(int64_t pet, presentation::GlPetRenderer& renderer,
              const std::shared_ptr<presentation::PetPlayback>& playback) {
    Pet& state = pets_[pet];
    state = Pet{};
    renderer.setTickObserver(
        [this, &state, weak = std::weak_ptr(playback)](const presentation::GlPetRenderer::Tick& t) {
          if (const auto playback = weak.lock()) observe(state, playback->player(), t);
        });
  }
  // The pet's clip plays at `rate` frames a second.
  void setRate(int64_t pet, double rate) { pets_[pet].rate = rate; }
  // The pet was not playing: the next frame it draws starts afresh.
  void paused(int64_t pet) {
    pets_[pet].lastDrawn.reset();
    pets_[pet].owed = 0;
  }

  // Frames dropped by cause since the start.
  const std::map<std::string, uint64_t>& counts() const { return counts_; }

 private:
  struct Since {
    double late = 0;
    bool noPermit = false;
    bool decodeLate = false;
    bool notExposed = false;
    bool clipChanged = false;
    std::string busyWith;
  };
  struct Pet {
    double rate = 0;
    std::optional<Clock::time_point> lastDrawn;
    double owed = 0;
    double lastDrawSeconds = 0;
    const platform::media::PlayerItem* lastItem = nullptr;
    Since since;
  };

  void observe(Pet& pet, platform::media::QueuePlayer& player,
               const presentation::GlPetRenderer::Tick& tick) {
    using Outcome = presentation::GlPetRenderer::Tick::Outcome;
    const double period = pet.rate > 0 ? 1 / pet.rate : 0;
    const platform::media::PlayerItem* item = player.currentItem();
    if (tick.late > period / 2 && tick.late > pet.since.late) {
      pet.since.late = tick.late;
      const auto window = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(tick.late + period));
      pet.since.busyWith = application_.longestWithin(window);
    }
    pet.since.noPermit |= tick.outcome == Outcome::noPermit;
    pet.since.notExposed |= !tick.exposed;
    pet.since.clipChanged |= item != pet.lastItem;
    pet.lastItem = item;
    if (tick.outcome == Outcome::noNewFrame && item) {
      const double time =
          player.itemTime(*item, platform::media::MonotonicHostClock::shared().now());
      pet.since.decodeLate |= item->bufferedUntil() <= time + 1e-3;
    }
    if (tick.outcome != Outcome::drawn) return;
    const auto now = Clock::now();
    if (pet.lastDrawn && period > 0) {
      // Frames owed: the intervals passed since the last frame drawn beyond
      // this one. Ticks come twice a frame, so gaps of one and a half and
      // a half frame alternate and cancel; a frame early pays at most one
      // later frame's debt, as the ledger's due and shown counts do.
      const double gap = std::chrono::duration<double>(now - *pet.lastDrawn).count();
      pet.owed = std::max(pet.owed + gap / period - 1, -1.0);
      if (pet.owed >= 1) {
        const double missed = std::floor(pet.owed);
        counts_[causeOf(pet, tick.drawSeconds)] += static_cast<uint64_t>(missed);
        pet.owed -= missed;
      }
    }
    pet.lastDrawn = now;
    pet.lastDrawSeconds = tick.drawSeconds;
    pet.since = Since{};
  }

  // `drawSeconds`: this frame's own upload, draw and swap, which the gap
  // up to it took in too.
  static std::string causeOf(const Pet& pet, double drawSeconds) {
    const double period = 1 / pet.rate;
    const Since& since = pet.since;
    if (since.late > period / 2) {
      return "tick late: GUI thread busy" +
             (since.busyWith.empty() ? std::string() : " (longest: " + since.busyWith + ")");
    }
    if (since.noPermit) return "upload or draw late: every texture still on the GPU";
    if (std::max(pet.lastDrawSeconds, drawSeconds) > period / 2)
      return "upload or draw late: took over half a frame";
    if (since.decodeLate) return "decode late: the timeline waited for the decoder";
    if (since.clipChanged) return "clip change: the next clip's first frame came late";
    if (since.notExposed) return "window not on screen";
    return "ticks out of step with the frames";
  }

  const TimedApplication& application_;
  std::map<int64_t, Pet> pets_;
  std::map<std::string, uint64_t> counts_;
};

}  // namespace app_bench
