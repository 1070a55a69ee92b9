// The companion client over real HTTPS: the real REST client, transport and
// engine against the local service's companion endpoints, whose replies the
// tests script where the service would never answer so. What reaches the
// wire is read from the service's request log.
#include "content/companion_content_api.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "account/api_client_fixture.h"
#include "account/https_transport.h"
#include "companions.h"
#include "content/companion_file_downloader.h"
#include "content/companion_resource_manifest.h"
#include "local_service.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace content {
namespace {

using account::APIClient;
using account::fixture::HeldCredentials;
using account::fixture::Reports;
using engine_bridge::APIError;
using local_service::Step;
using platform::async::CancellationError;
using platform::async::CancellationToken;
using platform::json::Json;
using testing_support::finish;
using testing_support::runUntil;
using Kind = APIError::Kind;
using namespace std::chrono_literals;

// SetUp signs in as kAccount, and the service's world gives that account kPet, so requests for it
// succeed without a script.
constexpr int64_t kAccount = 1001;
constexpr int64_t kPet = 101;
// The client keeps its own paths in an unnamed namespace, so they are written out again; a path
// changed on one side alone leaves bodies() empty and the tests fail.
constexpr const char* kStatePath = "/api/v1/desktop/companion/state/get";
constexpr const char* kCatalogPath = "/api/v1/desktop/companion/catalog/get";
constexpr const char* kPreparePath = "/api/v1/desktop/companion/resources/prepare";

// An error kind, a business code, a cancellation, or success.
struct Outcome {
  std::variant<std::monostate, Kind, CancellationError> value;

  static Outcome ok() { return {std::monostate{}}; }
  bool isOk() const { return std::holds_alternative<std::monostate>(value); }
  bool is(Kind kind) const {
    return std::holds_alternative<Kind>(value) && std::get<Kind>(value) == kind;
  }
  bool isCancelled() const { return std::holds_alternative<CancellationError>(value); }
};

// Runs the task to its end and turns what it threw into a value that a table can compare. `result`
// is written only on success, so after a failure it still holds what it held before. An exception
// of another type passes through and fails the test.
template <typename T>
Outcome outcomeOf(QCoro::Task<T> task, T* result = nullptr) {
  try {
    T value = finish(std::move(task));
    if (result) *result = std::move(value);
    return Outcome::ok();
  } catch (const APIError& error) {
    // This client's own errors never carry a status or a code (a reply that
    // does not decode is the REST client's invalidResponse, with its status).
    if (error.kind() == Kind::invalidRequest || error.kind() == Kind::responseTooLarge) {
      EXPECT_EQ(error, APIError(error.kind()));
    }
    return {error.kind()};
  } catch (const CancellationError& error) {
    return {error};
  }
}

// The defaults answer a catalog request for kPet at revision "r1". There is no audio_policy, so a
// case can add one to make it appear between pages.
Json stateJson(int64_t character = kPet, const std::string& revision = "r1") {
  return {{"character_id", character},
          {"figure_id", 1},
          {"content_environment", "production"},
          {"scene_key", "home"},
          {"revision", revision},
          {"mood_value", 80},
          {"health_value", 95},
          {"mood_description", "Cheerful"},
          {"health_description", "Healthy"},
          {"check_after_ms", 240000},
          {"available", true}};
}

// Ids are the prefix and a running number, so overlap is chosen through `from`: clips(0, 2) holds
// v0 and v1, and clips(1, 1) repeats v1.
Json clips(int from, int count, const std::string& prefix = "v") {
  Json list = Json::array();
  for (int i = from; i < from + count; ++i) {
    list.push_back({{"video_id", prefix + std::to_string(i)},
                    {"start_pose", "sit"},
                    {"end_pose", "sit"},
                    {"kind", "loop"},
                    {"base_weight", 10},
                    {"max_consecutive_plays", 1}});
  }
  return list;
}

// A catalog page; a null clip list is an empty one.
Step page(const Json& state, const Json& clipList, int64_t nextOffset, bool hasMore) {
  // A bare {} in the tables below arrives here as null, which would be sent as null and not decode
  // as a list.
  const Json list = clipList.is_null() ? Json::array() : clipList;
  return Step::success(
      Json{{"state", state}, {"clips", list}, {"next_offset", nextOffset}, {"has_more", hasMore}}
          .dump());
}

// Each test gets a chain of its own: the service mints a session, the transport accepts the
// service's certificate, the REST client signs with that session and the companion client sits on
// top. Tests script the service's replies, call `api`, and read from the request log what was
// sent.
class CompanionContentAPITest : public testing_support::LocalServiceTest<> {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    credentials.token = service_->mintSession(kAccount).accessToken;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the configuration's list of authorities, so the transport accepts certificates
    // issued under the service's own CA.
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    transport = std::make_unique<account::URLSessionTransport>(tls);
    client = std::make_unique<APIClient>(
        service_->origin(), *transport, credentials,
        account::fixture::fixedContext(account::fixture::signedInContext()), reports.observer());
    api = std::make_unique<CompanionContentAPI>(*client);
    // Last, so that nothing logged during set-up counts as sent by the test.
    mark();
  }

