// The engine against the worst inputs its limits let through, at every entry
// of the C interface: nesting a million levels deep, read on a thread with a
// small stack as a host's worker thread might have, is refused without a
// crash; and the heap a call uses at its peak stays a bounded multiple of
// the input, for the inputs that need the most memory per byte.
#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>

#include "fixture.h"
#include "kelbo.h"
#include "local-content/catalog.h"
#include "local-content/packed_manifest.h"
#include "oracle.h"

namespace {

// ---- Counting every allocation of the process ----

std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

void* counted(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const size_t now = live_bytes += malloc_usable_size(p);
  size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  live_bytes -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return counted(size); }
void* operator new[](size_t size) { return counted(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

const uint8_t* bytes(const std::string& text) { return kelbo_fuzz::as_bytes(text); }

// The heap in use at the peak of `work` beyond what was in use before.
size_t peak_heap_of(const std::function<void()>& work) {
  const size_t before = live_bytes.load();
  peak_bytes = before;
  work();
  return peak_bytes.load() - before;
}

// Runs `work` on a new thread with a stack of `stack_bytes`.
void on_small_stack(size_t stack_bytes, std::function<void()> work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, stack_bytes), 0);
  pthread_t thread;
  auto run = [](void* job) -> void* {
    (*static_cast<std::function<void()>*>(job))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

// `unit` repeated until the text is `size` bytes long (or a unit shorter).
std::string repeated(const std::string& unit, size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() + unit.size() <= size) text += unit;
  return text;
}

std::string error_of(const kelbo_fuzz::Reply& reply) {
  auto parsed = kelbo_fuzz::json::parse(reply.text());
  if (!parsed.ok() || parsed->find("error") == nullptr) return "";
  return std::string(parsed->find("error")->text());
}

constexpr size_t kMillion = 1'000'000;
constexpr size_t kStatelessLimit = 4'194'304;
constexpr size_t kLargeLimit = 8'388'608;
constexpr size_t kOptionsLimit = 65'536;
constexpr size_t kEventLimit = 16'384;
constexpr size_t kManifestLimit = 65'536;

class Limits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { library_ = kelbo_fuzz::open_fresh_library(); }
  static void TearDownTestSuite() { kelbo_library_destroy(library_); }

  static KelboLibrary* library_;
};

KelboLibrary* Limits::library_ = nullptr;

TEST_F(Limits, DeepNestingIsRefusedOnASmallStackAtEveryEntry) {
  const std::string options = R"({"root":"","catalog":"","assets":"","generation":1,)"
                              R"("initialCatalog":")" +
                              std::string(kelbo_fuzz::kFixtureCatalog) + R"("})";
  KelboRuntime* runtime =
      kelbo_open_with_library(library_, bytes(options), options.size(), nullptr, nullptr);
  ASSERT_NE(runtime, nullptr);
  for (const std::string unit : {"[", R"({"a":)", "[{\"a\":"}) {
    SCOPED_TRACE(unit);
    // A million levels, or as many as the entry's limit lets through.
    const std::string deep = repeated(unit, kMillion * unit.size());
    auto within = [&](size_t limit) { return deep.substr(0, limit); };
    on_small_stack(256 * 1024, [&] {
      using Call = KelboBytes (*)(const uint8_t*, size_t);
      const std::pair<Call, size_t> calls[] = {{kelbo_foundation_call, kStatelessLimit},
                                               {kelbo_desktop_app_call, kStatelessLimit},
                                               {kelbo_companion_call, kLargeLimit}};
      for (const auto& [call, limit] : calls) {
        const std::string input = within(limit);
        kelbo_fuzz::Reply reply(call(bytes(input), input.size()));
        EXPECT_EQ(reply.text(), R"({"error":"invalid_input","version":1})");
      }
      kelbo_fuzz::Reply library_reply(kelbo_library_call(library_, bytes(deep), deep.size()));
      EXPECT_TRUE(error_of(library_reply).starts_with("recursion limit exceeded at line 1"))
          << library_reply.text();
      const std::string options_deep = within(kOptionsLimit);
      EXPECT_EQ(kelbo_open(bytes(options_deep), options_deep.size(), nullptr, nullptr), nullptr);
      EXPECT_EQ(kelbo_open_with_library(library_, bytes(options_deep), options_deep.size(), nullptr,
                                        nullptr),
                nullptr);
      const std::string event_deep = within(kEventLimit);
      EXPECT_EQ(kelbo_send(runtime, bytes(event_deep), event_deep.size()), 1);
      // Manifests reach the library from the server through commands and
      // seed files.
      EXPECT_FALSE(local_content::model::parse_catalog(within(kLargeLimit)).ok());
      EXPECT_FALSE(local_content::model::parse_packed_manifest(within(kManifestLimit)).ok());
    });
  }
  kelbo_destroy(runtime);
}

// Every value read costs a 32-byte node and each array or object is
// allocated once at its final size, so the worst text, a long array of
// two-byte values ("0,"), costs 16 times its size: the bound, beside a
// call's fixed costs, which do not grow with the input. A call that kept a
// second copy of what it read, or a vector grown by doubling, would go over.
constexpr size_t kPeakPerInputByte = 16;
constexpr size_t kFixedBytes = 16 * 1024;

TEST_F(Limits, PeakHeapIsABoundedMultipleOfTheInput) {
  struct Entry {
    const char* name;
    size_t limit;
    std::function<void(const std::string&)> call;
  };
  auto stateless = [](KelboBytes (*call)(const uint8_t*, size_t)) {
    return [call](const std::string& input) {
      kelbo_fuzz::Reply reply(call(bytes(input), input.size()));
      EXPECT_FALSE(reply.none());
    };
  };
  const Entry entries[] = {
      {"foundation", kStatelessLimit, stateless(kelbo_foundation_call)},
      {"desktop", kStatelessLimit, stateless(kelbo_desktop_app_call)},
      {"companion", kLargeLimit, stateless(kelbo_companion_call)},
      {"library", kLargeLimit,
       [](const std::string& input) {
         kelbo_fuzz::Reply reply(kelbo_library_call(library_, bytes(input), input.size()));
         EXPECT_FALSE(reply.none());
         // The storage thread frees a command after replying; it has done
         // so once the next command's reply is back, and only then may the
         // next measure start.
         const std::string stats = R"({"operation":"stats"})";
         kelbo_fuzz::Reply next(kelbo_library_call(library_, bytes(stats), stats.size()));
         EXPECT_FALSE(next.none());
       }},
  };
  // The most values per byte: one-digit numbers, empty arrays and members
  // with one-letter keys; then text that the reader refuses at once but
  // whose separators could pass for many items or members.
  const std::pair<char, std::string> shapes[] = {
      {'[', "0,"}, {'[', "[],"}, {'[', R"({"a":0},)"}, {'[', ","}, {'{', R"("",)"}};
  for (const Entry& entry : entries) {
    for (const auto& [open, unit] : shapes) {
      SCOPED_TRACE(std::string(entry.name) + " with " + open + unit);
      std::string input = open + repeated(unit, entry.limit - 2);
      input.back() = open == '[' ? ']' : '}';
      const size_t peak = peak_heap_of([&] { entry.call(input); });
      EXPECT_LE(peak, kPeakPerInputByte * input.size() + kFixedBytes)
          << static_cast<double>(peak) / static_cast<double>(input.size()) << " times the input";
    }
  }
}

}  // namespace
