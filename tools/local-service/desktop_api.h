// The desktop REST API as the service answers it: the checks every request
// under /api/v1/desktop/ must pass, the reply envelope and the sign-in
// endpoints. Stateless apart from the sessions it is given, so any request
// thread may call it.
//
// Envelope: {"code": 0, "message": "ok", "data": ...} with HTTP 200 for a
// success; a business error is HTTP 200 with its code ("64002": the identity
// has no account; "64003": the ticket was refused). Refusals carry the HTTP
// status as their code: 400 (malformed, naming the header or key), 401 (with
// WWW-Authenticate: Bearer), 404, 405.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop_pets.h"
#include "sessions.h"
#include "works.h"

namespace local_service {

inline constexpr const char* kApiPrefix = "/api/v1/desktop/";

// What a handler needs of a request. Header names are lower-case.
struct ApiRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

std::string successEnvelope(const nlohmann::json& data);
std::string errorEnvelope(int64_t code, const std::string& message);
// A 200 answer carrying `data` in the success envelope.
Reply success(const nlohmann::json& data);
// A 400 answer whose envelope carries code 400 and `message`.
Reply badRequest(const std::string& message);

struct SignInHosts {
  std::string apple;
  std::string google;
};

class DesktopApi {
 public:
  DesktopApi(Sessions& sessions, SignInHosts hosts, const World& world);

  // A refusal when the request breaks a rule of the API, else none.
  std::optional<Reply> refusal(const ApiRequest& request) const;
  // The answer of a request that passed the checks.
  Reply answer(const ApiRequest& request, const std::string& origin, uint16_t port) const;
  // The works of the world's accounts, with their files.
  const Works& works() const { return works_; }

 private:
  // What an endpoint answers from.
  struct Call {
    nlohmann::json body;
    std::string origin;
    uint16_t port = 0;
  };
  using Endpoint = Reply (DesktopApi::*)(const Call&) const;
  static const std::map<std::string, Endpoint>& endpoints();

  Reply start(const Call& call) const;
  Reply login(const Call& call) const;
  Reply refresh(const Call& call) const;
  Reply logout(const Call& call) const;

  Sessions& sessions_;
  SignInHosts hosts_;
  DesktopPets desktop_;
  Works works_;
};

}  // namespace local_service