  // Requests from here on count as sent.
  void mark() { logged_ = service_->requests().size(); }

  // The bodies of the requests to `path` since the mark.
  std::vector<Json> bodies(const std::string& path) const {
    std::vector<Json> found;
    const auto all = service_->requests();
    // The log is only read from the mark on, and the bodies keep the order in which the service
    // logged them.
    for (size_t i = logged_; i < all.size(); ++i) {
      if (all[i].path == path) found.push_back(Json::parse(all[i].body));
    }
    return found;
  }

  size_t logged_ = 0;
  HeldCredentials credentials;
  Reports reports;
  std::unique_ptr<account::URLSessionTransport> transport;
  std::unique_ptr<APIClient> client;
  // Declared last and so destroyed first, as it keeps a reference to the client.
  std::unique_ptr<CompanionContentAPI> api;
};

TEST_F(CompanionContentAPITest, StateOfTheWorldsPetsAndItsRefusals) {
  RemoteCompanionState state;
  // Nothing is scripted yet, so the service answers from its own world, whose revision is "101-r1"
  // and not the "r1" of stateJson.
  ASSERT_TRUE(outcomeOf(api->state(kPet, {}), &state).isOk());
  EXPECT_EQ(state.character_id, kPet);
  EXPECT_EQ(state.figure_id, 1);
  EXPECT_EQ(state.revision, "101-r1");
  EXPECT_EQ(state.content_environment, "production");
  EXPECT_EQ(state.scene_key, "home");
  EXPECT_TRUE(state.audio_policy.has_value());
  // Comparing the whole list shows both that one request was sent and that its body held the
  // character id and nothing else.
  const std::vector<Json> expected = {Json{{"character_id", kPet}}};
  EXPECT_EQ(bodies(kStatePath), expected);

  // Moves the mark past the request above, so that an empty list means id 0 was refused before
  // anything was sent.
  mark();
  EXPECT_TRUE(outcomeOf(api->state(0, {})).is(Kind::invalidRequest));
  EXPECT_TRUE(bodies(kStatePath).empty());

  // The reply decodes well but is about pet 102 where 101 was asked for, so only the client's own
  // comparison can refuse it.
  service_->script(kStatePath, Step::success(Json{{"state", stateJson(kPet + 1)}}.dump()));
  EXPECT_TRUE(outcomeOf(api->state(kPet, {})).is(Kind::invalidResponse));

  // Another account's pet: the service's denial passes through unchanged.
  try {
    // Awaited without outcomeOf, which keeps the error's kind and would drop the business code
    // checked here.
    finish(api->state(424242, {}));
    ADD_FAILURE() << "no error";
  } catch (const APIError& error) {
    EXPECT_EQ(error.businessCode(), "64004") << error.what();
  }
}

