// Latency of the foundation call for "prepare" and for "response" with a
// 2 MiB reply body (p50), each beside the time the JSON core alone takes to
// parse and write the same bytes. Target: at most twice the core's time.
// "prepare" also parses the 719-byte language registry on every call, as it
// must; that parse alone costs about twice the round trip of a whole prepare
// command, so its second line counts the registry into the baseline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "client-foundation/call.h"
#include "client-foundation/context.h"
#include "support/json.h"
#include "timing.h"

namespace {

namespace json = support::json;

// Parsing and writing `text` with the JSON core, what every call does at least.
void core_round_trip(const std::string& text) {
  auto value = json::parse(text, client_foundation::kMaxDepth);
  if (!value.ok()) std::abort();
  const std::string out = json::write(*value);
  if (out.empty()) std::abort();
}

void report(const char* name, double call_us, const char* baseline, double core_us) {
  print_figure((std::string("foundation ") + name).c_str(), call_us,
               (std::string("json core, ") + baseline).c_str(), core_us, "us");
  std::printf("%-9s p50 %10.1f us | json core, %-30s %10.1f us | ratio %.2f (target <= 2.00)\n",
              name, call_us, baseline, core_us, call_us / core_us);
}

std::string prepare_command() {
  return R"({"operation":"prepare","context":{"app_env":"production","custom_platform":"macos",)"
         R"("custom_locale":"zh-cn","timezone":"Asia/Shanghai","custom_app_version":"2.4.0",)"
         R"("build_number":"2040","device_id":"5f0c6a1e-7d2b-4c1e-9a8f-0b1c2d3e4f50",)"
         R"("session_id":"b7e1c9d0-2a3f-4e5d-8c7b-6a5f4e3d2c1b","auth_mode":"authenticated",)"
         R"("user_id":"user_1234567890"},"request":{"method":"GET",)"
         R"("path":"/api/v1/desktop/pets/list","route":"/api/v1/desktop/pets/list",)"
         R"("authenticated":true}})";
}

// A successful reply of pet records, just under 2 MiB.
std::string reply_body() {
  std::string body = R"({"code":0,"message":"ok","data":{"pets":[)";
  for (int i = 0;; ++i) {
    std::string pet = (i ? "," : "") + std::string(R"({"character_id":)") +
                      std::to_string(100000 + i) + R"(,"name":"Mochi \u2603 )" + std::to_string(i) +
                      R"(","avatar_url":"https://cdn.example.test/avatars/)" + std::to_string(i) +
                      R"(.png","mood_value":72,"health_value":98.5,"adopted_at_ms":1700000000000,)"
                      R"("family":{"id":)" +
                      std::to_string(i % 97) +
                      R"(,"members":[1,2,3]},"can_select":true,"preview_media":null})";
    if (body.size() + pet.size() + 16 > client_foundation::api::kMaxReplyBody) break;
    body += pet;
  }
  return body + R"(],"total":0}})";
}

std::string response_command(const std::string& body) {
  std::string quoted;
  json::write_escaped(quoted, body);
  return R"({"operation":"response","status":200,"body":)" + quoted + "}";
}

}  // namespace

int main() {
  const std::string prepare = prepare_command();
  if (!client_foundation::call(prepare).starts_with(R"({"value":)")) std::abort();
  const std::string registry(client_foundation::context::language_registry());
  const double prepare_us = p50_us(20001, [&] { client_foundation::call(prepare); });
  report("prepare", prepare_us, "command", p50_us(20001, [&] { core_round_trip(prepare); }));
  report("prepare", prepare_us, "command and registry", p50_us(20001, [&] {
           core_round_trip(prepare);
           core_round_trip(registry);
         }));

  const std::string body = reply_body();
  const std::string response = response_command(body);
  if (!client_foundation::call(response).starts_with(R"({"value":{"data":)")) std::abort();
  std::printf("reply body %zu bytes, command %zu bytes\n", body.size(), response.size());
  report("response", p50_us(31, [&] { client_foundation::call(response); }), "2 MiB body",
         p50_us(31, [&] { core_round_trip(body); }));
  return 0;
}
