// The local HTTPS double of the service: a small but real HTTPS server on
// loopback that answers the desktop REST API from a world folder, so that
// the application is tested, and demonstrated, over real HTTPS. Tests start
// it in-process (port 0) and script it per route; the program
// `kelbo-local-service` runs the same library.
//
// It never uses the application's or the engine's code: it is an
// independent peer written from the wire's description.
//
// Thread contract: every public member may be called from any thread while
// the service runs; requests are answered on the service's own bounded set
// of threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace local_service {

class Companions;

// A world or script that cannot be used: names the file and the JSON path
// ("world.json: accounts[1].uid: expected a string").
class ConfigurationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LoggedRequest;

struct Options {
  // The world folder: world.json and the files it names.
  std::filesystem::path world;
  // Where the CA and the leaf certificate live (made at first start, reused
  // later), and the sessions with the tokens issued for them, which a later
  // start on the same folder honours (sessions.json); a folder of mode 0700,
  // keys and sessions 0600.
  std::filesystem::path state;
  // 0 picks a free port.
  uint16_t port = 0;
  // The request threads; requests beyond them wait for a thread. A
  // connection keeps its thread while it is open, an idle keep-alive one for
  // up to two seconds, so clients that open more connections at once than
  // this want more threads.
  size_t threads = 8;
  // Hosts of the sign-in providers' pages named in start replies.
  std::string appleHost = "localhost";
  std::string googleHost = "127.0.0.1";
  // Request bodies above this get 413 without being read.
  size_t maxBodyBytes = 1 << 20;
  // Where each request's log line goes (method, path, status, bytes,
  // milliseconds); standard error when unset.
  std::function<void(const std::string&)> logLine;
  // Called with each request once it has been answered (the program writes
  // the request log file from it).
  std::function<void(const LoggedRequest&)> onRequest;
  // The wall clock of tokens, starts and tickets; the system's when unset.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// Holds a scripted reply back until released. Shared between the test and
// the service; release() may come before or after the request arrives.
class Gate {
 public:
  Gate();
  void release();
  // Waits until released; true when released within `timeout`.
  bool wait(std::chrono::milliseconds timeout);
  // Waits until a request is held at the gate.
  bool waitUntilHeld(std::chrono::milliseconds timeout);

 private:
  friend class Service;
  struct State;
  std::shared_ptr<State> state_;
};

// One scripted answer for the next request of a route. The fields combine:
// a gated, delayed, trickled reply with a lying length is one step.
struct Step {
  enum class Kind {
    reply,  // status, headers and body below
    drop,   // close the connection without answering
    pass,   // the normal answer (after the gate and delay)
  };
  Kind kind = Kind::reply;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Before anything is sent.
  std::chrono::milliseconds delay{0};
  // A Content-Length that differs from the body's length; the connection is
  // closed after the body when it announces more.
  std::optional<size_t> announcedLength;
  // Send only this many bytes of the body, then close the connection.
  std::optional<size_t> truncateAfter;
  // Chunked transfer encoding, no Content-Length.
  bool chunked = false;
  // Body in pieces of `chunkSize` bytes with this pause between them.
  std::chrono::milliseconds trickle{0};
  size_t chunkSize = 16 * 1024;
  // Held until the gate is released (before the delay).
  std::shared_ptr<Gate> gate;
  // Called on the request's thread just before the last piece of the body
  // is sent (a test's race with the client's end of the transfer).
  std::function<void()> beforeBodyEnd;

  static Step reply(int status, std::string body,
                    std::vector<std::pair<std::string, std::string>> headers = {});
  // The service's reply envelope with "data" (code "0").
  static Step success(const std::string& dataJson);
  // The envelope of a business error: code and message, HTTP 200.
  static Step businessError(const std::string& code, const std::string& message);
  static Step redirect(int status, const std::string& location);
  // 401 with `WWW-Authenticate: Bearer error="invalid_token"`, as for an
  // expired access token.
  static Step expiredToken();
  static Step drop();
  static Step pass();
};

// One request as the service saw it. Header names are lower-case.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::multimap<std::string, std::string> headers;
  std::string body;
  // 0 while the reply is held back, and for a dropped connection.
  int status = 0;

  std::optional<std::string> header(const std::string& lowerCaseName) const;
};

// Credentials as login and refresh answer them, in their stored JSON form.
struct MintedSession {
  std::string credentialsJson;
  std::string accessToken;
  std::string refreshToken;
  std::string logoutToken;
};

class Service {
 public:
  // Loads the world, makes or reuses the certificates, binds to
  // 127.0.0.1 and starts answering. Throws ConfigurationError for a bad
  // world, std::runtime_error when it cannot bind or make certificates.
  static std::unique_ptr<Service> start(Options options);
  // Stops.
  ~Service();

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  uint16_t port() const;
  // The CA that signed the leaf; clients trust it explicitly.
  std::filesystem::path caPath() const;

  // Stops answering within a second; idle keep-alive connections are
  // closed. A second call does nothing.
  void stop();

  // Queues `step` for the next request whose path is exactly `path` (any
  // path, also outside the API). Steps of a route are used in order; a
  // route without steps gets the normal answer. A request under
  // /api/v1/desktop/ that fails the API's checks is refused and leaves the
  // steps where they are.
  void script(const std::string& path, Step step);
  // Drops every queued step.
  void clearScript();

  // Answers a GET of `path` with the bytes of `file` (read at each request)
  // and their real length; steps scripted for `path` shape that answer.
  void serveFile(const std::string& path, const std::filesystem::path& file);

  // The pets' companion states, catalogs and clip preparation
  // (companions.h), editable while the service runs.
  Companions& companions();
  // The most requests that were being handled at once: of one path, of the
  // three companion endpoints together ("companion"), or of downloads of
  // served files ("files").
  size_t mostInFlight(const std::string& group) const;

  // The TLS handshakes completed so far: one for each connection opened.
  size_t handshakes() const;

  // Every request received so far, held ones included, in the order they
  // arrived.
  std::vector<LoggedRequest> requests() const;
  // Waits until at least `count` requests whose path is `path` (any path
  // when empty) have arrived; true when they did within `timeout`.
  bool waitForRequests(size_t count, const std::string& path,
                       std::chrono::milliseconds timeout) const;

  // Waits until every connection accepted so far has closed, so whatever a
  // client that died had sent is answered and stored; true when they did
  // within `timeout`.
  bool waitUntilNoConnections(std::chrono::milliseconds timeout) const;

  // The items the collector at "/v2/event/list" stored, each as compact
  // JSON, in the order they arrived.
  std::vector<std::string> collectedItems() const;

  // Signs an account of the world in as login would, without a browser.
  MintedSession mintSession(int64_t accountId);
  // Every access token issued so far is expired from now on; refresh still
  // works.
  void expireAccessTokens();
  // Every session of the account (all when absent) is revoked: its access
  // and refresh tokens get 401.
  void revokeSessions(std::optional<int64_t> accountId = std::nullopt);
  // The ticket the sign-in page would hand out for the start whose "state"
  // is `state`, for `accountId` (or an identity without an account by uid).
  // Login answers the business code 64002 for such an identity and 64003 for
  // a ticket it refuses (unknown, used, older than five minutes, another
  // device or channel, a verifier that does not match the challenge).
  // Throws std::invalid_argument for an unknown or expired start.
  std::string issueTicket(const std::string& state, int64_t accountId);
  std::string issueTicketForIdentity(const std::string& state, const std::string& identity);

 private:
  struct Impl;
  explicit Service(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace local_service