// Each case scripts a run of pages, asks for the catalog and checks the outcome, the number of
// pages asked for and the offset in each request. The page count shows where the client stopped: a
// page that breaks a rule is the last one requested.
TEST_F(CompanionContentAPITest, CatalogPagesAreCheckedAsTheyArrive) {
  using Steps = std::vector<Step>;
  // Pages of no clips whose next_offset climbs from `first` by 128.
  const auto climbing = [](int64_t first, int count) {
    Steps steps;
    // climbing(128, 32) gives 128, 256 and so on to 4,096. climbing(1, 32) ends at 3,969, from
    // where 4,097 is exactly 128 further, so that case breaks the upper limit and not the rule on
    // how far a page may advance.
    int64_t next = first;
    for (int i = 0; i < count; ++i, next += 128) {
      steps.push_back(page(stateJson(), Json::array(), next, true));
    }
    return steps;
  };
  const auto then = [](Steps steps, Step last) {
    steps.push_back(std::move(last));
    return steps;
  };
  Json withPolicy = stateJson();
  withPolicy["audio_policy"] = {{"min_loops", 1},           {"cooldown_clips", 1},
                                {"max_events_per_pose", 1}, {"pose_loop_target", 1},
                                {"repeat_window", 1},       {"max_repeat_in_window", 1}};
  const auto changed = [](const char* key, Json value) {
    Json state = stateJson();
    state[key] = std::move(value);
    return state;
  };
  // The ids are same0, same1, same0. The page that carries them also promises more at 4,096, so
  // the invalidResponse expected there shows that a page's own faults are found before the catalog
  // is called too large.
  Json repeated = clips(0, 2, "same");
  repeated.push_back(repeated[0]);
  // 32 pages of 128 clips, each advancing by one.
  Steps full;
  // The clips reach 4,096 while the offset only reaches 32, so the one clip of a 33rd page breaks
  // the clip count and no offset rule.
  for (int i = 0; i < 32; ++i) full.push_back(page(stateJson(), clips(i * 128, 128), i + 1, true));

  struct Case {
    const char* name;
    Steps steps;
    std::function<bool(const Outcome&)> expected;
    // The number of requests expected, which for a refused catalog includes the page that was
    // refused.
    size_t pages;
    size_t clipCount = 0;
  };
  const auto ok = [](const Outcome& o) { return o.isOk(); };
  const auto invalid = [](const Outcome& o) { return o.is(Kind::invalidResponse); };
  const auto tooLarge = [](const Outcome& o) { return o.is(Kind::responseTooLarge); };
  // Cases differ from a valid page in one respect where they can. The two pages that stay at
  // offset 0 differ only in has_more, and the page of 129 clips gives a permitted next_offset of
  // 128, so that only its length is wrong. A mood that changes between pages is accepted, while a
  // change of figure, scene, environment or policy is not.
  const Case cases[] = {
      {"empty first and last page", {page(stateJson(), Json::array(), 0, false)}, ok, 1, 0},
      {"more at the offset sent", {page(stateJson(), clips(0, 2), 0, true)}, invalid, 1},
      {"last page that does not advance", {page(stateJson(), clips(0, 2), 0, false)}, ok, 1, 2},
      {"129 clips", {page(stateJson(), clips(0, 129), 128, true)}, invalid, 1},
      {"next_offset 129 beyond", {page(stateJson(), clips(0, 1), 129, true)}, invalid, 1},
      {"next_offset below the offset", then(climbing(128, 1), page(stateJson(), {}, 100, false)),
       invalid, 2},
      // 4,096 clips are accepted: the world's scale catalog below.
      {"4,097 clips", then(full, page(stateJson(), clips(5000, 1), 33, false)), invalid, 33},
      {"more at next_offset 4,096", climbing(128, 32), tooLarge, 32},
      {"next_offset 4,097", then(climbing(1, 32), page(stateJson(), {}, 4097, false)), invalid, 33},
      {"repeated id at next_offset 4,096",
       then(climbing(128, 31), page(stateJson(), repeated, 4096, true)), invalid, 32},
      {"another pet's page", {page(stateJson(kPet + 1), {}, 0, false)}, invalid, 1},
      {"another revision", {page(stateJson(kPet, "r2"), {}, 0, false)}, invalid, 1},
      {"revision changes between pages",
       {page(stateJson(), clips(0, 1), 1, true), page(stateJson(kPet, "r2"), {}, 1, false)},
       invalid,
       2},
      {"same id on two pages",
       {page(stateJson(), clips(0, 2), 2, true), page(stateJson(), clips(1, 1), 3, false)},
       invalid,
       2},
      {"mood changes between pages",
       {page(stateJson(), clips(0, 1), 1, true),
        page(changed("mood_value", 3), clips(1, 1), 2, false)},
       ok,
       2,
       2},
      {"figure changes",
       {page(stateJson(), {}, 1, true), page(changed("figure_id", 2), {}, 1, false)},
       invalid,
       2},
      {"scene changes",
       {page(stateJson(), {}, 1, true), page(changed("scene_key", "park"), {}, 1, false)},
       invalid,
       2},
      {"environment changes",
       {page(stateJson(), {}, 1, true),
        page(changed("content_environment", "staging"), {}, 1, false)},
       invalid,
       2},
      {"a policy appears",
       {page(stateJson(), {}, 1, true), page(withPolicy, {}, 1, false)},
       invalid,
       2},
      {"a policy changes",
       {page(withPolicy, {}, 1, true), page(
                                           [&] {
                                             // Both pages carry a policy and differ in one number
                                             // of it, so the comparison has to reach the policy's
                                             // values and not only its presence.
                                             Json other = withPolicy;
                                             other["audio_policy"]["min_loops"] = 2;
                                             return other;
                                           }(),
                                           {}, 1, false)},
       invalid,
       2},
      {"a clip that does not decode",
       {page(stateJson(), Json::array({Json{{"video_id", "x"}}}), 1, false)},
       [](const Outcome& o) { return o.is(Kind::invalidResponse); },
       1},
  };
  for (const auto& c : cases) {
    // A case that stops early could leave scripted pages behind, which would then answer the next
    // case.
    service_->clearScript();
    for (const auto& step : c.steps) service_->script(kCatalogPath, step);
    mark();
    RemoteCompanionCatalog catalog;
    const Outcome outcome = outcomeOf(api->catalog(kPet, "r1", {}), &catalog);
    EXPECT_TRUE(c.expected(outcome)) << c.name;
    const auto sent = bodies(kCatalogPath);
    EXPECT_EQ(sent.size(), c.pages) << c.name;
    // A refused catalog leaves `catalog` empty, so the clip count means something only after a
    // success.
    if (outcome.isOk()) {
      EXPECT_EQ(catalog.clips.size(), c.clipCount) << c.name;
    }
    // Each body names the offset the previous page gave.
    int64_t offset = 0;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(
          sent[i],
          (Json{{"character_id", kPet}, {"revision", "r1"}, {"offset", offset}, {"limit", 128}}))
          << c.name << " page " << i;
      // The service wraps a scripted reply in an envelope, so the page is found under "data". Its
      // next_offset is what the following request must carry.
      const Json reply = Json::parse(c.steps[i].body)["data"];
      offset = reply["next_offset"].get<int64_t>();
    }
  }
}

