/*
 * Runs the installed desktop program on a virtual X display against a local service, drives it
 * through xdotool and observes it through screenshots, window geometry, logs and recorded sound.
 * The constructor prepares everything in a fixed order, since later stages use the folders and
 * environment variables of earlier ones; startProgram then launches the program and puts its
 * window at a known place. State lives in one Impl behind one instance. Waiting goes through
 * waitUntil, which keeps Qt's events running. finish takes things down again and has to be called,
 * because the instance is not destroyed by itself.
 */
#include "testing/journey/journey.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>
#include "build_paths.h"

namespace journey {
namespace {

namespace fs = std::filesystem;

// Roomy enough for the main window at its fixed size beside the pets.
constexpr const char* kScreen = "1920x1200x24";
constexpr std::chrono::milliseconds kToolTimeout = 30s;
constexpr std::chrono::milliseconds kInstallTimeout = 180s;
// How much of a request's body the request log keeps.
constexpr size_t kLoggedBody = 240;
// A channel difference above this is a different colour, not noise.
constexpr int kColourTolerance = 24;

struct ToolResult {
  int exitCode = -1;
  QString output;
};

// Runs a tool to its end and returns its exit code with stdout and stderr merged. A tool that does
// not start, times out or crashes gives -1, so callers need only compare with 0. The timeout
// applies to the start and to the finish separately.
ToolResult runTool(const QString& program, const QStringList& arguments,
                   std::chrono::milliseconds timeout = kToolTimeout) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForStarted(int(timeout.count()))) {
    return {-1, program + ": " + process.errorString()};
  }
  if (!process.waitForFinished(int(timeout.count()))) {
    // After the kill the process is waited for, so that it is reaped before the QProcess goes out
    // of scope.
    process.kill();
    process.waitForFinished();
    return {-1, program + " did not finish"};
  }
  const int code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  return {code, QString::fromLocal8Bit(process.readAll())};
}

void setEnvironment(const char* name, const fs::path& value) { ::setenv(name, value.c_str(), 1); }

// A file that cannot be opened gives an empty text and no error; registerHandlers relies on this
// to notice a missing desktop entry.
std::string readText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void writeText(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // A stream does not throw by default and buffers its text, so a failed open or a full disk shows
  // up at this flush.
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

uint16_t portOf(const std::string& origin) {
  const auto colon = origin.rfind(':');
  if (colon == std::string::npos || colon < std::string("https:").size()) return 443;
  return uint16_t(std::stoi(origin.substr(colon + 1)));
}

// A POSIX extended regular expression matching exactly `text`.
QString exactPattern(const QString& text) {
  // xdotool searches for the pattern anywhere in a title, so without the anchors "Kelbo" would
  // also find longer titles that contain it. Special characters are escaped: "a.b" becomes
  // "^a\.b$".
  QString pattern = "^";
  for (const QChar c : text) {
    if (QStringLiteral(".[]()*+?{}|^$\\").contains(c)) pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// The process running `program` (a zombie has no executable and is not
// found).
std::optional<pid_t> processRunning(const fs::path& program) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::error_code linkError;
    // A process may end between the listing and this read, or its link may not be readable for
    // this user; such entries are passed over instead of ending the search.
    const fs::path executable = fs::read_symlink(entry.path() / "exe", linkError);
    if (!linkError && executable == program) return pid_t(std::stoi(name));
  }
  return std::nullopt;
}

bool installed(const char* tool) {
  // `command` is built into the shell, hence the sh. The name goes into the command line unquoted,
  // so it must be a plain word like those the constructor passes.
  return runTool("sh", {"-c", QString("command -v %1").arg(tool)}).exitCode == 0;
}

}  // namespace

