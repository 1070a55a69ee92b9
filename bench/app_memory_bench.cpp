// Memory of three pets of the default size playing with the main window
// closed, broken down by where it lives (app_memory_map.h), beside the bare
// drawing program (app_bare_drawing.h) with three windows of the pets' size
// on the same driver, measured in the same run, and its build linked
// against the program's libraries. Target: 220 MiB resident.
//
// The program runs as a process of its own on this display (Xvfb when there
// is none), signed in against the local service in this process; an earlier
// run installs the three pets' content (app_content_install.h). Once its
// pets play it settles (the first argument, in seconds; 20 by default), then
// reports malloc's count of its heap, and its smaps and threads are read;
// then the bare programs open their windows where the pets' were and settle
// as long.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_bare_drawing.h"
#include "app_content_install.h"
#include "app_failure.h"
#include "app_home_folders.h"
#include "app_memory_map.h"
#include "app_process.h"
#include "app_service.h"
#include "build_paths.h"
#include "figure.h"
#include "private_display.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 300s;
constexpr double kTarget = 220;
// The row of memoryKinds() whose files the report lists one by one.
constexpr size_t kOtherFiles = 5;
// Files of that row whose part above the bare program is smaller are
// summed up in one line.
constexpr double kListedAbove = 0.25;

using app_bench::fail;

// malloc's own count, in MiB: in use, free but held in its arenas, and
// mapped apart (large blocks).
struct Heap {
  double inUse = 0;
  double free = 0;
  double mapped = 0;
};

Heap parseHeap(const std::string& line) {
  std::istringstream fields(line.substr(std::string("heap ").size()));
  double inUse = 0, free = 0, mapped = 0;
  fields >> inUse >> free >> mapped;
  constexpr double kMiB = 1 << 20;
  return {inUse / kMiB, free / kMiB, mapped / kMiB};
}

struct Measured {
  double resident = 0;
  double proportional = 0;
  std::map<std::string, app_bench::MemoryShare> kinds;
  std::map<std::string, app_bench::MemoryShare> otherFiles;
  std::map<std::string, int> threads;
  int threadCount() const {
    int count = 0;
    for (const auto& [name, n] : threads) count += n;
    return count;
  }
};

Measured measure(const app_bench::ChildProgram& program, const std::string& path) {
  Measured measured;
  measured.resident = program.residentMegabytes();
  measured.proportional = program.proportionalMegabytes();
  measured.kinds = app_bench::memoryByKind(program.pid(), path);
  measured.otherFiles =
      app_bench::memoryOfFiles(program.pid(), path, app_bench::memoryKinds()[kOtherFiles]);
  measured.threads = app_bench::threadsByName(program.pid());
  return measured;
}

// What the rows above the bare program hold, as traced with heaptrack and
// smaps (printed under the table so that the report reads on its own).
constexpr const char* kWhereItGoes = R"(  Above the bare program:
  - libraries (Qt, FFmpeg, other): pages of code and relocated data of what
    the program links beyond Qt's GUI: Widgets, Network, Multimedia, Svg,
    FFmpeg, ICU, OpenSSL, fonts. The list below names the other ones: most
    are the libraries Debian's FFmpeg links for codecs and protocols the
    pets never use (librsvg, libopenmpt, rav1e, SVT-AV1, srt, gnutls, ssh,
    zmq, codec2, ...: about 13 MiB over some 80 files, each loaded and
    relocated); then OpenSSL for the service's TLS (about 4.5 MiB) and the
    fonts the main window drew with before it closed. Held by any program
    that links them; not ours to cut short of an FFmpeg of our own.
  - OpenGL driver: LLVM's code, touched to compile each pet window's
    shaders; the bare program compiles one two-line shader a window.
  - malloc, as heaptrack found it live while three pets played (about
    46 MiB with the large blocks): the driver, about 17 MiB, of which 7.7
    MiB its three contexts (the bare program's too) and 9 MiB the
    packed-alpha shader's compiled code, about 3 MiB a context (contexts
    sharing one group and one linked program saved nothing measurable:
    the driver compiles its code again in each context); the decoders,
    15 MiB for six (two a pet, the clip playing and the next prepared:
    each a codec context of 0.73 MiB, 0.5 MiB of tables, 0.17 MiB of the
    demuxer's parser, then its frame pool and the frames queued; a
    waiting clip that closed its decoder until it played held 3.5 MiB
    less resident, but opened it twice and cost three pets a quarter more
    CPU); the TLS trust store, 5
    MiB, parsed whole because these runs trust the local service's CA
    beside the system's (a release build names no CA and leaves the
    system's to Qt's lookup as a handshake needs them: not measured
    here); the brand's icon, 0.3 MiB at the dock tile's size (1.25 MiB at
    the image's); the login page's poster, 0.9 MiB, still held by the
    closed window; the engine's sessions and SQLite's pages, well under
    1 MiB. Fewer driver threads (LP_NUM_THREADS=2, 1) saved 2-3 MiB,
    within the runs' spread, and are left to the driver.
  - large blocks: the driver's textures and colour buffers, and frame
    buffers larger than any freed so far (glibc's threshold rises to the
    largest block freed, so frame buffers soon come from the arenas: a
    fixed 128 KiB saved about 8 MiB but mapped, zeroed and unmapped each
    buffer, which cost three pets some 40 % more CPU).
  - threads: the program's own are the names the bare program lacks; their
    stacks hold little, as the thread stacks row shows.
)";

