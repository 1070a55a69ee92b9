// kelbo-scripted-browser --plan <plan.json> <url>
//
// A browser for tests: the https handler of a test's temporary home. It
// appends every URL it is asked to open to the plan's log, then does what
// the plan says, as a user in a real browser would:
//
//   {
//     "log": "<file>",            every URL asked to open, one "open <url>"
//                                 line each, and one "xdg-open <status>" line
//                                 per hand-over; "error <why>" when it fails
//     "ca": "<file>",             the CA (PEM) trusted for https, beside none
//     "action": "choose",         "choose": fetch the page, follow the link
//                                 chosen below, hand its redirect on;
//                                 "ignore": do nothing more;
//                                 "deliver": hand "text" on instead
//     "account": "<id>",          choose the link whose data-account is this,
//     "identity": "<uid>",        or whose data-identity is this
//     "text": "<url>",            for "deliver"
//     "delay_ms": 0,              wait this long before handing on (late)
//     "times": 1                  hand on this many times (twice: the second
//                                 finds no sign-in waiting)
//   }
//
// Handing on means running `xdg-open <target>`, so the desktop entry
// registered for the target's scheme runs. Exit status 0 when the plan was
// carried out, 1 when it failed (the log says why), 2 for bad arguments.
#include <httplib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "page.h"

extern char** environ;

namespace scripted_browser {
namespace {

struct Plan {
  std::string log;
  std::string ca;
  std::string action;
  std::string account;
  std::string identity;
  std::string text;
  int delayMs = 0;
  int times = 1;
};

Plan readPlan(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error("cannot read the plan " + path);
  const nlohmann::json json = nlohmann::json::parse(file);
  Plan plan;
  plan.log = json.at("log").get<std::string>();
  plan.ca = json.value("ca", "");
  plan.action = json.value("action", "choose");
  plan.account = json.value("account", "");
  plan.identity = json.value("identity", "");
  plan.text = json.value("text", "");
  plan.delayMs = json.value("delay_ms", 0);
  plan.times = json.value("times", 1);
  return plan;
}

class Log {
 public:
  explicit Log(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {
    if (file_ == nullptr) throw std::runtime_error("cannot open the log " + path);
  }
  ~Log() { std::fclose(file_); }
  void line(const std::string& kind, const std::string& text) {
    std::fprintf(file_, "%s %s\n", kind.c_str(), text.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

httplib::Result get(const Plan& plan, const HttpsURL& url) {
  httplib::SSLClient client(url.host, url.port);
  if (!plan.ca.empty()) client.set_ca_cert_path(plan.ca.c_str());
  client.enable_server_certificate_verification(true);
  // The time-out bounds the TLS handshake too, which a loaded machine
  // running the tests under the sanitizers can stretch past seconds; a
  // service that is not there refuses at once.
  client.set_connection_timeout(std::chrono::seconds(30));
  client.set_read_timeout(std::chrono::seconds(10));
  return client.Get(url.target.c_str());
}

// The page's chosen link, followed: where its redirect leads.
std::string chooseOnPage(const Plan& plan, const std::string& pageURL) {
  const auto page = parseHttpsURL(pageURL);
  if (!page) throw std::runtime_error("not an https URL");
  const auto reply = get(plan, *page);
  if (!reply) throw std::runtime_error("page not fetched: " + httplib::to_string(reply.error()));
  if (reply->status != 200)
    throw std::runtime_error("page answered " + std::to_string(reply->status));
  const bool byIdentity = !plan.identity.empty();
  const auto link = findLink(reply->body, byIdentity ? Marker::identity : Marker::account,
                             byIdentity ? plan.identity : plan.account);
  if (!link) throw std::runtime_error("no link for the chosen account");
  const auto target = resolve(*page, link->href);
  if (!target) throw std::runtime_error("the link leads off the page's origin: " + link->href);
  const auto redirect = get(plan, *target);
  if (!redirect)
    throw std::runtime_error("link not followed: " + httplib::to_string(redirect.error()));
  if (redirect->status != 302 && redirect->status != 303) {
    throw std::runtime_error("link answered " + std::to_string(redirect->status));
  }
  return redirect->get_header_value("Location");
}

int xdgOpen(const std::string& target) {
  const char* arguments[] = {"xdg-open", target.c_str(), nullptr};
  pid_t child = 0;
  if (posix_spawnp(&child, "xdg-open", nullptr, nullptr, const_cast<char**>(arguments), environ) !=
      0) {
    return 127;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int run(const std::string& planPath, const std::string& url) {
  const Plan plan = readPlan(planPath);
  Log log(plan.log);
  log.line("open", url);
  try {
    std::string target;
    if (plan.action == "ignore") return 0;
    if (plan.action == "deliver") {
      target = plan.text;
    } else if (plan.action == "choose") {
      target = chooseOnPage(plan, url);
    } else {
      throw std::runtime_error("unknown action " + plan.action);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(plan.delayMs));
    for (int i = 0; i < plan.times; ++i) log.line("xdg-open", std::to_string(xdgOpen(target)));
    return 0;
  } catch (const std::exception& error) {
    log.line("error", error.what());
    return 1;
  }
}

}  // namespace
}  // namespace scripted_browser

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[1]) != "--plan") {
    std::fprintf(stderr, "usage: kelbo-scripted-browser --plan <plan.json> <url>\n");
    return 2;
  }
  try {
    return scripted_browser::run(argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelbo-scripted-browser: %s\n", error.what());
    return 1;
  }
}
