// The program as `make run` starts it: a child process on the default
// world, seen through its first two lines, its certificates, its logs and
// its end on SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "build_paths.h"
#include "test_support.h"

namespace local_service {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string rather than an error, so a missing log
// shows up as text that was not found.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// One run of the program with its standard output on a pipe and its
// standard error in a file; killed if the test ends first.
class Child {
 public:
  // Starts the program and returns without waiting for it. `arguments` is taken by value so that
  // the child can hand execv mutable pointers into its own strings. Should execv fail, the child
  // leaves through _exit with 127, running none of the test process's cleanup, and wait() reports
  // that number.
  Child(std::vector<std::string> arguments, const fs::path& errors) {
    int fds[2];
    // O_CLOEXEC closes both original descriptors at exec. The copy dup2 makes on standard output
    // does not carry the flag, so it is the one writing end the program keeps and the reader sees
    // the end of file once the program is gone.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDOUT_FILENO);
      // O_TRUNC matters where one test starts several children on the same file: it then holds
      // only the latest run's messages.
      int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(KELBO_LOCAL_SERVICE_PROGRAM)};
      for (auto& argument : arguments) argv.push_back(argument.data());
      // execv finds the end of the list by this null pointer.
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's writing end has to be closed by now: while it stayed open, line() would block
    // for good after the child's end instead of returning empty.
    output_ = ::fdopen(fds[0], "r");
  }
  // pid_ is still positive only if wait() has not collected the child. The waitpid after SIGKILL
  // leaves no zombie behind.
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_) ::fclose(output_);
  }

  // The next line of standard output without its end, empty at the end.
  std::string line() {
    char buffer[4096];
    // Blocks until a line or the end arrives. A line over 4095 characters would come back in
    // pieces, and a blank line looks the same as the end.
    if (!::fgets(buffer, sizeof buffer, output_)) return {};
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // Waits for the end; the exit status, or -1 when it has not ended in
  // `patience`.
  int wait(std::chrono::milliseconds patience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes waitpid return 0 at once while the child still runs, which lets the loop
      // poll every 10 ms and give up at the deadline.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is collected, so its number may be reused by the system; the destructor must
        // not signal it any more.
        pid_ = -1;
        // A death by signal is told apart from a normal exit the way shells do it: SIGKILL (9)
        // gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

  // A result of 0 means that the program caught the signal and left by itself; dying from SIGTERM
  // (15) unhandled would give 143.
  int terminate(std::chrono::milliseconds patience) {
    ::kill(pid_, SIGTERM);
    return wait(patience);
  }

 private:
  pid_t pid_ = -1;
  FILE* output_ = nullptr;
};

// GoogleTest builds a new fixture for each test, so state is shared only between children started
// within one test.
class ProgramTest : public ::testing::Test {
 protected:
  std::vector<std::string> arguments(std::vector<std::string> more = {}) {
    std::vector<std::string> all{"--world", testing::defaultWorld().string(), "--state",
                                 state().string()};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  fs::path state() const { return folder.path() / "state"; }
  fs::path errors() const { return folder.path() / "stderr.txt"; }

  testing::TemporaryFolder folder;
};

uint16_t portOf(const std::string& origin) {
  return static_cast<uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1)));
}

// The freeing function is a template argument, so a call site names the type and its release
// together. A null pointer passes through unfreed, since unique_ptr skips its deleter then.
template <typename T, void (*Free)(T*)>
std::unique_ptr<T, void (*)(T*)> owned(T* pointer) {
  return std::unique_ptr<T, void (*)(T*)>(pointer, Free);
}