void printBreakdown(const Measured& pets, const Measured& bare) {
  std::printf("  %-44s %21s %21s %10s\n", "", "three pets", "bare, three windows", "above");
  std::printf("  %-44s %10s %10s %10s %10s %10s\n", "MiB", "resident", "PSS", "resident", "PSS",
              "bare");
  const auto row = [](const std::string& name, double oursResident, double oursProportional,
                      double bareResident, double bareProportional) {
    std::printf("  %-44s %10.1f %10.1f %10.1f %10.1f %10.1f\n", name.c_str(), oursResident,
                oursProportional, bareResident, bareProportional, oursResident - bareResident);
  };
  for (const std::string& kind : app_bench::memoryKinds()) {
    const auto ours = pets.kinds.count(kind) ? pets.kinds.at(kind) : app_bench::MemoryShare{};
    const auto theirs = bare.kinds.count(kind) ? bare.kinds.at(kind) : app_bench::MemoryShare{};
    row(kind, ours.resident, ours.proportional, theirs.resident, theirs.proportional);
  }
  row("whole process", pets.resident, pets.proportional, bare.resident, bare.proportional);
  std::printf("  threads by name                              %10s %21s\n", "three pets", "bare");
  std::set<std::string> names;
  for (const auto& [name, n] : pets.threads) names.insert(name);
  for (const auto& [name, n] : bare.threads) names.insert(name);
  int own = 0;
  for (const std::string& name : names) {
    const int ours = pets.threads.count(name) ? pets.threads.at(name) : 0;
    const int theirs = bare.threads.count(name) ? bare.threads.at(name) : 0;
    if (theirs == 0) own += ours;
    std::printf("    %-42s %10d %21d\n", name.c_str(), ours, theirs);
  }
  std::printf("  %-44s %10d %21d\n", "all threads", pets.threadCount(), bare.threadCount());
  std::printf("  %-44s %10d\n", "the program's own (names the bare lacks)", own);
  std::fputs(kWhereItGoes, stdout);
}

// The files of "other libraries and files", the largest part above the
// bare program first.
void printOtherFiles(const Measured& pets, const Measured& bare) {
  struct File {
    std::string path;
    double ours = 0;
    double theirs = 0;
  };
  std::vector<File> files;
  for (const auto& [path, share] : pets.otherFiles) {
    const auto theirs = bare.otherFiles.find(path);
    files.push_back(
        {path, share.resident, theirs == bare.otherFiles.end() ? 0 : theirs->second.resident});
  }
  for (const auto& [path, share] : bare.otherFiles) {
    if (!pets.otherFiles.count(path)) files.push_back({path, 0, share.resident});
  }
  std::sort(files.begin(), files.end(),
            [](const File& a, const File& b) { return a.ours - a.theirs > b.ours - b.theirs; });
  std::printf("  %s, resident MiB %10s %10s %10s\n", app_bench::memoryKinds()[kOtherFiles].c_str(),
              "three pets", "bare", "above");
  File rest{"the other files", 0, 0};
  for (const File& file : files) {
    if (file.ours - file.theirs < kListedAbove) {
      rest.ours += file.ours;
      rest.theirs += file.theirs;
      continue;
    }
    std::printf("    %-64s %10.1f %10.1f %10.1f\n", file.path.c_str(), file.ours, file.theirs,
                file.ours - file.theirs);
  }
  std::printf("    %-64s %10.1f %10.1f %10.1f\n", rest.path.c_str(), rest.ours, rest.theirs,
              rest.ours - rest.theirs);
}

}  // namespace