struct Journey::Impl {
  fs::path root;
  fs::path homeFolder;
  fs::path installFolder;
  fs::path artifactFolder;
  fs::path plan;
  fs::path browserLog;
  fs::path programLog;
  // Process id of the X server, or -1 while there is none; stopDisplay sets it back.
  pid_t display = -1;
  std::unique_ptr<QGuiApplication> application;
  std::unique_ptr<local_service::Service> service;
  std::unique_ptr<QProcess> program;
  // Process id of the program that startProgram launched itself. It is kept after that process
  // ends, so waitForEnd can tell it from a relaunched one.
  pid_t programChild = -1;
  // Held for a write to either log, so that lines from concurrent callbacks do not mix.
  std::mutex serviceLogLock;
  std::ofstream serviceLog;
  std::ofstream requestLog;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Bytes of the sound recording already read by loudestSampleSinceLastCall.
  std::uintmax_t monitorOffset = 0;
  // QGuiApplication keeps referring to argc and argv, so they are members here, not locals of the
  // constructor.
  int argc = 1;
  char name[16] = "journey_tests";
  char* argv[2] = {name, nullptr};

  void makeFolders();
  void startDisplay();
  void startService();
  void install();
  void registerHandlers();
  std::optional<pid_t> programPid() const;
  std::optional<int> waitForEnd(pid_t pid, std::chrono::milliseconds timeout);
  void stopDisplay();
};

void Journey::Impl::makeFolders() {
  // Inside the home of with-session-bus.sh, which removes it however the
  // test ends.
  std::string pattern = std::string(std::getenv("HOME")) + "/kelbo-journey.XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, which is why it gets the string's own
  // buffer and root is taken from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make " + pattern);
  root = pattern;
  homeFolder = root / "home";
  installFolder = root / "kelbo";
  artifactFolder = KELBO_JOURNEY_ARTIFACTS;
  plan = root / "browser-plan.json";
  browserLog = artifactFolder / "browser.log";
  programLog = artifactFolder / "program.log";
  // Clears what an earlier run left. This has to come before startService and startDisplay, which
  // open their logs in this folder.
  fs::remove_all(artifactFolder);
  fs::create_directories(artifactFolder);
  for (const char* sub : {".local/share", ".config", ".cache", ".local/state"}) {
    fs::create_directories(homeFolder / sub);
  }
  fs::create_directories(root / "empty");
  fs::create_directories(root / "runtime");
  // Leaves access to the owner alone, as the XDG convention demands of a runtime directory.
  fs::permissions(root / "runtime", fs::perms::owner_all);

  // Set in this process, so the service, Qt and the tools and programs started later inherit them.
  // The old HOME was needed for the pattern above and is replaced only now.
  setEnvironment("HOME", homeFolder);
  setEnvironment("XDG_DATA_HOME", homeFolder / ".local/share");
  setEnvironment("XDG_CONFIG_HOME", homeFolder / ".config");
  setEnvironment("XDG_CACHE_HOME", homeFolder / ".cache");
  setEnvironment("XDG_STATE_HOME", homeFolder / ".local/state");
  setEnvironment("XDG_RUNTIME_DIR", root / "runtime");
  // Only this home's handlers: the system's would open a real browser.
  setEnvironment("XDG_DATA_DIRS", root / "empty");
  setEnvironment("XDG_CONFIG_DIRS", root / "empty");
  for (const char* name : {"BROWSER", "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY", "DESKTOP_SESSION",
                           "XDG_SESSION_TYPE"}) {
    ::unsetenv(name);
  }
}

