/*
 * Runs a real listener on a socket in a temporary folder and reaches it in three ways: through
 * sendMessage(), with raw bytes, and through the forwarder program. The listener answers from this
 * thread's event loop, so a client must not block this thread: the blocking ones run on a thread
 * or in a process of their own while runUntil() waits. One test starts this program again as a
 * second instance, to have a listener that can be killed.
 */
#include "platform/browser/callback_listener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_paths.h"
#include "platform/browser-channel/callback_channel.h"
#include "testing/event_loop.h"

namespace platform::browser {
namespace {

using namespace std::chrono_literals;
using testing_support::runUntil;

// Holds the text ticket=, which the forwarder test searches for in the printed messages.
const std::string kCallback =
    "kelbo-desktop://auth/callback?ticket=AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE";

// The blocking client, on a thread of its own while this thread serves.
SendResult send(const QString& path, const CallbackMessage& message) {
  SendResult result = SendResult::failed;
  // The lambda writes result by reference; wait() below joins the thread before it is read.
  std::unique_ptr<QThread> thread(
      QThread::create([&] { result = sendMessage(path, message, 2s); }));
  thread->start();
  EXPECT_TRUE(runUntil([&] { return thread->isFinished(); }));
  thread->wait();
  return result;
}

SendResult sendCallback(const QString& path, const std::string& text = kCallback) {
  return send(path, {CallbackMessage::Kind::callback, text});
}

// Writes raw bytes and waits until the listener closes the connection;
// returns what it answered.
QByteArray exchangeRaw(const QString& path, const QByteArray& bytes) {
  QLocalSocket socket;
  socket.connectToServer(path);
  EXPECT_TRUE(runUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }));
  socket.write(bytes);
  QByteArray answer;
  // The listener closes after its reply as well as on a drop, so the closed state marks the end in
  // both cases.
  EXPECT_TRUE(runUntil([&] {
    answer += socket.readAll();
    return socket.state() == QLocalSocket::UnconnectedState;
  }));
  // Takes up bytes that arrived between the last read and the change of state.
  return answer + socket.readAll();
}

struct CallbackListenerTest : ::testing::Test {
  QTemporaryDir runtime;
  QString path = runtime.path() + "/kelbo-desktop-callback.socket";
};

TEST_F(CallbackListenerTest, HandsTheExactTextOnceToTheWaiter) {
  CallbackListener listener(path);
  ASSERT_TRUE(listener.start());
  EXPECT_TRUE(listener.start());
  std::vector<std::string> received;
  listener.setWaiter([&](std::string text) { received.push_back(std::move(text)); });

  // Upper case, an escape, a plus sign and a fragment would show any parsing or rewriting of the
  // URL on the way.
  const std::string odd = "KELBO-DESKTOP://Auth/callback?ticket=a%2Fb+c&x=%7E#frag";
  EXPECT_EQ(sendCallback(path, odd), SendResult::delivered);
  EXPECT_EQ(sendCallback(path), SendResult::noneWaiting);
  EXPECT_EQ(received, std::vector<std::string>{odd});
}

TEST_F(CallbackListenerTest, OnlyTheNewestWaiterCanBeWithdrawn) {
  CallbackListener listener(path);
  ASSERT_TRUE(listener.start());
  int older = 0;
  int newer = 0;
  const uint64_t olderTicket = listener.setWaiter([&](std::string) { ++older; });
  listener.setWaiter([&](std::string) { ++newer; });
  // The older ticket no longer matches, so the newer waiter stays.
  listener.clearWaiter(olderTicket);
  EXPECT_EQ(sendCallback(path), SendResult::delivered);
  EXPECT_EQ(std::pair(older, newer), std::pair(0, 1));

  // Withdrawn with its own ticket before a callback comes, so the count stays at 1.
  listener.clearWaiter(listener.setWaiter([&](std::string) { ++newer; }));
  EXPECT_EQ(sendCallback(path), SendResult::noneWaiting);
  EXPECT_EQ(newer, 1);
}

