/*
 * Runs an HTTPS server on loopback that logs each request and answers it from a scripted step or
 * from the world. listen() sets up the server and its thread; the server's pool threads then run
 * handle(), which records the request, lets the API refuse it, takes a step and ends in deliver()
 * or drop(). One mutex guards the script, the log and the counters, and one condition variable
 * wakes the waits when a request arrives, a connection opens or closes, or the service stops.
 * stop() ends those waits first, then the connections, and joins the listening thread last.
 */
#include "local_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <iostream>
#include <thread>

#include <httplib.h>

#include "certificates.h"
#include "collector.h"
#include "companions.h"
#include "desktop_api.h"
#include "file_serving.h"
#include "service_internal.h"
#include "sessions.h"
#include "sign_in_page.h"
#include "world.h"

namespace local_service {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Headers cpp-httplib adds to each request for its handlers; not the client's.
const std::set<std::string> kSyntheticHeaders = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                                 "LOCAL_PORT"};
// Set on every reply: a client that keeps cookies sends it back and is refused.
const char* kProbeCookie = "kelbo_probe=1; Path=/; Secure; HttpOnly";

// When the request being handled on this thread began; each connection is
// served by one thread from start to end.
thread_local SteadyClock::time_point tlStarted;
// Set by handle() and cleared by the server's logger, so a request that handle() has logged is not
// logged a second time.
thread_local bool tlHandled = false;

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The local port of a socket and whether it has a peer.
std::optional<uint16_t> connectedLocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // Fails for plain files and for the listening socket, which has no peer, so connected sockets
  // alone get past this line.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  // The call above overwrote the length with the size of the peer's address.
  length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  if (address.ss_family != AF_INET) return std::nullopt;
  return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// Ends every connection accepted on `port`, so requests that block in a