void Journey::Impl::startDisplay() {
  const QString server = QStandardPaths::findExecutable("Xvfb");
  int ends[2];
  // The pipe carries the display number back: with -displayfd the server picks a free number
  // itself and writes it once it accepts connections, so no number has to be guessed and no
  // start-up delay assumed.
  if (server.isEmpty() || ::pipe(ends) != 0) throw std::runtime_error("cannot start Xvfb");
  const std::string program = server.toStdString();
  const std::string displayFd = std::to_string(ends[1]);
  const std::string log = (artifactFolder / "xvfb.log").string();
  std::vector<std::string> arguments = {"Xvfb",      "-displayfd", displayFd,    "-screen",
                                        "0",         kScreen,      "+extension", "GLX",
                                        "-nolisten", "tcp",        "-noreset"};
  // The argument list is built before the fork, because allocating memory in the child could
  // deadlock if another thread held the allocator's lock. The pointers refer into `arguments`,
  // which must not change from here on.
  std::vector<char*> pointers;
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  const pid_t parent = ::getpid();
  display = ::fork();
  if (display == 0) {
    // The server ends with this process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended between the fork and the prctl call, no death signal would come any
    // more. The changed parent id reveals that, and the child leaves.
    if (::getppid() != parent) ::_exit(1);
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // The copy on descriptor 2 survives the exec, while the original is closed by O_CLOEXEC. A log
    // that cannot be opened does not keep the server from starting.
    if (logFd >= 0) ::dup2(logFd, 2);
    ::close(ends[0]);
    ::execv(program.c_str(), pointers.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  if (display < 0) {
    ::close(ends[0]);
    throw std::runtime_error("cannot start Xvfb: " + std::string(std::strerror(errno)));
  }
  std::string number;
  // Reads the number byte by byte up to the newline, waiting up to 15 s for each byte; "99\n"
  // leads to DISPLAY ":99". This process has closed its write end, so a server that dies gives end
  // of file and ends the loop at once.
  pollfd wait{ends[0], POLLIN, 0};
  char c = 0;
  while (::poll(&wait, 1, 15000) == 1 && ::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ends[0]);
  if (number.empty()) {
    stopDisplay();
    throw std::runtime_error("Xvfb gave no display: " + readText(log));
  }
  ::setenv("DISPLAY", (":" + number).c_str(), 1);
  // The program and this test draw through X with Mesa's software OpenGL.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

void Journey::Impl::stopDisplay() {
  // The guard lets the method be called again or without a server. It also matters for kill, where
  // a process id of -1 would signal every process this user may signal, and 0 the whole process
  // group.
  if (display <= 0) return;
  ::kill(display, SIGTERM);
  ::waitpid(display, nullptr, 0);
  display = -1;
}

void Journey::Impl::startService() {
  const fs::path world = root / "world";
  // The service works on a copy, so anything it writes there stays within root and the source
  // world is unchanged for the next run.
  fs::copy(KELBO_JOURNEY_WORLD, world, fs::copy_options::recursive);
  const uint16_t port = portOf(KELBO_JOURNEY_ORIGIN);
  serviceLog.open(artifactFolder / "service.log");
  local_service::Options options;
  options.world = world;
  options.state = KELBO_JOURNEY_SERVICE_STATE;
  options.port = port;
  // Both callbacks hold `this`, so the service must be gone before this Impl is.
  options.logLine = [this](const std::string& line) {
    const std::lock_guard lock(serviceLogLock);
    serviceLog << line << '\n' << std::flush;
  };
  // Each answered request with the seconds since the start and the head of
  // its body, for reading a failed run.
  requestLog.open(artifactFolder / "requests.log");
  options.onRequest = [this](const local_service::LoggedRequest& request) {
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - started;
    const std::lock_guard lock(serviceLogLock);
    requestLog << std::fixed << std::setprecision(2) << since.count() << ' ' << request.method
               << ' ' << request.path << ' ' << request.status << ' '
               << request.body.substr(0, kLoggedBody) << '\n'
               << std::flush;
  };
  // The port comes from the configured origin, so another free one cannot be tried; the message
  // therefore names the port, the origin and the ways out.
  try {
    service = local_service::Service::start(std::move(options));
  } catch (const std::exception& error) {
    throw std::runtime_error("the local service cannot listen on port " + std::to_string(port) +
                             " of the development origin " + KELBO_JOURNEY_ORIGIN + " (" +
                             error.what() +
                             "); if another program holds the port, end it or configure the "
                             "development build with another KELBO_DEVELOPMENT_ORIGIN");
  }
}

void Journey::Impl::install() {
  const auto result =
      runTool(KELBO_JOURNEY_CMAKE,
              {"--install", KELBO_JOURNEY_BUILD, "--prefix", QString::fromStdString(installFolder)},
              kInstallTimeout);
  // Written before the result is checked, so a failed install leaves its output among the
  // artifacts too.
  writeText(artifactFolder / "install.log", result.output.toStdString());
  if (result.exitCode != 0 || !fs::exists(installFolder / "bin/KelboDesktop")) {
    throw std::runtime_error("the install failed: " + result.output.toStdString());
  }
}

// The scripted browser opens https links as the demo account; the
// installed forwarder takes the program's callback links.
void Journey::Impl::registerHandlers() {
  const std::string ca = (fs::path(KELBO_JOURNEY_SERVICE_STATE) / "ca.pem").string();
  // The plan tells the scripted browser where to log, which certificate to use and which account
  // to choose. signInThroughTheBrowser later reads that log.
  writeText(plan, "{\"log\": \"" + browserLog.string() + "\", \"ca\": \"" + ca +
                      "\", \"action\": \"choose\", \"account\": \"1001\"}\n");
  const fs::path browserEntry = root / "kelbo-scripted-browser.desktop";
  writeText(browserEntry, "[Desktop Entry]\nType=Application\nName=Scripted browser\nExec=" +
                              std::string(KELBO_SCRIPTED_BROWSER) + " --plan " + plan.string() +
                              " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n");
  // The installed entry names the prefix the build was configured with, so
  // the one registered here names this install's forwarder.
  const fs::path callbackEntry = root / "kelbo-desktop-callback.desktop";
  std::istringstream installed(
      readText(installFolder / "share/applications/kelbo-desktop-callback.desktop"));
  std::string entry;
  // Copies the installed entry line by line and replaces its Exec lines, so its other settings are
  // tested as they ship. %u is where the desktop puts the opened link.
  for (std::string line; std::getline(installed, line);) {
    if (line.rfind("Exec=", 0) == 0) {
      line = "Exec=" + (installFolder / "bin/kelbo-desktop-callback").string() + " %u";
    }
    entry += line + "\n";
  }
  // True when the entry has no Exec line and also when the file was missing, which read as an
  // empty text.
  if (entry.find("Exec=") == std::string::npos) {
    throw std::runtime_error("the install has no callback desktop entry");
  }
  writeText(callbackEntry, entry);
  // One registration per link type: https goes to the scripted browser, the program's own scheme
  // to the forwarder.
  for (const auto& [file, type] : {std::pair{browserEntry, "x-scheme-handler/https"},
                                   std::pair{callbackEntry, "x-scheme-handler/kelbo-desktop"}}) {
    const auto result = runTool("sh", {KELBO_CALLBACK_REGISTER, QString::fromStdString(homeFolder),
                                       QString::fromStdString(file), type});
    if (result.exitCode != 0) {
      throw std::runtime_error("cannot register " + std::string(type) + ": " +
                               result.output.toStdString());
    }
  }
}

// Prefers the process started through QProcess. When that has ended, a program that relaunched
// itself is looked for by its executable. The path is made canonical first, because /proc gives
// resolved paths and one with a symbolic link in it would not match.
std::optional<pid_t> Journey::Impl::programPid() const {
  if (program && program->state() != QProcess::NotRunning) return pid_t(program->processId());
  std::error_code error;
  return processRunning(fs::weakly_canonical(installFolder / "bin/KelboDesktop", error));
}

// Our own child is waited for through QProcess; a relaunched program is
// this process's child too, adopted as the sub-reaper of its descendants.
std::optional<int> Journey::Impl::waitForEnd(pid_t pid, std::chrono::milliseconds timeout) {
  if (pid == programChild) {
    // QProcess reaps its own child, so a waitpid here would compete with it for the exit status.
    // Its state changes as events are processed, which waitUntil does.
    if (!Journey::instance().waitUntil([&] { return program->state() == QProcess::NotRunning; },
                                       timeout)) {
      return std::nullopt;
    }
    return program->exitStatus() == QProcess::NormalExit ? program->exitCode()
                                                         : 128 + program->exitCode();
  }
  std::optional<int> status;
  Journey::instance().waitUntil(
      [&] {
        int raw = 0;
        // With WNOHANG, waitpid gives 0 while the process runs and -1 when it is no child of this
        // one; both count as not ended, so the wait goes on to the timeout and returns nothing.
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        // The shell's convention: an exit with 3 gives 3, an end by SIGTERM (15) gives 143.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      },
      timeout);
  return status;
}

Journey& Journey::instance() {
  // Created on first use. The constructor must not reach code that calls instance(), such as
  // waitForEnd, because entering a static's initialisation again from within itself is undefined.
  static Journey* journey = new Journey;
  return *journey;
}

Journey::Journey() : impl_(std::make_unique<Impl>()) {
  // A machine without the desktop's tools skips the journey (status 77).
  for (const char* tool : {"Xvfb", "xdotool", "xdg-mime", "secret-tool"}) {
    // Checked before any folder or process is made, so leaving here needs no clean-up.
    if (!installed(tool)) {
      std::cerr << "journey: " << tool << " is not installed; skipped\n";
      std::exit(77);
    }
  }
  if (std::getenv("KELBO_SESSION_BUS") == nullptr || std::getenv("HOME") == nullptr ||
      std::getenv("KELBO_TEST_MONITOR") == nullptr) {
    throw std::runtime_error(
        "run the journey through its CTest test (ctest -L e2e): it needs the session bus of "
        "with-session-bus.sh and the sink of with-pulseaudio.sh");
  }
  // A program that relaunches itself is adopted here, so its end is seen.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  impl_->makeFolders();
  impl_->startService();
  // The X server is known here only by its process id, which no destructor ends, so a failure has
  // to stop it by hand. The application goes first, while the display it is connected to still
  // exists.
  try {
    impl_->startDisplay();
    impl_->application = std::make_unique<QGuiApplication>(impl_->argc, impl_->argv);
    impl_->install();
    impl_->registerHandlers();
  } catch (...) {
    impl_->application.reset();
    impl_->stopDisplay();
    throw;
  }
}

local_service::Service& Journey::service() { return *impl_->service; }
std::filesystem::path Journey::home() const { return impl_->homeFolder; }
std::filesystem::path Journey::install() const { return impl_->installFolder; }
std::filesystem::path Journey::artifacts() const { return impl_->artifactFolder; }
std::filesystem::path Journey::browserPlan() const { return impl_->plan; }
std::filesystem::path Journey::browserLog() const { return impl_->browserLog; }

void Journey::startProgram() {
  if (programRunning()) {
    ADD_FAILURE() << "the program is running already";
    return;
  }
  auto& program = impl_->program;
  // Replaces the QProcess of an earlier start; the check above makes sure that one is not running.
  program = std::make_unique<QProcess>();
  // A file, not a pipe: a relaunched program inherits it and goes on
  // logging after this process stopped reading its first start.
  const QString log = QString::fromStdString(impl_->programLog);
  // Both streams append to the same file, so neither overwrites the other and a second start keeps
  // the first one's log.
  program->setStandardOutputFile(log, QIODevice::Append);
  program->setStandardErrorFile(log, QIODevice::Append);
  program->setWorkingDirectory(QString::fromStdString(impl_->homeFolder));
  program->start(QString::fromStdString(impl_->installFolder / "bin/KelboDesktop"), {});
  if (!program->waitForStarted(10000)) {
    ADD_FAILURE() << "the program did not start: " << program->errorString().toStdString();
    return;
  }
  impl_->programChild = pid_t(program->processId());
  // The wait also ends when the program does, so a crash at the start is reported without waiting
  // out the 30 s. The second check tells the two outcomes apart.
  if (!waitUntil([&] { return !windows("Kelbo").isEmpty() || !programRunning(); }, 30s) ||
      !programRunning()) {
    ADD_FAILURE() << "the main window did not show; the program's log:\n"
                  << programLog().toStdString();
    return;
  }
  // Without a window manager the window stays where it is put: in the
  // corner, clear of the pets and the dock tile at the bottom. A slow
  // program may not have mapped the window it made yet, which xdotool's
  // search of visible windows does not find: it is tried until it is.
  QString placing;
  EXPECT_TRUE(waitUntil(
      [&] {
        // One xdotool call searches, moves and resizes; %1 stands for the first window found. A
        // search that finds none gives a failing exit code, which leads to another try.
        const auto placed =
            runTool("xdotool",
                    {"search", "--onlyvisible", "--name", exactPattern("Kelbo"), "windowmove", "%1",
                     "0", "0", "windowsize", "%1", QString::number(kMainWindowSize.width()),
                     QString::number(kMainWindowSize.height())});
        placing = placed.output;
        return placed.exitCode == 0;
      },
      30s))
      << placing.toStdString();
  // The X server carries out the move and resize on its own time, so the geometry is polled until
  // it matches. Clicks and comparisons at fixed places rely on it.
  EXPECT_TRUE(waitUntil([&] { return mainWindow() == QRect(QPoint(0, 0), kMainWindowSize); }, 10s))
      << "the main window was not placed";
  // Until the program draws its new size, the grown part shows the black
  // root window.
  const QRect bottom(0, kMainWindowSize.height() - 20, kMainWindowSize.width(), 20);
  // The strip is 20 rows high, so width * 10 is half its pixels: with a width of 1000, more than
  // 10000 of 20000 must differ from black.
  EXPECT_TRUE(waitUntil(
      [&] { return pixelsUnlike(screenshot(), bottom, qRgb(0, 0, 0)) > bottom.width() * 10; }, 10s))
      << "the main window did not draw its new size";
}

// Sends the signal and returns the exit status if the program ends in time. An empty result means
// that none ran, which is also a test failure, or that it had to be killed.
std::optional<int> Journey::endProgram(int signal, std::chrono::milliseconds timeout) {
  const auto pid = impl_->programPid();
  if (!pid) {
    ADD_FAILURE() << "no program runs";
    return std::nullopt;
  }
  ::kill(*pid, signal);
  if (const auto status = impl_->waitForEnd(*pid, timeout)) return status;
  ::kill(*pid, SIGKILL);
  // Waits once more so that the killed program is reaped and a following programRunning does not
  // find it. The status is dropped: the caller should see that the signal alone was not enough.
  impl_->waitForEnd(*pid, 10s);
  return std::nullopt;
}

bool Journey::programRunning() const { return impl_->programPid().has_value(); }

QString Journey::programLog() const { return QString::fromStdString(readText(impl_->programLog)); }

QImage Journey::screenshot() const {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  // Window 0 stands for the whole screen, so positions in the image are screen positions. One
  // fixed format lets shots be compared pixel by pixel.
  return screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
}

std::filesystem::path Journey::saveScreenshot(const QString& name) const {
  const fs::path path = impl_->artifactFolder / (name.toStdString() + ".png");
  EXPECT_TRUE(screenshot().save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

QList<QRect> Journey::windows(const QString& title) const {
  const auto result = runTool("xdotool", {"search", "--onlyvisible", "--name", exactPattern(title),
                                          "getwindowgeometry", "--shell", "%@"});
  QList<QRect> found;
  // xdotool also fails when no window matches, so that case gives an empty list, not a test
  // failure.
  if (result.exitCode != 0) return found;
  QRect rect;
  for (const QString& line : result.output.split('\n', Qt::SkipEmptyParts)) {
    const auto value = line.section('=', 1).toInt();
    if (line.startsWith("X=")) rect.moveLeft(value);
    if (line.startsWith("Y=")) rect.moveTop(value);
    if (line.startsWith("WIDTH=")) rect.setWidth(value);
    // HEIGHT is the last of the four values printed for a window, so it completes the rectangle.
    // The position has to come before the size: X=10 then WIDTH=300 gives columns 10 to 309.
    if (line.startsWith("HEIGHT=")) {
      rect.setHeight(value);
      found.append(rect);
      rect = QRect();
    }
  }
  return found;
}

QRect Journey::mainWindow() const {
  const auto found = windows("Kelbo");
  // The null rectangle is invalid, which is what clickInMainWindow tests for.
  return found.isEmpty() ? QRect() : found.first();
}

// The X server takes the test's moves and clicks in order, so a click
// lands where the move before it went. No --sync: xdotool then waits for
// the pointer to move, for 15 s when it is already there.
void Journey::click(QPoint screenPoint, int button) {
  const auto result =
      runTool("xdotool", {"mousemove", QString::number(screenPoint.x()),
                          QString::number(screenPoint.y()), "click", QString::number(button)});
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

void Journey::clickInMainWindow(QPoint offset, int button) {
  const QRect window = mainWindow();
  // A failed ASSERT leaves this method without clicking, but the caller goes on unless it checks
  // for a fatal failure.
  ASSERT_TRUE(window.isValid()) << "no main window to click in";
  click(window.topLeft() + offset, button);
}

void Journey::drag(QPoint from, QPoint to) {
  const QPoint middle = (from + to) / 2;
  auto move = [](QPoint point) {
    return QStringList{"mousemove", QString::number(point.x()), QString::number(point.y()), "sleep",
                       "0.05"};
  };
  // The pointer travels in steps with short pauses, so the program sees a press followed by motion
  // instead of one jump. A drag from (0,0) to (100,60) presses at (0,0), then passes (4,4) and
  // (50,30) before it releases at (100,60).
  const QStringList arguments = move(from) + QStringList{"mousedown", "1", "sleep", "0.05"} +
                                move(from + QPoint(4, 4)) + move(middle) + move(to) +
                                QStringList{"mouseup", "1"};
  const auto result = runTool("xdotool", arguments);
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

void Journey::key(const QString& keys) {
  const auto result = runTool("xdotool", {"key", "--delay", "40", keys});
  EXPECT_EQ(result.exitCode, 0) << result.output.toStdString();
}

// Polls the condition about every 100 ms, on the calling thread. It is tested before the deadline
// is, so even a zero timeout tests it once, and a slow condition can overrun the timeout. With a
// condition that is always false this is a pause during which Qt's events still run.
bool Journey::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(100);
  }
  return true;
}

int Journey::loudestSampleSinceLastCall() {
  std::ifstream monitor(std::getenv("KELBO_TEST_MONITOR"), std::ios::binary);
  // The recording is opened anew on each call and read on from the last offset as raw 16-bit
  // samples. A call whose result is ignored thus discards the sound so far, as startThreePets does
  // at its beginning.
  monitor.seekg(std::streamoff(impl_->monitorOffset));
  int loudest = 0;
  int16_t sample = 0;
  while (monitor.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
    // The sample is widened before abs, since -32768 has no positive counterpart in 16 bits; the
    // result 32768 is then capped at 32767.
    loudest = std::max(loudest, std::min(32767, std::abs(int(sample))));
    // Advances by whole samples, so one that is half written is read again by the next call.
    impl_->monitorOffset += sizeof sample;
  }
  return loudest;
}

QList<Journey::CollectedEvent> Journey::collectedEvents() const {
  QList<CollectedEvent> events;
  for (const auto& item : impl_->service->collectedItems()) {
    // Text that is not a JSON object gives an empty one, so such an item adds no events and stops
    // nothing.
    const QJsonObject batch = QJsonDocument::fromJson(QByteArray::fromStdString(item)).object();
    for (const auto& value : batch["events"].toArray()) {
      const QJsonObject event = value.toObject();
      // The parameters travel as JSON text inside the event.
      const QJsonValue parameters = event["params"];
      events.append({event["event"].toString(),
                     parameters.isString()
                         ? QJsonDocument::fromJson(parameters.toString().toUtf8()).object()
                         : parameters.toObject(),
                     event["local_time_ms"].toInteger()});
    }
  }
  return events;
}

bool Journey::collected(const QString& name, const QString& pet) const {
  const auto events = collectedEvents();
  return std::any_of(events.begin(), events.end(), [&](const CollectedEvent& event) {
    return event.name == name &&
           (pet.isEmpty() || event.parameters["character_id"].toVariant().toString() == pet);
  });
}

void Journey::finish() {
  if (programRunning()) {
    const auto status = endProgram(SIGTERM, 30s);
    if (!status) std::cerr << "journey: the program did not end on SIGTERM and was killed\n";
  }
  // The service goes before the logs its callbacks write to, and the application before the
  // display it is connected to. Afterwards service() and screenshot() have nothing left to work
  // on.
  impl_->service.reset();
  impl_->application.reset();
  impl_->stopDisplay();
  std::error_code ignored;
  fs::remove_all(impl_->root, ignored);
}

int pixelsUnlike(const QImage& image, const QRect& area, QRgb background) {
  // Parts of the area outside the image are left out and add nothing to the count; an empty image
  // gives 0.
  const QRect inside = area.intersected(image.rect());
  int count = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      // One channel is enough. With the tolerance of 24, a red of 124 against 100 still counts as
      // the same colour, and 125 does not.
      if (std::abs(qRed(pixel) - qRed(background)) > kColourTolerance ||
          std::abs(qGreen(pixel) - qGreen(background)) > kColourTolerance ||
          std::abs(qBlue(pixel) - qBlue(background)) > kColourTolerance) {
        ++count;
      }
    }
  }
  return count;
}

bool differ(const QImage& a, const QImage& b, int pixels) {
  // Images of different sizes count as different, which also keeps the reads from `b` within its
  // bounds.
  if (a.size() != b.size()) return true;
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      if (std::abs(qRed(p) - qRed(q)) > kColourTolerance ||
          std::abs(qGreen(p) - qGreen(q)) > kColourTolerance ||
          std::abs(qBlue(p) - qBlue(q)) > kColourTolerance) {
        // Stops at the first pixel beyond the limit: with 200 allowed, exactly 200 changed pixels
        // still count as equal and the 201st decides.
        if (++count > pixels) return true;
      }
    }
  }
  return false;
}

// Counts for each pet how often its area changed between successive shots. The first shot is just
// the reference, so 12 shots give at most 11 changes. The areas are fixed by the caller; a pet
// that moves away is not followed.
std::vector<int> watchPets(Journey& journey, const QList<QRect>& pets, int shots,
                           const std::function<void()>& eachShot) {
  std::vector<QImage> previous;
  const QImage first = journey.screenshot();
  for (const auto& pet : pets) previous.push_back(first.copy(pet));
  std::vector<int> changes(pets.size(), 0);
  for (int shot = 1; shot < shots; ++shot) {
    journey.waitUntil([] { return false; }, kPlaybackShotInterval);
    const QImage screen = journey.screenshot();
    for (int i = 0; i < pets.size(); ++i) {
      const QImage now = screen.copy(pets[i]);
      EXPECT_GT(pixelsUnlike(now, now.rect(), qRgb(0, 0, 0)), kDrawnPetPixels)
          << "the pet at " << pets[i].x() << "," << pets[i].y() << " vanished";
      if (differ(previous[i], now)) ++changes[i];
      // The next comparison is with this shot, not the first one, so a looping clip that comes
      // back to its first picture still counts as moving.
      previous[i] = now;
    }
    if (eachShot) eachShot();
  }
  return changes;
}

}  // namespace journey