TEST_F(CallbackListenerTest, ReopenRequestReachesItsHandler) {
  CallbackListener listener(path);
  ASSERT_TRUE(listener.start());
  const CallbackMessage reopen{CallbackMessage::Kind::reopen, {}};
  EXPECT_EQ(send(path, reopen), SendResult::noneWaiting);

  int reopened = 0;
  bool callbackSeen = false;
  listener.setReopenHandler([&] { ++reopened; });
  // Set to show that a reopen request leaves the waiter alone.
  listener.setWaiter([&](std::string) { callbackSeen = true; });
  EXPECT_EQ(send(path, reopen), SendResult::delivered);
  EXPECT_EQ(reopened, 1);
  EXPECT_FALSE(callbackSeen);
}

TEST_F(CallbackListenerTest, DropsWhatIsNotOneMessageUnanswered) {
  // The last two cases send no newline and end only when the deadline runs out, so it is kept
  // short.
  CallbackListener listener(path, 100ms);
  ASSERT_TRUE(listener.start());
  bool called = false;
  listener.setWaiter([&](std::string) { called = true; });
  const QByteArray line = encodeMessage({CallbackMessage::Kind::callback, kCallback});
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The second case is 9 + 8,193 + 1 = 8,203 bytes, one more than the longest message. The first
  // has no newline and is dropped once 8,202 bytes are in, without waiting for the deadline.
  const Case cases[] = {
      {"longer than a message", QByteArray(kMaxMessageBytes + 10, 'a')},
      {"a line too long", "callback " + QByteArray(kMaxCallbackBytes + 1, 'a') + "\n"},
      {"unknown kind", "open " + QByteArray(kCallback.c_str()) + "\n"},
      {"two messages", line + line},
      {"bytes after the line", line + "x"},
      {"control character", "callback kelbo-desktop://a\rb\n"},
      {"stalled without an end", line.chopped(1)},
      {"nothing", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchangeRaw(path, c.bytes), QByteArray()) << c.name;
  }
  EXPECT_FALSE(called);
  // The dropped connections have not used up the waiter.
  EXPECT_EQ(sendCallback(path), SendResult::delivered);
  EXPECT_TRUE(called);
}

TEST_F(CallbackListenerTest, SocketIsForTheUserOnly) {
  CallbackListener listener(path);
  ASSERT_TRUE(listener.start());
  struct stat info {};
  ASSERT_EQ(::stat(path.toLocal8Bit().constData(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 077, 0u);
}

TEST_F(CallbackListenerTest, LiveInstanceIsLeftAlone) {
  auto first = std::make_unique<CallbackListener>(path);
  ASSERT_TRUE(first->start());
  bool delivered = false;
  first->setWaiter([&](std::string) { delivered = true; });

  CallbackListener second(path);
  // The probe inside start() connects to the first listener without sending a message, so the
  // waiter there survives it.
  EXPECT_FALSE(second.start());
  EXPECT_EQ(sendCallback(path), SendResult::delivered);
  EXPECT_TRUE(delivered);

  first.reset();
  EXPECT_EQ(sendCallback(path), SendResult::noListener);
  // A refused start can be tried again once the other instance is gone.
  EXPECT_TRUE(second.start());
}

// Another instance of the program: this test program again, running only
// the test below, which listens until it is killed.
constexpr char kChildSocketVariable[] = "KELBO_TEST_LISTENER_SOCKET";

TEST(ListenerChild, ListensUntilKilled) {
  const QString path = qEnvironmentVariable(kChildSocketVariable);
  if (path.isEmpty()) GTEST_SKIP() << "run by KilledInstanceIsTakenOver";
  CallbackListener listener(path);
  ASSERT_TRUE(listener.start());
  std::fputs("listening\n", stdout);
  // Stdout is a pipe here, so the line would otherwise stay in the buffer.
  std::fflush(stdout);
  // The condition never holds; the 60 s limit ends a child that nobody kills.
  runUntil([] { return false; }, 60s);
}

TEST_F(CallbackListenerTest, KilledInstanceIsTakenOver) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kChildSocketVariable, path);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(),
              {"--gtest_filter=ListenerChild.ListensUntilKilled"});
  QByteArray output;
  // Output comes in pieces and mixed with the test framework's own, so it is gathered and
  // searched.
  ASSERT_TRUE(runUntil([&] {
    output += child.readAllStandardOutput();
    return output.contains("listening\n");
  }));

  CallbackListener listener(path);
  EXPECT_FALSE(listener.start());
  // The child answers here: it listens but has no waiter.
  EXPECT_EQ(sendCallback(path), SendResult::noneWaiting);

  ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
  ASSERT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }));
  // SIGKILL runs no destructor, so the socket file stays behind with nobody accepting on it.
  ASSERT_TRUE(QFile::exists(path));
  EXPECT_EQ(sendCallback(path), SendResult::noListener);

  ASSERT_TRUE(listener.start());
  bool delivered = false;
  listener.setWaiter([&](std::string) { delivered = true; });
  EXPECT_EQ(sendCallback(path), SendResult::delivered);
  EXPECT_TRUE(delivered);
}