// read or a write end at once instead of at their time-out.
void shutdownConnections(uint16_t port) {
  // Lists the open descriptors of the whole process. Where the folder cannot be opened nothing is
  // ended early, and blocked requests run to their time-outs.
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  while (auto* entry = ::readdir(folder)) {
    int fd = std::atoi(entry->d_name);
    // "." and ".." become 0 and are skipped together with the standard streams. A client in the
    // same process has the service's port as its peer's port, not its local one, so its end does
    // not match. The socket is shut down but not closed, because the thread that serves it still
    // owns the descriptor.
    if (fd > 2 && fd != ::dirfd(folder) && connectedLocalPort(fd) == port) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  ::closedir(folder);
}

// Runs each accepted connection on a thread pool and counts the
// connections not yet closed.
class CountingPool final : public httplib::TaskQueue {
 public:
  CountingPool(size_t threads, std::function<void(int)> change)
      : pool_(threads), change_(std::move(change)) {}
  // Counts up when the connection is queued, not when a thread takes it, so one that still waits
  // for a thread counts as open too.
  void enqueue(std::function<void()> connection) override {
    change_(+1);
    pool_.enqueue([this, connection = std::move(connection)] {
      connection();
      change_(-1);
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::function<void(int)> change_;
};

}  // namespace

// The state behind Service. Members are built in the order they are declared, and later ones take
// references to earlier ones: sessions needs world, api needs both, companions needs shelf. Moving
// one can hand out a reference to something not yet built. The log callbacks given to sessions and
// collector use nothing but options, which comes first.
struct Service::Impl {
  explicit Impl(Options given)
      : options(std::move(given)),
        world(loadWorld(options.world)),
        sessions(
            world, options.clock ? options.clock : [] { return std::chrono::system_clock::now(); },
            std::filesystem::absolute(options.state) / "sessions.json",
            [this](const std::string& line) { logText(line); }),
        api(sessions, SignInHosts{options.appleHost, options.googleHost}, world),
        signInPage(world, sessions),
        collector([this](const std::string& line) { logText(line); }),
        companions(options.world, shelf) {}

  Options options;
  World world;
  Sessions sessions;
  DesktopApi api;
  SignInPage signInPage;
  Collector collector;
  FileShelf shelf;
  Companions companions;
  CertificatePaths certificates;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread listener;
  uint16_t port = 0;
  std::string origin;

  // Guards stopping, script, log, the in-flight maps and openConnections. Mutable so that the
  // const waits and getters can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  // The steps still to be used, by exact path, oldest first.
  std::map<std::string, std::deque<Step>> script;
  // Entries are appended and never removed, so an index from record() stays valid for setStatus()
  // and finish().
  std::vector<LoggedRequest> log;
  // Requests being handled, and the most at once, per group.
  std::map<std::string, size_t> inFlight;
  std::map<std::string, size_t> mostInFlight;
  // Connections accepted and not yet closed.
  size_t openConnections = 0;
  // Atomic because the TLS callback raises it without taking the mutex.
  std::atomic<size_t> handshakes{0};

  void listen();
  void stop();
  void handle(const httplib::Request& request, httplib::Response& response,
              const httplib::ContentReader* reader);
  size_t record(LoggedRequest entry);
  void setStatus(size_t index, int status);
  void finish(size_t index, size_t bytes);
  // One line to the log (logLine, or standard error).
  void logText(const std::string& line) const;
  std::optional<Step> takeStep(const std::string& path);
  // Sleeps unless the service stops first; false when it stopped.
  bool pause(std::chrono::milliseconds duration);
  bool passGate(Gate& gate);
  bool isStopping() const;
  // `query` is the request target after "?".
  Reply normalAnswer(const ApiRequest& request, const std::string& query);
  Reply fileAnswer(const ApiRequest& request) const;
  Reply companionAnswer(const ApiRequest& request);
  // The groups a request counts in while it is handled.
  std::vector<std::string> groupsOf(const std::string& path) const;
  void enter(const std::vector<std::string>& groups);
  void leave(const std::vector<std::string>& groups);
  void deliver(httplib::Response& response, Reply reply, const Step& step, size_t index);
  void drop(const httplib::Request& request, size_t index);
};

void Service::Impl::listen() {
  certificates = ensureCertificates(std::filesystem::absolute(options.state));
  server =
      std::make_unique<httplib::SSLServer>(certificates.leaf.c_str(), certificates.leafKey.c_str());
  if (!server->is_valid()) throw std::runtime_error(certificates.leaf.string() + ": not usable");
  // Each connection's handshake is counted once it is done.
  SSL_CTX* context = server->ssl_context();
  // The callback is a plain function pointer and can capture nothing, so it finds this object
  // through the context.
  SSL_CTX_set_app_data(context, this);
  SSL_CTX_set_info_callback(context, [](const SSL* ssl, int where, int) {
    // The connection's own app data serves as a "counted" mark: it is null until the first
    // handshake is done, so a second completion on the same connection adds nothing.
    if (!(where & SSL_CB_HANDSHAKE_DONE) || SSL_get_app_data(ssl)) return;
    SSL_set_app_data(const_cast<SSL*>(ssl), const_cast<SSL*>(ssl));
    ++static_cast<Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)))->handshakes;
  });
  auto threads = std::max<size_t>(options.threads, 1);
  // The library calls this when its loop starts and owns the pool it gets. The callback's
  // notification is what wakes waitUntilNoConnections().
  server->new_task_queue = [this, threads] {
    return new CountingPool(threads, [this](int change) {
      std::lock_guard lock(mutex);
      openConnections += change;
      changed.notify_all();
    });
  };
  server->set_payload_max_length(options.maxBodyBytes);
  server->set_keep_alive_max_count(1000);
  server->set_keep_alive_timeout(2);
  // A request's TLS handshake is bounded by the read time-out: under the
  // sanitizers on a busy machine one took over two seconds, and the client
  // saw its connection dropped.
  server->set_read_timeout(10);
  server->set_write_timeout(10);
  server->set_tcp_nodelay(true);
  server->set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    // Replies go out uncompressed: the library would otherwise compress
    // JSON and HTML with brotli at its slowest setting, about a second per
    // megabyte, which hides the client's own costs in every measurement.
    // The request object is the server's own, not a constant one.
    const_cast<httplib::Request&>(request).headers.erase("Accept-Encoding");
    // Taken for each request, not for each connection, so a later request on a kept-alive
    // connection gets its own start time.
    tlStarted = SteadyClock::now();
    tlHandled = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Requests cpp-httplib answered itself (a malformed request line, an
  // unknown method) are logged here; the others by their handler.
  server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    if (std::exchange(tlHandled, false)) return;
    auto index = record(LoggedRequest{request.method, request.path, {}, {}, {}, response.status});
    finish(index, response.body.size());
  });
  // With a content reader the library leaves the body to handle(), which can then log the request
  // even when the body is too large or breaks off.
  auto withReader = [this](const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader& reader) {
    handle(request, response, &reader);
  };
  auto withoutBody = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response, nullptr);
  };
  // The library sends HEAD requests to the GET handlers too, so they reach handle() as well.
  server->Get(".*", withoutBody);
  server->Options(".*", withoutBody);
  server->Post(".*", withReader);
  server->Put(".*", withReader);
  server->Patch(".*", withReader);
  server->Delete(".*", withReader);
  if (options.port == 0) {
    int bound = server->bind_to_any_port("127.0.0.1");
    if (bound <= 0) throw std::runtime_error("cannot listen on 127.0.0.1");
    port = static_cast<uint16_t>(bound);
  } else {
    if (!server->bind_to_port("127.0.0.1", options.port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }
    port = options.port;
  }
  origin = "https://127.0.0.1:" + std::to_string(port);
  // Set when the loop returns, so the wait below also ends if listening fails at once. Shared with
  // the thread, which keeps its own reference.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  listener = std::thread([this, ended] {
    server->listen_after_bind();
    *ended = true;
  });
  // cpp-httplib's stop() does nothing before its loop runs, so start returns
  // only once it does.
  while (!server->is_running() && !*ended)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Service::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    // A second caller returns at once, even while the first is still waiting for the thread to
    // end.
    if (stopping) return;
    stopping = true;
  }
  // Wakes the requests that sleep in pause(); they see the flag and are dropped.
  changed.notify_all();
  if (!server) return;
  // The order matters: first no new connections are accepted, then the accepted ones are shut
  // down, then the thread is joined. Joining before the shutdown would wait for blocked reads and
  // writes, up to ten seconds each.
  server->stop();
  shutdownConnections(port);
  if (listener.joinable()) listener.join();
}

