/*
 * Builds a filled template library on first use and hands each caller an opened copy of it.
 * scratch() creates the process's folder and registers its removal at exit; everything else works
 * below that folder. open_fresh_library makes the template if needed, replaces the previous copy
 * and opens the new one, and check_confined then looks for stray entries around the copy. Setup
 * commands go through must_call, so a failed one stops the run.
 */
#include "fixture.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "build_paths.h"
#include "oracle.h"

namespace kelbo_fuzz {
namespace {

namespace fs = std::filesystem;

// Serves both as the reserved stage's id and as its folder name below library/staging.
constexpr const char* kStage = "cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc";
constexpr const char* kScope = "5bde0be27f6fcf5295c7e53a43551d699bc341dac102cb0588f5de76939800a6";

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read fixture file", path.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

KelboLibrary* open_root(const std::string& root) {
  return kelbo_library_open(as_bytes(root), root.size());
}

void remove_scratch();

// libFuzzer's timeout check is a SIGALRM whose handler does not restart
// system calls: one landing mid-copy fails the copy with EINTR. Held back
// while this lives, the alarm arrives right after.
class AlarmsHeld {
 public:
  AlarmsHeld() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &previous_);
  }
  // Puts the saved mask back instead of unblocking SIGALRM, so an alarm the caller had already
  // blocked stays blocked.
  ~AlarmsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AlarmsHeld(const AlarmsHeld&) = delete;
  AlarmsHeld& operator=(const AlarmsHeld&) = delete;

 private:
  sigset_t previous_;
};

struct Scratch {
  fs::path folder;
  fs::path template_root;
  std::string fresh_root;
};

// $TMPDIR when set; otherwise memory, where the library's many syncs cost
// nothing, when the system has enough of it for the library to reserve
// room (it keeps 1 GiB free).
std::string temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  // 2 GiB, which leaves room beyond the 1 GiB the library keeps free.
  constexpr uintmax_t kEnough = uintmax_t{2} << 30;
  std::error_code ec;
  const fs::space_info shm = fs::space("/dev/shm", ec);
  // An error, such as a system without /dev/shm, also falls back to /tmp.
  return !ec && shm.available >= kEnough ? "/dev/shm" : "/tmp";
}

Scratch& scratch() {
  // Never deleted, because remove_scratch reads it at exit. A plain static object would be
  // destroyed first: its destructor would be registered after the atexit call made during its
  // initialisation, and exit runs these in reverse order.
  static Scratch* made = [] {
    std::string name = temporary_folder() + "/kelbo-fuzz-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on name is the real path.
    if (::mkdtemp(name.data()) == nullptr) fail("mkdtemp failed", name);
    // The root sits one level down in both template and copy, which gives check_confined a folder
    // where an entry beside the root shows up.
    auto* s = new Scratch{name, fs::path(name) / "template" / "root", ""};
    std::atexit(remove_scratch);
    return s;
  }();
  return *made;
}

void remove_scratch() {
  std::error_code ignored;
  fs::remove_all(scratch().folder, ignored);
}

// Grant, reserve, download into the stage, install, release the stage: the
// way the application fills a library.
void fill(KelboLibrary* library, const fs::path& root) {
  const fs::path testdata = KELBO_FUZZ_LIBRARY_TESTDATA;
  const fs::path assets = KELBO_FUZZ_ASSETS;
  must_call(library, read_whole(testdata / "grant.json"));
  must_call(library,
            std::string(R"({"operation":"reserve","id":")") + kStage + R"(","bytes":100000})");
  const fs::path stage = root / "library" / "staging" / kStage;
  // The iterator visits a folder before its contents, so each subfolder exists in the stage before
  // files are copied into it.
  for (const auto& entry : fs::recursive_directory_iterator(assets)) {
    const fs::path target = stage / fs::relative(entry.path(), assets);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(entry.path(), target);
    }
  }
  // The catalog file is spliced in as raw JSON, not as a quoted string, so it must be a valid JSON
  // value.
  must_call(library, std::string(R"({"operation":"install","stage":")") + kStage +
                         R"(","scope":")" + kScope + R"(","account":1,"revision":"7","catalog":)" +
                         read_whole(testdata / "catalog.json") + "}");
  must_call(library, std::string(R"({"operation":"release_stage","id":")") + kStage + R"("})");
}

void make_template() {
  const fs::path& root = scratch().template_root;
  // Makes only the parent; the root itself is left to the library's open call.
  fs::create_directories(root.parent_path());
  KelboLibrary* library = open_root(root.string());
  if (library == nullptr) fail("cannot open the template library", root.string());
  fill(library, root);
  // Closed before open_fresh_library copies it, so the copy is not taken from a library in use.
  kelbo_library_destroy(library);
}

}  // namespace

std::string must_call(KelboLibrary* library, const std::string& request) {
  Reply reply(kelbo_library_call(library, as_bytes(request), request.size()));
  KELBO_FUZZ_CHECK(!reply.none(), request);
  const std::string text(reply.text());
  if (!text.starts_with(R"({"value":)")) fail("fixture command failed: " + text, request);
  // Drops the 9 characters of {"value": and the closing brace: {"value":{"n":1}} has 17
  // characters, and the 7 from position 9 are {"n":1}. This relies on "value" being the only
  // member.
  return text.substr(9, text.size() - 10);
}

// The caller owns the returned library and must destroy it before calling again, since the next
// call deletes the folder beneath it.
KelboLibrary* open_fresh_library() {
  Scratch& s = scratch();
  const fs::path copy = s.folder / "fresh";
  {
    const AlarmsHeld held;
    if (!fs::exists(s.template_root)) make_template();
    // Without this, files added by the previous input would survive in the new copy.
    fs::remove_all(copy);
    // Copies the contents of template into fresh, so template/root becomes fresh/root.
    fs::copy(s.template_root.parent_path(), copy, fs::copy_options::recursive);
  }
  s.fresh_root = (copy / "root").string();
  KelboLibrary* library = open_root(s.fresh_root);
  if (library == nullptr) fail("cannot open a copy of the template library", s.fresh_root);
  return library;
}

// Needs an earlier open_fresh_library call, which creates both folders. The names must match
// exactly, so a missing folder fails just as an extra entry does.
void check_confined() {
  const Scratch& s = scratch();
  auto only = [](const fs::path& folder, std::set<std::string> expected) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    if (names != expected) fail("something was written outside the library", folder.string());
  };
  only(s.folder, {"fresh", "template"});
  only(s.folder / "fresh", {"root"});
}

const std::string& fresh_root() { return scratch().fresh_root; }

}  // namespace kelbo_fuzz
