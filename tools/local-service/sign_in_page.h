// The identity providers' sign-in page as the service plays it, where the
// authorization URL of a sign-in start leads:
//
//   GET /signin/<provider>?state=<state>
//     lists the world's accounts and its identities without an account that
//     can sign in with <provider>, each a link marked data-account="<id>" or
//     data-identity="<uid>";
//   GET /signin/<provider>/choose?state=<state>&account=<id>   (or identity=<uid>)
//     what following a link does: 302 to
//     kelbo-desktop://auth/callback?ticket=<43 characters>.
//
// A start that is unknown, expired or of another provider, or a choice that
// cannot sign in, gets a plain error page. Tickets appear only in the
// redirect, never in a page or a log line. Any request thread may call it.
#pragma once

#include <string>

#include "desktop_api.h"
#include "sessions.h"
#include "world.h"

namespace local_service {

class SignInPage {
 public:
  static constexpr const char* kPrefix = "/signin/";

  SignInPage(const World& world, Sessions& sessions);

  static bool handles(const std::string& path);
  // `query` is the request target's text after "?", undecoded.
  Reply answer(const std::string& method, const std::string& path, const std::string& query) const;

 private:
  Reply page(const std::string& provider, const std::string& state) const;
  Reply choose(const std::string& provider, const std::string& state,
               const std::string& query) const;

  const World& world_;
  Sessions& sessions_;
};

}  // namespace local_service