// The certificate is parsed into an object of its own, so it outlives the BIO closed on return.
// The result is null when no certificate can be parsed.
auto readCertificate(const fs::path& file) {
  auto bio = owned<BIO, BIO_free_all>(BIO_new_file(file.c_str(), "r"));
  return owned<X509, X509_free>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

mode_t modeOf(const fs::path& path) {
  // Zeroed first, so a path that cannot be examined gives mode 0 and fails the comparison.
  struct stat status {};
  ::stat(path.c_str(), &status);
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return status.st_mode & 0777;
}

TEST_F(ProgramTest, ServesOverTrustedTlsAndStopsOnSigterm) {
  auto requestLog = folder.path() / "requests.jsonl";
  // Its second byte would come ten minutes after the first.
  auto script = folder.path() / "script.json";
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // before the child reads it.
  std::ofstream(script) << R"({"steps": [{"path": "/held", "body": "ab", "chunkSize": 1,
                                          "trickleMs": 600000}]})";
  Child child(arguments({"--request-log", requestLog.string(), "--script", script.string()}),
              errors());
  auto origin = child.line();
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  ASSERT_EQ(origin.rfind("https://127.0.0.1:", 0), 0u) << origin;
  ASSERT_EQ(child.line(), (state() / "ca.pem").string());

  // The leaf verifies against the printed CA by address and by name.
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto client = testing::makeClient(portOf(origin), state() / "ca.pem", host);
    auto avatar = client->Get("/files/demo-avatar.png");
    ASSERT_TRUE(avatar) << host << ": " << httplib::to_string(avatar.error());
    EXPECT_EQ(avatar->status, 200);
  }
  auto ca = readCertificate(state() / "ca.pem");
  auto leaf = readCertificate(state() / "leaf.pem");
  ASSERT_TRUE(ca && leaf);
  // Compared with exactly 1, a certificate marked as a CA by its extensions; OpenSSL has other
  // nonzero answers for weaker evidence.
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  // This checks the signature alone, not dates or names.
  EXPECT_EQ(X509_verify(leaf.get(), X509_get0_pubkey(ca.get())), 1);
  for (const char* address : {"127.0.0.1", "::1"}) {
    EXPECT_EQ(X509_check_ip_asc(leaf.get(), address, 0), 1) << address;
  }
  EXPECT_EQ(modeOf(state()), 0700u);
  EXPECT_EQ(modeOf(state() / "ca-key.pem"), 0600u);
  EXPECT_EQ(modeOf(state() / "leaf-key.pem"), 0600u);

  auto client = testing::makeClient(portOf(origin), state() / "ca.pem");
  auto start = client->Post("/api/v1/desktop/auth/login/start", testing::apiHeaders(),
                            R"({"provider":"apple"})", std::string());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->status, 400);

  // A reply the service is in the middle of does not hold the end back.
  std::promise<void> headersArrived;
  // Get returns only when the reply is over, so it runs on a thread of its own while this one
  // sends the signal.
  auto held = std::async(std::launch::async, [&] {
    return testing::makeClient(portOf(origin), state() / "ca.pem")
        ->Get(
            "/held",
            [&](const httplib::Response&) {
              headersArrived.set_value();
              return true;
            },
            [](const char*, size_t) { return true; })
        .error();
  });
  // The signal must come after the headers and before the second byte; without this wait it could
  // arrive before the request did.
  ASSERT_EQ(headersArrived.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(child.terminate(10s), 0);
  // The cut connection has to surface as an error, as the body never became complete.
  EXPECT_NE(held.get(), httplib::Error::Success);

  // The logs are read only after the program has ended, when nothing more can be added to them.
  auto log = readFile(errors());
  EXPECT_NE(log.find("GET /files/demo-avatar.png 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /api/v1/desktop/auth/login/start 400 "), std::string::npos) << log;
  auto requests = readFile(requestLog);
  EXPECT_NE(requests.find("\"x-device-id\""), std::string::npos) << requests;
  // Header names may be logged, but not these values; "apple" was in the body posted above.
  for (const auto& text : {log, requests}) {
    EXPECT_EQ(text.find("DEVICE-1"), std::string::npos);
    EXPECT_EQ(text.find("Sao_Paulo"), std::string::npos);
    EXPECT_EQ(text.find("apple"), std::string::npos);
  }
}

TEST_F(ProgramTest, RestartReusesTheCertificates) {
  std::string caBefore;
  std::string leafBefore;
  {
    // The inner scope ends the first run before the second opens the same state folder; the two
    // strings outside it carry the certificates over.
    Child first(arguments(), errors());
    ASSERT_FALSE(first.line().empty());
    caBefore = readFile(state() / "ca.pem");
    leafBefore = readFile(state() / "leaf.pem");
    EXPECT_EQ(first.terminate(10s), 0);
  }
  Child second(arguments(), errors());
  auto origin = second.line();
  ASSERT_FALSE(origin.empty()) << readFile(errors());
  EXPECT_EQ(readFile(state() / "ca.pem"), caBefore);
  EXPECT_EQ(readFile(state() / "leaf.pem"), leafBefore);
  // A handshake shows that the kept leaf still works with its key, beyond the files being equal.
  auto reply =
      testing::makeClient(portOf(origin), state() / "ca.pem")->Get("/files/demo-avatar.png");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(second.terminate(10s), 0);
}

TEST_F(ProgramTest, ScriptStepsAnswerFirst) {
  auto script = folder.path() / "script.json";
  std::ofstream(script) << R"({"steps": [{"path": "/teapot", "status": 418, "body": "short"}]})";
  Child child(arguments({"--script", script.string()}), errors());
  auto origin = child.line();
  ASSERT_FALSE(origin.empty()) << readFile(errors());
  auto client = testing::makeClient(portOf(origin), state() / "ca.pem");
  auto first = client->Get("/teapot");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 418);
  EXPECT_EQ(first->body, "short");
  // The step was used up by the first request, so the same path now reaches the service itself,
  // which does not know it.
  EXPECT_EQ(client->Get("/teapot")->status, 404);
  EXPECT_EQ(child.terminate(10s), 0);
}

TEST_F(ProgramTest, BadConfigurationExitsWith2NamingFileAndPath) {
  auto world = folder.path() / "world";
  fs::create_directories(world);
  std::ofstream(world / "world.json") << R"({"accounts": [{"id": 1, "name": 7}]})";
  auto script = folder.path() / "script.json";
  std::ofstream(script) << R"({"steps": [{"path": "/a", "kind": "explode"}]})";
  // One case each for a bad world, a bad script beside a good world, and a missing option.
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  } cases[] = {
      {{"--world", world.string(), "--state", state().string()},
       (world / "world.json").string() + ": accounts[0].name: expected a string"},
      {arguments({"--script", script.string()}),
       script.string() + ": steps[0].kind: unknown kind explode"},
      {{"--world", world.string()}, "--world and --state are required"},
  };
  for (const auto& c : cases) {
    Child child(c.arguments, errors());
    // Configuration errors must come before the origin is announced. The call also blocks until
    // the program writes a line or closes its output.
    EXPECT_EQ(child.line(), "");
    EXPECT_EQ(child.wait(10s), 2);
    EXPECT_NE(readFile(errors()).find(c.message), std::string::npos) << readFile(errors());
  }
}

}  // namespace
}  // namespace local_service