bool Service::Impl::isStopping() const {
  std::lock_guard lock(mutex);
  return stopping;
}

// Adds the request to the log, wakes waitForRequests() and returns the index under which
// setStatus() and finish() find it again.
size_t Service::Impl::record(LoggedRequest entry) {
  size_t index;
  {
    std::lock_guard lock(mutex);
    index = log.size();
    log.push_back(std::move(entry));
  }
  changed.notify_all();
  return index;
}

void Service::Impl::setStatus(size_t index, int status) {
  std::lock_guard lock(mutex);
  log[index].status = status;
}

// Copies the entry so that logLine and onRequest run without the mutex; a callback may then call
// requests() or script() without a deadlock. It must run on the request's own thread, because
// tlStarted belongs to that thread.
void Service::Impl::finish(size_t index, size_t bytes) {
  LoggedRequest entry;
  {
    std::lock_guard lock(mutex);
    entry = log[index];
  }
  auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - tlStarted);
  auto line = entry.method + " " + entry.path + " " + std::to_string(entry.status) + " " +
              std::to_string(bytes) + " bytes " + std::to_string(elapsed.count()) + " ms";
  logText(line);
  if (options.onRequest) options.onRequest(entry);
}

void Service::Impl::logText(const std::string& line) const {
  if (options.logLine) {
    options.logLine(line);
  } else {
    std::cerr << line << std::endl;
  }
}

// Takes the oldest step and removes it under one lock, so two requests for the same path at the
// same time never get the same step.
std::optional<Step> Service::Impl::takeStep(const std::string& path) {
  std::lock_guard lock(mutex);
  auto queue = script.find(path);
  if (queue == script.end() || queue->second.empty()) return std::nullopt;
  auto step = std::move(queue->second.front());
  queue->second.pop_front();
  return step;
}

bool Service::Impl::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex);
  // wait_for returns the predicate's value, which is true when the service stops, hence the
  // negation. New log entries wake this wait too, but the predicate sends it back to sleep for the
  // rest of the time.
  return !changed.wait_for(lock, duration, [this] { return stopping; });
}

bool Service::Impl::passGate(Gate& gate) {
  auto& state = *gate.state_;
  {
    std::lock_guard lock(state.mutex);
    // Counted before the wait starts, so a test waiting for a held request learns of it while the
    // gate is still closed.
    ++state.held;
  }
  state.changed.notify_all();
  // The gate has no tie to the service, so the wait checks for a stop now
  // and then.
  while (!gate.wait(std::chrono::milliseconds(20))) {
    if (isStopping()) return false;
  }
  // Checked once more, so a gate released during a stop still leads to a drop.
  return !isStopping();
}