TEST_F(CompanionContentAPITest, TheLastPagesStateIsTheCatalogs) {
  Json second = stateJson();
  // Mood and availability may differ between pages, so these values can reach the catalog only
  // from the second page.
  second["mood_value"] = 3;
  second["available"] = false;
  service_->script(kCatalogPath, page(stateJson(), clips(0, 1), 1, true));
  service_->script(kCatalogPath, page(second, clips(1, 1), 2, false));
  RemoteCompanionCatalog catalog;
  ASSERT_TRUE(outcomeOf(api->catalog(kPet, "r1", {}), &catalog).isOk());
  EXPECT_EQ(catalog.state.mood_value, 3);
  EXPECT_FALSE(catalog.state.available);
  ASSERT_EQ(catalog.clips.size(), 2u);
  // The second page's clip follows the first's, so the clips are kept in page order.
  EXPECT_EQ(catalog.clips[1].video_id, "v1");
}

TEST_F(CompanionContentAPITest, RefusedCatalogArgumentsSendNothing) {
  EXPECT_TRUE(outcomeOf(api->catalog(0, "r1", {})).is(Kind::invalidRequest));
  EXPECT_TRUE(outcomeOf(api->catalog(kPet, "", {})).is(Kind::invalidRequest));
  // The mark set by SetUp still stands, so this covers both calls above.
  EXPECT_TRUE(bodies(kCatalogPath).empty());
}