int main(int argc, char** argv) {
  ensureDesktopSession(argv, "KELBO_APP_MEMORY_BENCH_DISPLAY");
  return app_bench::reportingFailure([&] {
    const auto settle = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(argc > 1 ? std::atof(argv[1]) : 20.0));
    app_bench::ProgramService service;
    const app_bench::HomeFolders cache;
    auto arguments = service.programArguments();
    arguments.insert(arguments.end(), {"--pets", "3", "--main-closed"});
    app_bench::installPetsContent(service, cache, arguments);

    const app_bench::HomeFolders home(cache.data());
    const std::string settleSeconds = std::to_string(std::chrono::duration<double>(settle).count());
    arguments.insert(arguments.end(), {"--heap", settleSeconds});
    app_bench::ChildProgram program(KELBO_APP_HOST, arguments, home.variables());
    if (!program.waitFor("playing 3", kStartTimeout)) fail("the pets never played");
    const std::vector<app_bench::WindowArea> windows = app_bench::petWindows(program, 3);
    if (windows.empty()) fail("the program did not report its pets' windows");
    const auto heapLine = program.waitFor("heap ", settle + 30s);
    if (!heapLine) fail("the program did not report its heap");
    const Heap heap = parseHeap(*heapLine);
    const Measured pets = measure(program, KELBO_APP_HOST);
    const int status = program.end();
    if (status != 0) fail("the program did not end cleanly: " + std::to_string(status));

    const app_bench::WindowArea& first = windows.front();
    app_bench::ChildProgram bareProgram(
        KELBO_APP_BARE_GL,
        {std::to_string(first.x), std::to_string(first.y), std::to_string(first.width),
         std::to_string(first.height), "3"},
        home.variables());
    std::this_thread::sleep_for(settle);
    const Measured bare = measure(bareProgram, KELBO_APP_BARE_GL);
    bareProgram.end();
    const app_bench::BareUsage linked =
        app_bench::measureBare(KELBO_APP_BARE_GL_LINKED, first, 3, settle, 1s, home.variables());

    std::printf("Three pets of %dx%d px playing, main window closed, after %.0f s\n", first.width,
                first.height, std::chrono::duration<double>(settle).count());
    printBreakdown(pets, bare);
    printOtherFiles(pets, bare);
    std::printf(
        "  malloc in the pets' program: %.1f MiB in use, %.1f MiB free but held, %.1f MiB "
        "in large blocks\n",
        heap.inUse, heap.free, heap.mapped);
    std::printf(
        "  the bare drawing program linked against the program's libraries: %.1f MiB resident, "
        "%.1f MiB PSS\n",
        linked.resident, linked.proportional);
    std::printf(
        "  resident %.1f MiB, %.1f above the linked bare program (target <= %.0f MiB: %s)\n",
        pets.resident, pets.resident - linked.resident, kTarget,
        pets.resident <= kTarget ? "met" : "NOT met");
    print_figure("app_memory_three_pets_resident", pets.resident, "three_pets_target", kTarget,
                 "MiB");
    print_figure("app_memory_three_pets_resident_over_bare", pets.resident,
                 "bare_gl_linked_three_windows_resident", linked.resident, "MiB");
    print_figure("app_memory_three_pets_pss", pets.proportional, "bare_gl_three_windows_pss",
                 bare.proportional, "MiB");
    print_figure("app_memory_three_pets_threads", pets.threadCount(),
                 "bare_gl_three_windows_threads", bare.threadCount(), "threads");
    return 0;
  });
}