// The forwarder program the desktop starts, against a listener of the test.
struct CallbackForwarder : ::testing::Test {
  // Both callbackSocketPath() in this process and the forwarder, which inherits the environment,
  // then use the same temporary folder.
  CallbackForwarder() {
    if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  }
  ~CallbackForwarder() override {
    // A variable that was not set is told apart from an empty one, and is unset again.
    if (savedRuntime) {
      qputenv("XDG_RUNTIME_DIR", *savedRuntime);
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }
  }

  struct Run {
    int exitCode;
    QByteArray messages;
  };
  Run forward(const QStringList& arguments) {
    QProcess forwarder;
    forwarder.start(KELBO_FORWARDER_PROGRAM, arguments);
    // waitForFinished() would block the event loop the listener answers from.
    EXPECT_TRUE(runUntil([&] { return forwarder.state() == QProcess::NotRunning; }));
    EXPECT_EQ(forwarder.exitStatus(), QProcess::NormalExit);
    return {forwarder.exitCode(), forwarder.readAllStandardError()};
  }

  QTemporaryDir runtime;
  std::optional<QByteArray> savedRuntime;
};

TEST_F(CallbackForwarder, ExitStatusSaysWhatBecameOfTheCallback) {
  const QString callback = QString::fromStdString(kCallback);
  // The scheme with :// is 16 characters, so 8,176 times x makes exactly 8,192; one more x below
  // is refused.
  const QString longest = "kelbo-desktop://" + QString(kMaxCallbackBytes - 16, u'x');
  enum class Program { absent, noWaiter, waiting };
  struct Case {
    const char* name;
    QStringList arguments;
    Program program;
    int exitCode;
  };
  const Case cases[] = {
      {"delivered", {callback}, Program::waiting, 0},
      {"longest delivered", {longest}, Program::waiting, 0},
      {"no sign-in waits", {callback}, Program::noWaiter, 3},
      {"no program", {callback}, Program::absent, 1},
      {"no argument", {}, Program::waiting, 2},
      {"two arguments", {callback, callback}, Program::waiting, 2},
      {"empty", {""}, Program::waiting, 2},
      {"too long", {longest + "x"}, Program::waiting, 2},
      {"newline", {"kelbo-desktop://auth\n"}, Program::waiting, 2},
      {"not ASCII", {QString::fromUtf8("kelbo-desktop://\xc3\xa9")}, Program::waiting, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a waiter that was not called does not carry over.
    std::optional<CallbackListener> listener;
    std::optional<std::string> received;
    if (c.program != Program::absent) {
      listener.emplace(callbackSocketPath());
      ASSERT_TRUE(listener->start());
      if (c.program == Program::waiting) {
        listener->setWaiter([&](std::string text) { received = std::move(text); });
      }
    }
    const Run run = forward(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // With bad arguments a waiter is set but must not be called: the forwarder ends before it
    // sends.
    EXPECT_EQ(received.has_value(), c.exitCode == 0);
    if (received) {
      EXPECT_EQ(*received, c.arguments.front().toStdString());
    }
    // A failure says why; it never repeats the URL or its ticket.
    EXPECT_EQ(run.messages.isEmpty(), c.exitCode == 0) << run.messages.constData();
    EXPECT_FALSE(run.messages.contains("ticket=")) << run.messages.constData();
    EXPECT_FALSE(run.messages.contains("xxxxxxxx")) << run.messages.constData();
  }
}

}  // namespace
}  // namespace platform::browser