TEST_F(CompanionContentAPITest, TheWorldsCatalogsPageThroughTheRealEndpoint) {
  // The largest catalog accepted: 4,096 clips at 128 a page take 32 requests, and the last page
  // ends there without promising more.
  service_->companions().putScaleCatalog(9001, 101, 4096);
  RemoteCompanionCatalog catalog;
  ASSERT_TRUE(outcomeOf(api->catalog(9001, "101-r1", {}), &catalog).isOk());
  EXPECT_EQ(catalog.clips.size(), 4096u);
  EXPECT_EQ(bodies(kCatalogPath).size(), 32u);
  EXPECT_EQ(catalog.state.character_id, 9001);

  // Ten clips fit into one page, so a single request is expected; `catalog` is overwritten by the
  // second success.
  mark();
  ASSERT_TRUE(outcomeOf(api->catalog(102, "102-r1", {}), &catalog).isOk());
  EXPECT_EQ(catalog.clips.size(), 10u);
  EXPECT_EQ(bodies(kCatalogPath).size(), 1u);
  // An old revision is answered with the current one, which is refused.
  EXPECT_TRUE(outcomeOf(api->catalog(102, "102-r0", {})).is(Kind::invalidResponse));
}

TEST_F(CompanionContentAPITest, ACancellationBetweenPagesSendsNoFurtherPage) {
  // Copies of a token share one state: the observer below cancels its own copy, and the call that
  // was given this one stops.
  CancellationToken token;
  service_->script(kCatalogPath, page(stateJson(), clips(0, 1), 1, true));
  service_->script(kCatalogPath, page(stateJson(), clips(1, 1), 2, false));
  // Cancelled as the first page's reply is reported, before it returns.
  reports.results.clear();
  // `api` still refers to the client replaced here, so it is rebuilt below before it is used
  // again.
  client = std::make_unique<APIClient>(
      service_->origin(), *transport, credentials,
      account::fixture::fixedContext(account::fixture::signedInContext()),
      [token](const account::HTTPRequestResult&, const account::ClientContext&) {
        token.cancel();
      });
  api = std::make_unique<CompanionContentAPI>(*client);
  EXPECT_TRUE(outcomeOf(api->catalog(kPet, "r1", token)).isCancelled());
  // The second page is scripted and valid, so nothing but the cancellation keeps it from being
  // asked for.
  EXPECT_EQ(bodies(kCatalogPath).size(), 1u);
}

