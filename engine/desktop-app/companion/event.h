// One step of a pet's preparation as the application reports it: a new
// target, a catalog page, cached content found, a video prepared or failed,
// the content presented, access revoked. Read from an object tagged by
// "kind" (the tag anywhere among the members) or from an array whose first
// element is the tag. Plain values; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "desktop-app/companion/clip.h"
#include "desktop-app/companion/identity.h"
#include "support/json.h"

namespace desktop_app::companion {

namespace json = support::json;

struct Event {
  struct Target {
    Identity identity;
    bool operator==(const Target&) const = default;
  };
  struct Page {
    Identity identity;
    uint32_t offset = 0;
    uint32_t next_offset = 0;
    bool has_more = false;
    std::vector<Clip> clips;
    bool operator==(const Page&) const = default;
  };
  struct Resume {
    Identity identity;
    std::vector<std::string> ready;
    bool operator==(const Resume&) const = default;
  };
  struct Ready {
    Identity identity;
    std::string video_id;
    bool operator==(const Ready&) const = default;
  };
  struct Failed {
    Identity identity;
    std::string video_id;
    bool operator==(const Failed&) const = default;
  };
  struct Presented {
    Identity identity;
    bool operator==(const Presented&) const = default;
  };
  struct Revoke {
    bool operator==(const Revoke&) const = default;
  };

  // The alternatives stand in the order of their tag indices 0 to 6.
  std::variant<Target, Page, Resume, Ready, Failed, Presented, Revoke> kind;

  // The tag is "target", "page", "resume", "ready", "failed", "presented" or
  // "revoke" (bytes, case included), or its index 0 to 6. Object form: "kind"
  // exactly once, every field of the kind required, other keys skipped.
  // Array form: the tag, then exactly the kind's fields in order.
  static json::Result<Event> read(const json::Value& value);

  bool operator==(const Event&) const = default;
};

}  // namespace desktop_app::companion