Reply Service::Impl::fileAnswer(const ApiRequest& request) const {
  const std::string prefix = "/files/";
  // The rest of the path is the name the world looks up: "/files/a.png" asks for "a.png". Other
  // methods and names the world does not know end in the 404 below.
  if (request.method == "GET" && request.path.starts_with(prefix)) {
    if (auto file = world.file(request.path.substr(prefix.size()))) {
      std::ifstream in(*file, std::ios::binary);
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The iterators read the buffer directly and leave the stream's state alone, so this catches
      // a file that could not be opened. An empty file passes and gives 200 with an empty body.
      if (!in) return Reply{404, {}, errorEnvelope(404, "not found")};
      if (auto picture = pictureAnswer(request, *file, body)) return std::move(*picture);
      return Reply{200, {{"Content-Type", contentTypeOf(*file)}}, std::move(body)};
    }
  }
  return Reply{404, {}, errorEnvelope(404, "not found")};
}

// Must run after api.refusal() in handle(): the header and the account are used here without
// another check.
Reply Service::Impl::companionAnswer(const ApiRequest& request) {
  // The API's checks let only a valid bearer token through.
  const auto header = request.headers.find("authorization");
  const auto account = sessions.authorize(header->second.substr(std::string("Bearer ").size()));
  return companions.answer(request.path, *account, nlohmann::json::parse(request.body), origin);
}

// The path is always a group of its own: "/files/a.png" counts under its path and under "files".
std::vector<std::string> Service::Impl::groupsOf(const std::string& path) const {
  std::vector<std::string> groups = {path};
  if (Companions::handles(path)) groups.emplace_back("companion");
  // Everything outside the API, the sign-in pages and the collector is a
  // file download.
  if (!path.starts_with("/api/") && !SignInPage::handles(path) && path != kCollectorPath) {
    groups.emplace_back("files");
  }
  return groups;
}

void Service::Impl::enter(const std::vector<std::string>& groups) {
  std::lock_guard lock(mutex);
  for (const auto& group : groups) {
    // Raises the current count first, then keeps the larger value: with one request in flight and
    // a peak of 1, a second request makes both 2. leave() lowers the count and keeps the peak.
    mostInFlight[group] = std::max(mostInFlight[group], ++inFlight[group]);
  }
}

void Service::Impl::leave(const std::vector<std::string>& groups) {
  std::lock_guard lock(mutex);
  for (const auto& group : groups) --inFlight[group];
}

// The first match wins, so the order counts. Companion paths are taken out before the API prefix
// is tested, and a file put on the shelf with serveFile() hides a world file of the same path.
Reply Service::Impl::normalAnswer(const ApiRequest& request, const std::string& query) {
  if (Companions::handles(request.path)) return companionAnswer(request);
  if (request.path.starts_with(kApiPrefix)) return api.answer(request, origin, port);
  if (SignInPage::handles(request.path)) {
    return signInPage.answer(request.method, request.path, query);
  }
  if (request.path == kCollectorPath) return collector.answer(request);
  if (auto shelved = shelf.answer(request)) return *shelved;
  if (auto reply = api.works().file(request)) return *reply;
  return fileAnswer(request);
}

// Shuts the socket down under the library, so the reply it then tries to write never reaches the
// client. Status 0 marks the request as dropped in the log.
void Service::Impl::drop(const httplib::Request& request, size_t index) {
  setStatus(index, 0);
  if (request.ssl) ::shutdown(SSL_get_fd(request.ssl), SHUT_RDWR);
  finish(index, 0);
}