TEST_F(CompanionContentAPITest, PrepareSendsTheCallersIdsAndChecksTheAnswer) {
  std::vector<std::string> sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back("v" + std::to_string(i));
  // Builds a reply in which each resource has only an id and a status, which is enough because
  // prepare compares the revision and the ids and leaves the status to its caller.
  const auto answer = [](const std::string& revision, std::vector<std::string> ids) {
    Json resources = Json::array();
    for (const auto& id : ids) resources.push_back({{"video_id", id}, {"status", "processing"}});
    return Step::success(Json{{"revision", revision}, {"resources", resources}}.dump());
  };
  struct Case {
    const char* name;
    std::vector<std::string> ids;
    std::optional<Step> reply;  // none: nothing may be sent
    std::function<bool(const Outcome&)> expected;
    std::vector<std::string> returned = {};
  };
  const auto ok = [](const Outcome& o) { return o.isOk(); };
  const auto invalidRequest = [](const Outcome& o) { return o.is(Kind::invalidRequest); };
  const auto invalidResponse = [](const Outcome& o) { return o.is(Kind::invalidResponse); };
  auto seventeen = sixteen;
  seventeen.push_back("v16");
  // Sixteen ids are the most allowed and seventeen are refused unsent. Answering a, b with a, a
  // gives the right number of resources, so only the comparison of ids can catch it. An answer in
  // another order is accepted and handed on in the order received.
  const Case cases[] = {
      {"16 ids", sixteen, answer("r1", sixteen), ok, sixteen},
      {"17 ids", seventeen, std::nullopt, invalidRequest},
      {"no ids", {}, std::nullopt, invalidRequest},
      {"a repeated id", {"a", "b", "a"}, std::nullopt, invalidRequest},
      {"answered in another order",
       {"a", "b", "c"},
       answer("r1", {"c", "a", "b"}),
       ok,
       {"c", "a", "b"}},
      {"one id twice, another omitted", {"a", "b"}, answer("r1", {"a", "a"}), invalidResponse},
      {"another revision", {"a"}, answer("r2", {"a"}), invalidResponse},
      {"one more resource", {"a"}, answer("r1", {"a", "b"}), invalidResponse},
  };
  for (const auto& c : cases) {
    service_->clearScript();
    if (c.reply) service_->script(kPreparePath, *c.reply);
    mark();
    std::vector<RemoteCompanionResource> resources;
    const Outcome outcome = outcomeOf(api->prepare(kPet, "r1", c.ids, {}), &resources);
    EXPECT_TRUE(c.expected(outcome)) << c.name;
    const auto sent = bodies(kPreparePath);
    // Without a scripted reply the case expects a refusal before sending, so there is no body or
    // answer to compare.
    if (!c.reply) {
      EXPECT_TRUE(sent.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.name;
    // The ids go out in the caller's order, although the client also keeps them in a sorted set
    // for its checks.
    EXPECT_EQ(sent[0], (Json{{"character_id", kPet}, {"revision", "r1"}, {"video_ids", c.ids}}))
        << c.name;
    std::vector<std::string> returned;
    for (const auto& resource : resources) returned.push_back(resource.video_id);
    EXPECT_EQ(returned, c.returned) << c.name;
  }
  // These two stand outside the table because its cases share one valid pet and revision.
  EXPECT_TRUE(outcomeOf(api->prepare(0, "r1", {"a"}, {})).is(Kind::invalidRequest));
  EXPECT_TRUE(outcomeOf(api->prepare(kPet, "", {"a"}, {})).is(Kind::invalidRequest));
}

TEST_F(CompanionContentAPITest, TheWorldPreparesClipsAfterProcessing) {
  const auto pet = service_->companions().pet(kPet);
  ASSERT_TRUE(pet);
  // The id is taken from the world's own record, so the real endpoint knows the clip.
  const std::string video = pet->clips[0].record["video_id"];
  std::vector<RemoteCompanionResource> resources;
  ASSERT_TRUE(outcomeOf(api->prepare(kPet, "101-r1", {video}, {}), &resources).isOk());
  ASSERT_EQ(resources.size(), 1u);
  // The world's first pet answers "processing" once, with a poll delay.
  if (service_->companions().prepareCalls(kPet, video) == 1) {
    EXPECT_EQ(resources[0].status, "processing");
    EXPECT_EQ(resources[0].poll_after_ms, 500);
    ASSERT_TRUE(outcomeOf(api->prepare(kPet, "101-r1", {video}, {}), &resources).isOk());
  }
  // Whether one call or two were needed, `resources` holds the latest answer, since a second
  // success overwrites the first.
  EXPECT_EQ(resources[0].status, "ready");
  EXPECT_EQ(resources[0].variant_id, "main");
  EXPECT_EQ(resources[0].source_revision, "101-r1");
  EXPECT_TRUE(resources[0].manifest_url->starts_with(service_->origin() + "/files/"));
  EXPECT_TRUE(resources[0].video_url->starts_with(service_->origin() + "/media/"));
}

TEST_F(CompanionContentAPITest, AtMostTwoRequestsAreInFlightForFiveCallers) {
  auto gate = std::make_shared<local_service::Gate>();
  for (int i = 0; i < 5; ++i) {
    // A passing step lets the service answer from its world, but only once the gate opens. All
    // five share one gate, so a single release frees them together.
    Step held = Step::pass();
    held.gate = gate;
    service_->script(kStatePath, held);
  }
  // Sized in full beforehand, because the coroutines keep references to its elements and growing
  // it would move them.
  std::vector<std::optional<Outcome>> outcomes(5);
  for (auto& outcome : outcomes) {
    // The client and the outcome are parameters and not captures: the lambda is a temporary that
    // is gone after this statement, while the coroutine's frame keeps its parameters. The
    // coroutine starts at the call and runs on after its task is dropped, so the loop starts all
    // five without waiting.
    [](CompanionContentAPI& api, std::optional<Outcome>& outcome) -> QCoro::Task<void> {
      try {
        co_await api.state(kPet, {});
        outcome = Outcome::ok();
      } catch (const APIError& error) {
        outcome = Outcome{error.kind()};
      }
    }(*api, outcome);
  }
  ASSERT_TRUE(runUntil([&] { return bodies(kStatePath).size() == 2; }));
  // Two requests have arrived and are held; this gives a third the time to show up if the permits
  // did not stop it.
  testing_support::settle();
  EXPECT_EQ(bodies(kStatePath).size(), 2u);
  gate->release();
  // The three callers still waiting get their permits as the first two finish, so all five end
  // without further help.
  ASSERT_TRUE(runUntil([&] {
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const auto& o) { return o.has_value(); });
  }));
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome->isOk());
  EXPECT_EQ(bodies(kStatePath).size(), 5u);
  // The service's own count of simultaneous requests covers the three later ones too, which the
  // check before the release could not.
  EXPECT_LE(service_->mostInFlight("companion"), 2u);
}

// The flow of one clip: prepared by the world, its manifest read, its files
// listed from it and fetched into place, each verified.
TEST_F(CompanionContentAPITest, AReadyClipIsFetchedThroughItsManifest) {
  const int64_t pet = 103;
  const auto world = service_->companions().pet(pet);
  ASSERT_TRUE(world);
  const std::string video = world->clips.back().record["video_id"];
  std::vector<RemoteCompanionResource> resources;
  ASSERT_TRUE(outcomeOf(api->prepare(pet, "103-r1", {video}, {}), &resources).isOk());
  // This pet's clip is ready at the first call, unlike the first clip of kPet, so there is no
  // second prepare here.
  ASSERT_EQ(resources[0].status, "ready");

  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // The downloader takes a TLS configuration of its own, so it needs the service's CA just as the
  // REST client's transport does.
  tls.setCaCertificates(
      QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
  CompanionFileDownloader files(tls);
  const std::string bytes = finish(files.manifest(*resources[0].manifest_url, {}));
  const auto manifest = platform::json::decodeText<CompanionResourceManifest>(bytes);
  // The manifest names the files, with their sizes and digests, and the three addresses from the
  // prepare reply are what their download addresses are made from.
  const auto downloads = manifest.downloads(*resources[0].manifest_url, *resources[0].video_url,
                                            *resources[0].poster_url);
  ASSERT_GE(downloads.size(), 2u);
  const auto folder = suiteFolder() / "clip";
  for (const auto& download : downloads) {
    // Each fetch is finished before the next starts. It is given the size and digest the manifest
    // states, and the size is then compared once more with the file on disk.
    finish(files.fetch(download.url, folder / download.name, download.file.bytes,
                       download.file.sha256, {}));
    EXPECT_EQ(std::filesystem::file_size(folder / download.name),
              static_cast<uintmax_t>(download.file.bytes));
  }
  files.close();
  EXPECT_LE(service_->mostInFlight("files"), 2u);
}

}  // namespace
}  // namespace content