void Service::Impl::handle(const httplib::Request& request, httplib::Response& response,
                           const httplib::ContentReader* reader) {
  // Set before anything can return, so the server's logger leaves this request to finish().
  tlHandled = true;
  LoggedRequest entry;
  entry.method = request.method;
  entry.path = request.path;
  if (auto mark = request.target.find('?'); mark != std::string::npos) {
    entry.query = request.target.substr(mark + 1);
  }
  for (const auto& [name, value] : request.headers) {
    if (!kSyntheticHeaders.contains(name)) entry.headers.emplace(lowerCase(name), value);
  }
  bool bodyRead = true;
  bool tooLarge = false;
  if (reader) {
    bodyRead = (*reader)([&](const char* data, size_t length) {
      // Tested before the piece is stored, so the logged body never exceeds the limit: with a
      // limit of 10 and 8 bytes stored, a piece of 3 is refused. Returning false ends the read and
      // makes bodyRead false.
      if (entry.body.size() + length > options.maxBodyBytes) {
        tooLarge = true;
        return false;
      }
      entry.body.append(data, length);
      return true;
    });
  }
  // Built before record(), which moves the entry into the log.
  ApiRequest apiRequest{entry.method, entry.path, entry.headers, entry.body};
  const std::string query = entry.query;
  // Recorded before any gate or delay, with status 0, so waitForRequests() sees a request that is
  // still held back.
  auto index = record(std::move(entry));
  const auto groups = groupsOf(request.path);
  enter(groups);
  // Undoes enter() on each way out of this method, exceptions included.
  struct Leave {
    Impl& impl;
    const std::vector<std::string>& groups;
    ~Leave() { impl.leave(groups); }
  } leaving{*this, groups};
  if (!bodyRead) {
    // The library may have refused the body by its own limit before the reader above saw a byte;
    // it then leaves 413 in the response.
    tooLarge = tooLarge || response.status == 413;
    auto refusal = tooLarge ? Reply{413, {}, errorEnvelope(413, "body too large")}
                            : Reply{400, {}, errorEnvelope(400, "body cannot be read")};
    // Part of the body may still be unread on the connection and would otherwise be taken for the
    // next request.
    refusal.headers.emplace_back("Connection", "close");
    return deliver(response, std::move(refusal), Step{}, index);
  }
  // Comes before takeStep(), so a refused request uses up no step.
  if (request.path.starts_with(kApiPrefix)) {
    if (auto refusal = api.refusal(apiRequest)) return deliver(response, *refusal, Step{}, index);
  }
  auto step = takeStep(request.path);
  if (!step) return deliver(response, normalAnswer(apiRequest, query), Step{}, index);
  if (step->gate && !passGate(*step->gate)) return drop(request, index);
  if (step->delay.count() > 0 && !pause(step->delay)) return drop(request, index);
  // Tested after the gate and the delay, so a drop can be held back or delayed like a reply.
  if (step->kind == Step::Kind::drop) return drop(request, index);
  // A pass step computes its answer after the waits, so it shows the state at the release and not
  // at the arrival.
  auto reply = step->kind == Step::Kind::pass ? normalAnswer(apiRequest, query)
                                              : Reply{step->status, step->headers, step->body};
  deliver(response, std::move(reply), *step, index);
}

void Service::Impl::deliver(httplib::Response& response, Reply reply, const Step& step,
                            size_t index) {
  setStatus(index, reply.status);
  response.status = reply.status;
  std::string contentType = "application/json";
  bool cookieSet = false;
  for (const auto& [name, value] : reply.headers) {
    auto lower = lowerCase(name);
    if (lower == "content-type") {
      // Kept aside because the library sets this header itself together with the body. The two
      // length headers are left out for the same reason: the library writes the ones that fit the
      // way the body is sent.
      contentType = value;
    } else if (lower != "content-length" && lower != "transfer-encoding") {
      cookieSet = cookieSet || lower == "set-cookie";
      response.set_header(name, value);
    }
  }
  if (!cookieSet) response.set_header("Set-Cookie", kProbeCookie);

  // chunkSize alone does not count: without one of these fields the body goes out in the plain
  // way.
  bool shaped = step.chunked || step.announcedLength || step.truncateAfter ||
                step.trickle.count() > 0 || step.beforeBodyEnd;
  if (!shaped) {
    // Read before the body is moved away on the next line.
    auto bytes = reply.body.size();
    if (!reply.body.empty()) response.set_content(std::move(reply.body), contentType);
    finish(index, bytes);
    return;
  }
  // The body goes out piece by piece; the connection is closed when it is
  // cut short or announced longer than it is.
  auto body = std::make_shared<std::string>(std::move(reply.body));
  auto sent = std::make_shared<size_t>(0);
  // For a body of 100 bytes, truncateAfter 40 gives a limit of 40 and a cut; 500 gives 100 and no
  // cut; an announced length of 150 sends all 100 and is a cut, since the client still expects 50.
  auto limit = std::min(body->size(), step.truncateAfter.value_or(body->size()));
  bool cut = limit < body->size() || step.announcedLength.value_or(0) > body->size();
  // With a size of 0 the loop below would write empty pieces forever.
  auto chunkSize = std::max<size_t>(step.chunkSize, 1);
  auto trickle = step.trickle;
  // Also closes when less is announced than sent: the client would read the surplus bytes as the
  // start of the next reply.
  if (step.announcedLength && *step.announcedLength != body->size()) {
    response.set_header("Connection", "close");
  }
  auto beforeEnd = step.beforeBodyEnd;
  auto write = [this, body, sent, limit, chunkSize, trickle, beforeEnd](httplib::DataSink& sink) {
    while (*sent < limit) {
      // No pause before the first piece. Returning false, here on a stop, makes the library give
      // up the connection.
      if (*sent > 0 && trickle.count() > 0 && !pause(trickle)) return false;
      auto piece = std::min(chunkSize, limit - *sent);
      // With a limit of 40 and pieces of 16 the body goes out as 16, 16 and 8, and the hook runs
      // before the 8. An empty body never enters the loop, so the hook is not called.
      if (beforeEnd && *sent + piece == limit) beforeEnd();
      if (!sink.write(body->data() + *sent, piece)) return false;
      *sent += piece;
    }
    return true;
  };
  // Runs whether the transfer succeeded or not, so the log shows the bytes handed to the
  // connection, not the planned length.
  auto done = [this, index, sent](bool) { finish(index, *sent); };
  if (step.chunked) {
    response.set_chunked_content_provider(
        contentType,
        [write, cut](size_t, httplib::DataSink& sink) {
          // Leaving before done() omits the closing chunk, which is how the client can tell that a
          // chunked body was cut.
          if (!write(sink) || cut) return false;
          sink.done();
          return true;
        },
        done);
  } else {
    response.set_content_provider(
        step.announcedLength.value_or(body->size()), contentType,
        [write, cut](size_t, size_t, httplib::DataSink& sink) { return write(sink) && !cut; },
        done);
  }
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the listening thread before the state it uses is destroyed.
Service::~Service() { stop(); }

std::unique_ptr<Service> Service::start(Options options) {
  // Taken before the options are moved into Impl on the next line.
  const std::filesystem::path updates = options.world / "updates";
  auto impl = std::make_unique<Impl>(std::move(options));
  // A world may publish the program's updates: each file of its "updates"
  // folder (the signed feed, the archives) is served under /updates/, also
  // when it is published after the start.
  impl->shelf.putFolder("/updates/", updates);
  // Comes after the shelf is filled, so the first request already finds the updates. If it throws,
  // no Service is created.
  impl->listen();
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

std::string Service::origin() const { return impl_->origin; }

uint16_t Service::port() const { return impl_->port; }

std::filesystem::path Service::caPath() const { return impl_->certificates.ca; }

void Service::stop() { impl_->stop(); }

void Service::script(const std::string& path, Step step) {
  std::lock_guard lock(impl_->mutex);
  impl_->script[path].push_back(std::move(step));
}

void Service::serveFile(const std::string& path, const std::filesystem::path& file) {
  impl_->shelf.put(path, file);
}

Companions& Service::companions() { return impl_->companions; }

size_t Service::handshakes() const { return impl_->handshakes; }

// A group that never had a request gives 0 and adds no entry to the map.
size_t Service::mostInFlight(const std::string& group) const {
  std::lock_guard lock(impl_->mutex);
  const auto found = impl_->mostInFlight.find(group);
  return found == impl_->mostInFlight.end() ? 0 : found->second;
}

// A request that has already taken its step still carries it out.
void Service::clearScript() {
  std::lock_guard lock(impl_->mutex);
  impl_->script.clear();
}

std::vector<LoggedRequest> Service::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

// Counts from the service's start and not from this call: to wait for one more request after
// three, ask for 4.
bool Service::waitForRequests(size_t count, const std::string& path,
                              std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    auto seen = std::count_if(impl_->log.begin(), impl_->log.end(), [&](const auto& entry) {
      return path.empty() || entry.path == path;
    });
    return static_cast<size_t>(seen) >= count;
  });
}

// True at once when nothing is open. An idle kept-alive connection counts until it is closed, so
// the time-out should exceed the two seconds such a connection may stay.
bool Service::waitUntilNoConnections(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->openConnections == 0; });
}

MintedSession Service::mintSession(int64_t accountId) {
  auto grant = impl_->sessions.mint(accountId);
  return MintedSession{grant.credentials(impl_->origin).dump(), grant.accessToken,
                       grant.refreshToken, grant.logoutToken};
}

// Goes straight to Sessions, like the calls below that concern sessions; the mutex here covers
// Impl's own fields alone.
void Service::expireAccessTokens() { impl_->sessions.expireAccessTokens(); }

void Service::revokeSessions(std::optional<int64_t> accountId) {
  impl_->sessions.revoke(accountId);
}

std::string Service::issueTicket(const std::string& state, int64_t accountId) {
  return impl_->sessions.issueTicket(state, accountId);
}

std::vector<std::string> Service::collectedItems() const { return impl_->collector.items(); }

std::string Service::issueTicketForIdentity(const std::string& state, const std::string& identity) {
  return impl_->sessions.issueTicketForIdentity(state, identity);
}

}  // namespace local_service
