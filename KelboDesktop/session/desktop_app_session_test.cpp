// The desktop session against the real engine, over the REST client and the
// real HTTPS transport to the local service, with its state files in a
// temporary library. Time runs on a virtual clock; reachability is reported
// from a thread of its own, as the real observer does.
#include "session/desktop_app_session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account/api_client_fixture.h"
#include "account/credential_session.h"
#include "account/https_transport.h"
#include "build_paths.h"
#include "local_service.h"
#include "platform/json/encoding.h"
#include "testing/default_world_identities.h"
#include "testing/event_loop.h"
#include "testing/local_service_test.h"

namespace session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_bridge::APIError;
using local_service::Step;
using platform::json::Dictionary;
using platform::json::Json;
using testing_support::runUntil;
using testing_support::settle;

// These paths serve twice: they name the requests whose replies a test scripts, and they filter
// the service's request log when a test counts what was sent.
constexpr const char* kPets = "/api/v1/desktop/pets/list";
constexpr const char* kGet = "/api/v1/desktop/settings/get";
constexpr const char* kUpdate = "/api/v1/desktop/settings/update";
constexpr int64_t kDemo = 1001;
// signIn() writes this key into the credentials. A state file saved under it is therefore taken up
// by a later begin(), while one under any other key is ignored.
constexpr const char* kSessionKey = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// SetUp() posts these values as a patch, so the first settings load of a test restores pet 101,
// language "system" and size 300.
const Json kWorldSettings = {
    {"selected_character_id", 101}, {"language", "system"}, {"size_points", 300}};

// The real reducer, noting every event it is given.
class RecordingEngine final : public engine_bridge::DesktopApplicationEngine {
 public:
  engine_bridge::DesktopReduction apply(const std::optional<std::string>& state,
                                        uint64_t generation, const Dictionary& event) override {
    // The event is noted before the real reducer runs, so one that it refuses still counts. The
    // tests of refused account events depend on this.
    events.push_back(event);
    return real_.apply(state, generation, event);
  }
  // Tests read events.size() before an action and pass it as `from`, which leaves just the kinds
  // that the action caused.
  std::vector<std::string> kinds(size_t from = 0) const {
    std::vector<std::string> result;
    for (size_t i = from; i < events.size(); ++i) result.push_back(events[i].at("kind"));
    return result;
  }
  size_t count(const std::string& kind) const {
    const auto all = kinds();
    return static_cast<size_t>(std::count(all.begin(), all.end(), kind));
  }
  // Searches from the newest event backwards and gives null when there is none of that kind. The
  // pointer leads into `events`, so it must not be kept across another apply(), whose push_back
  // may move the elements.
  const Dictionary* last(const std::string& kind) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->at("kind") == kind) return &*it;
    }
    return nullptr;
  }
  // Grows for the whole test, across several sessions and accounts, because the engine outlives
  // them.
  std::vector<Dictionary> events;

 private:
  engine_bridge::CoreDesktopApplicationEngine real_;
};

// Reachability as the observer reports it: from a thread of its own.
class ThreadConnectivity final : public preparation::ConnectivityObserver {
 public:
  void start() override { ++starts; }
  void stop() override { ++stops; }
  void report(bool online) {
    // The thread is joined before settle() runs the event loop. By then the report has been
    // posted, and when report() returns the session has handled it on the test's own thread, so
    // callers can check the result directly.
    std::thread([this, online] { changed(online); }).join();
    settle();
  }
  int starts = 0;
  int stops = 0;
};

// Reads the pets of the world's first account, the one kDemo signs in to. The text is raw:
// addresses still carry the "{origin}" placeholder that the service fills in.
Json worldAccountPets() {
  std::ifstream in(fs::path(KELBO_LOCAL_SERVICE_WORLD) / "world.json");
  const Json world = Json::parse(in);
  return world["accounts"][0]["pets"];
}

// A page of the pet list as the service words it.
Step page(const Json& pets, const std::string& next, bool more) {
  // The cursor and has_more are set independently, so a test can also word contradictory pages,
  // such as more pages with an empty cursor.
  return Step::success(Json{{"pets", pets}, {"next_cursor", next}, {"has_more", more}}.dump());
}

// Copies the world's first pet and changes nothing but the id, so every entry decodes. The ids run
// from `first` up to but not including first + count: petsWithIds(901, 100) ends at 1000.
Json petsWithIds(int64_t first, int64_t count) {
  const Json model = worldAccountPets()[0];
  Json pets = Json::array();
  for (int64_t id = first; id < first + count; ++id) {
    Json pet = model;
    pet["character_id"] = id;
    pets.push_back(pet);
  }
  return pets;
}

// Everything the session published, in order.
struct Published {
  // Signal names in the order they were emitted. Signals carry no value, so a flag set to the
  // value it already had appears here too.
  std::vector<std::string> notices;
  std::vector<DesktopActivity> activity;
  std::vector<engine_bridge::DesktopPreferencePatch> restored;
  // Counts the calls of onStop, which stops every pet at once; stops of a single pet go through
  // onStopPet and are not counted.
  int stops = 0;
};

// Joins a real engine, client, transport and store into one session over the local service.
// Everything runs on the test's thread and on a virtual clock, so delays pass only through
// advance(), while replies still need real time and are awaited with runUntil().
class DesktopSessionTest : public testing_support::LocalServiceTest<8> {
 protected:
  void SetUp() override {
    LocalServiceTest::SetUp();
    // The settings the service keeps start as the world has them.
    accessToken_ = service_->mintSession(kDemo).accessToken;
    ASSERT_EQ(postToService(kUpdate, Json{{"patch", kWorldSettings}}.dump())["code"], 0);
    // One folder per test name keeps state files apart. It is also emptied first, because a run
    // that was cut short never reached TearDown().
    library_ = suiteFolder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(library_);
    credentials_ = std::make_unique<account::CredentialSession>(
        std::make_shared<account::VolatileCredentialVault>(), nullptr);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Replaces the system's certificate authorities with the local service's own, without which
    // the TLS handshake would fail.
    tls.setCaCertificates(
        QSslCertificate::fromPath(QString::fromStdString(service_->caPath().string())));
    transport_ = std::make_unique<account::URLSessionTransport>(tls);
    // The last argument is called for each finished request. Counting there lets
    // expectAttemptAfter() wait until a reply has arrived and not merely until its request was
    // logged.
    client_ = std::make_unique<account::APIClient>(
        service_->origin(), *transport_, *credentials_,
        account::fixture::fixedContext(account::fixture::signedInContext()),
        [this](auto&, auto&) { ++reports_; });
    store_ = std::make_unique<FileDesktopStateStore>(library_);
    // Built last, because the session keeps references to the objects above.
    session_ = makeSession();
    // The log already holds the settings patch posted above. Counting from here keeps it out of
    // every later requests() result.
    mark_ = service_->requests().size();
  }

  void TearDown() override {
    // The session goes first so that it can start no further request; then the client closes and
    // its running requests are waited for. Destroying the client earlier would leave them with
    // dangling references.
    session_.reset();
    client_->close();
    // The client and the credentials outlive every request that began.
    EXPECT_TRUE(runUntil([&] { return client_->active() == 0; }));
    // Lets work that the last replies queued run while the client and credentials still exist.
    settle();
    fs::remove_all(library_);
  }

  // Leaves onPrepare and onStopPet unset; tests that follow preparations install their own. Tests
  // also call this again to get a second session over the same engine, store and service, as after
  // a relaunch.
  std::unique_ptr<DesktopAppSession> makeSession(
      Json identities = testing_support::defaultWorldIdentities()) {
    // Both clocks are the same virtual one, so a single advance() moves measured durations, the
    // age of the pet list and the sync delays together.
    auto session = std::make_unique<DesktopAppSession>(engine_, *client_, *store_, connectivity_,
                                                       std::move(identities), false,
                                                       DesktopSessionClocks{&clock_, &clock_});
    // Cleared after construction and before the signals are connected, so the record starts with
    // what the new session does once it is in use.
    published_ = Published();
    auto note = [this](const char* name) {
      // The inner lambda copies `this` and the name, since it lives on in the connection after
      // `note` has returned. The names are string literals, so the copied pointers stay valid.
      return [this, name] { published_.notices.push_back(name); };
    };
    // A connection to a plain functor runs directly inside the emission, so the notices keep the
    // exact order in which the session assigned its values.
    QObject::connect(session.get(), &DesktopAppSession::snapshotChanged, note("snapshot"));
    QObject::connect(session.get(), &DesktopAppSession::loadingChanged, note("loading"));
    QObject::connect(session.get(), &DesktopAppSession::staleChanged, note("stale"));
    QObject::connect(session.get(), &DesktopAppSession::failedChanged, note("failed"));
    session->onActivity = [this](const DesktopActivity& a) { published_.activity.push_back(a); };
    session->onRestore = [this](const engine_bridge::DesktopPreferencePatch& p) {
      published_.restored.push_back(p);
    };
    session->onStop = [this] { ++published_.stops; };
    return session;
  }

  // The demo account, signed in as the sign-in would leave it.
  account::LocalAccount signIn(int64_t account = kDemo) {
    // Each call mints a new service session, but the key set below stays the same. A second
    // sign-in therefore still matches the saved state.
    const auto minted = service_->mintSession(account);
    accessToken_ = minted.accessToken;
    auto record = platform::json::decodeText<account::SessionCredentials>(minted.credentialsJson);
    record.local_session_id = kSessionKey;
    // install() is given the generation of the current credentials, so that is read first; both
    // calls are asynchronous and finish() runs each one to its end.
    testing_support::finish(credentials_->install(
        record, testing_support::finish(credentials_->snapshot()).generation));
    return account::LocalAccount::from(record);
  }

  // Begins the account and waits until its pets and settings are in.
  void beginAndSettle(const account::LocalAccount& account) {
    // Counted before begin(), because the engine remembers earlier sessions. Waiting for a total
    // of one would succeed at once on the second call in a test.
    const size_t remotes = engine_.count("remote");
    session_->begin(account);
    // The pet list and the settings load run side by side and may end in either order, so both are
    // awaited. A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(
        runUntil([&] { return !session_->loading() && engine_.count("remote") > remotes; }));
  }

  // Returns the log since SetUp(), for one path or, with an empty path, for all. It also contains
  // requests made through postToService(), so serviceSettings() adds one to the count of kGet.
  std::vector<local_service::LoggedRequest> requests(const std::string& path = {}) const {
    std::vector<local_service::LoggedRequest> found;
    const auto all = service_->requests();
    for (size_t i = mark_; i < all.size(); ++i) {
      if (path.empty() || all[i].path == path) found.push_back(all[i]);
    }
    return found;
  }
  size_t answered(const std::string& path) const {
    const auto all = requests(path);
    return static_cast<size_t>(
        std::count_if(all.begin(), all.end(), [](const auto& r) { return r.status != 0; }));
  }
  // `count` is a total since SetUp(), not a number of new requests. A request is counted as soon
  // as the service logs it, even while its reply is held back.
  bool waitForRequests(const std::string& path, size_t count) {
    return runUntil([&] { return requests(path).size() >= count; });
  }
  // No request of `path` beyond `count` within a short look.
  bool noMoreRequests(const std::string& path, size_t count) {
    // Proving an absence takes the full 60 ms of real time, whereas a request that does come ends
    // the wait early and fails the check.
    return !runUntil([&] { return requests(path).size() > count; }, 60ms);
  }
  void advance(platform::async::Duration step) {
    // No real time passes: sleeps that are now due wake, and settle() runs what they started
    // before the caller looks.
    clock_.advance(step);
    settle();
  }
  // The next attempt of `path` comes exactly `delay` after now: not a
  // moment before, and then at once. Returns once the session has handled
  // its reply.
  void expectAttemptAfter(const std::string& path, platform::async::Duration delay) {
    // Both counters are read before the clock moves. For a delay of 500 ms it then advances 499
    // ms, looks for a request that came too early, and advances the last 1 ms, so the clock has
    // moved by exactly the delay.
    const size_t before = requests(path).size();
    const size_t reports = reports_;
    advance(delay - 1ms);
    EXPECT_TRUE(noMoreRequests(path, before)) << path << " before " << delay.count() << " ns";
    advance(1ms);
    EXPECT_TRUE(waitForRequests(path, before + 1)) << path << " after " << delay.count() << " ns";
    // The client reports a request just before its caller resumes, so the settle() that follows is
    // what lets the session handle the reply. The counter covers requests of every path.
    EXPECT_TRUE(runUntil([&] { return reports_ > reports; }));
    settle();
  }
  std::optional<std::string> savedFile(int64_t account = kDemo) const {
    // Opened in binary mode so that the bytes can be compared with state() exactly. A file that is
    // absent gives no value, which is how tests see that end() deleted it.
    std::ifstream in(library_ / "accounts" / (std::to_string(account) + ".json"), std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The service's stored settings for the signed-in account.
  Json serviceSettings() const { return postToService(kGet, "{}")["data"]["settings"]; }
  // A request of the test's own, with the last access token minted.
  Json postToService(const char* path, const std::string& body) const {
    // A client separate from the one under test: it leaves reports_ and the session's credentials
    // alone, though the service logs its requests like any other.
    httplib::SSLClient client("127.0.0.1", service_->port());
    client.set_ca_cert_path(service_->caPath().c_str());
    client.enable_server_certificate_verification(true);
    const httplib::Headers headers = {{"Accept", "application/json"},
                                      {"x-app-version", "1.0"},
                                      {"x-device-id", "DEVICE"},
                                      {"x-locale", "en"},
                                      {"x-platform", "macos"},
                                      {"x-zone-id", "UTC"},
                                      {"Authorization", "Bearer " + accessToken_}};
    auto result = client.Post(path, headers, body, "application/json");
    // With no reply at all the result is an empty Json, so the caller's comparison fails and names
    // the place.
    return result ? Json::parse(result->body) : Json();
  }

  fs::path library_;
  platform::async::VirtualClock clock_;
  // Declared before the session that refers to it and shared by each session a test makes.
  RecordingEngine engine_;
  ThreadConnectivity connectivity_;
  std::unique_ptr<account::CredentialSession> credentials_;
  std::unique_ptr<account::URLSessionTransport> transport_;
  std::unique_ptr<account::APIClient> client_;
  std::unique_ptr<FileDesktopStateStore> store_;
  // Declared after the objects it refers to, so it would be destroyed before them. TearDown()
  // resets it earlier still, while published_, which its callbacks write to, exists.
  std::unique_ptr<DesktopAppSession> session_;
  Published published_;
  std::string accessToken_;
  // Index into the service's log at the end of SetUp(); earlier entries do not belong to the test.
  size_t mark_ = 0;
  // Requests the client has finished, reported just before their callers resume.
  size_t reports_ = 0;
};

std::vector<int64_t> idsOf(const std::vector<engine_bridge::DesktopPet>& pets) {
  std::vector<int64_t> ids;
  for (const auto& pet : pets) ids.push_back(pet.character_id);
  return ids;
}

// Follows one account through its whole life: begin, both loads, an edit uploaded to the service,
// and the end that deletes the state file.
TEST_F(DesktopSessionTest, ABegunSessionLoadsSyncsSavesAndEndsOverTheWire) {
  // The constructor has already started the observer, before any account begins.
  EXPECT_EQ(connectivity_.starts, 1);
  const auto account = signIn();
  beginAndSettle(account);

  // The account event, then the pet list and the settings.
  const Dictionary& accountEvent = engine_.events.front();
  EXPECT_EQ(Json(accountEvent), (Json{{"kind", "account"},
                                      {"account_id", kDemo},
                                      {"client_session_key", kSessionKey},
                                      {"available", testing_support::defaultWorldIdentities()},
                                      {"remote_content", false},
                                      {"saved", nullptr},
                                      {"cached_pets", Json::array()}}));
  auto kinds = engine_.kinds();
  // The account event must come first and is left in place. The other two depend on which reply
  // arrives first, so they are sorted before the comparison.
  std::sort(kinds.begin() + 1, kinds.end());
  EXPECT_EQ(kinds, (std::vector<std::string>{"account", "pets", "remote"}));
  ASSERT_EQ(requests().size(), 2u);
  ASSERT_EQ(requests(kPets).size(), 1u);
  // The first page is asked for with an empty cursor and the session's page size of 100.
  EXPECT_EQ(Json::parse(requests(kPets)[0].body), (Json{{"cursor", ""}, {"limit", 100}}));
  ASSERT_EQ(requests(kGet).size(), 1u);
  EXPECT_EQ(requests(kGet)[0].body, "{}");

  // The world's pets, whole, and the synced settings applied.
  ASSERT_TRUE(session_->snapshot());
  std::vector<engine_bridge::DesktopPet> world;
  for (const Json& pet : worldAccountPets()) {
    // Addresses the world writes from "{origin}" arrive with the service's.
    std::string text = pet.dump();
    // Repeats until no placeholder is left, since one pet may hold several addresses.
    for (size_t at; (at = text.find("{origin}")) != std::string::npos;) {
      text.replace(at, std::string("{origin}").size(), service_->origin());
    }
    world.push_back(platform::json::decode<engine_bridge::DesktopPet>(platform::json::parse(text)));
  }
  EXPECT_EQ(session_->snapshot()->pets, world);
  EXPECT_FALSE(session_->stale());
  EXPECT_FALSE(session_->failed());
  // The settings load restores exactly the values SetUp() stored, in one call.
  ASSERT_EQ(published_.restored.size(), 1u);
  EXPECT_EQ(published_.restored[0], (engine_bridge::DesktopPreferencePatch{101, "system", 300}));
  // Pet 101 became selected through the settings and not through select(), so the refresh is the
  // sole activity reported.
  ASSERT_EQ(published_.activity.size(), 1u);
  const auto* loaded = std::get_if<desktop_activity::PetsLoaded>(&published_.activity[0]);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->success);
  EXPECT_EQ(loaded->count, 3);

  // An edit is uploaded half a second later and kept by the service.
  advance(1s);  // the sync scheduled after loading finds nothing to upload
  EXPECT_TRUE(requests(kUpdate).empty());
  // The patch fields are pet, language and size. The absent ones must not appear in the upload,
  // which the comparison of the whole body below confirms.
  session_->edit(engine_bridge::DesktopPreferencePatch{std::nullopt, std::nullopt, 420});
  expectAttemptAfter(kUpdate, 500ms);
  ASSERT_EQ(requests(kUpdate).size(), 1u);
  EXPECT_EQ(Json::parse(requests(kUpdate)[0].body), (Json{{"patch", {{"size_points", 420}}}}));
  ASSERT_TRUE(runUntil([&] { return engine_.count("synced") == 1; }));
  EXPECT_EQ(serviceSettings()["preferences"]["size_points"], 420);

  // The file holds exactly the reducer's last state, until the end.
  EXPECT_EQ(savedFile(), session_->state());
  // Read just before end(), because begin() has already called onStop once while ending the
  // previous session.
  const int stopsBefore = published_.stops;
  session_->end();
  EXPECT_EQ(savedFile(), std::nullopt);
  EXPECT_FALSE(session_->snapshot());
  EXPECT_EQ(published_.stops, stopsBefore + 1);
}

// Plays a relaunch: shutdown() keeps the state file, unlike end(), and the next session shows the
// saved pets until the service has answered.
TEST_F(DesktopSessionTest, ANewSessionShowsTheCachedPetsAsStaleUntilItsRefreshEnds) {
  const auto account = signIn();
  beginAndSettle(account);
  session_->shutdown();
  EXPECT_EQ(connectivity_.stops, 1);
  // The snapshot is still there after shutdown(), so the pets can be copied before the session is
  // destroyed.
  const auto pets = session_->snapshot()->pets;
  session_.reset();
  ASSERT_TRUE(savedFile());

  auto gate = std::make_shared<local_service::Gate>();
  // The service answers normally but holds the reply until the gate opens. That keeps the refresh
  // running while the stale and loading flags are checked.
  Step held = Step::pass();
  held.gate = gate;
  service_->script(kPets, held);
  session_ = makeSession();
  const size_t from = engine_.events.size();
  session_->begin(account);
  // No event loop has run since begin(), so this shows that the cached pets are published within
  // the call itself.
  ASSERT_TRUE(session_->snapshot());
  EXPECT_EQ(session_->snapshot()->pets, pets);
  EXPECT_TRUE(session_->stale());
  EXPECT_TRUE(session_->loading());
  EXPECT_EQ(Json(engine_.events[from].at("cached_pets")).size(), pets.size());
  EXPECT_TRUE(engine_.events[from].at("saved").is_object());

  published_.activity.clear();
  // The refresh began at the current virtual time, so its reported duration is exactly 2500 ms
  // however long the real exchange takes.
  advance(2500ms);
  gate->release();
  ASSERT_TRUE(runUntil([&] { return !session_->loading(); }));
  EXPECT_FALSE(session_->stale());
  EXPECT_FALSE(session_->failed());
  ASSERT_EQ(published_.activity.size(), 1u);
  EXPECT_EQ(std::get<desktop_activity::PetsLoaded>(published_.activity[0]),
            (desktop_activity::PetsLoaded{true, 3, 2500}));
}

// Covers which state files begin() takes up. Each refresh is made to fail, so any pets and the
// stale flag can come from nothing but the file.
TEST_F(DesktopSessionTest, ASavedStateCountsOnlyForItsOwnSessionKey) {
  const auto account = signIn();
  // Builds a file with the three world pets and a sync state that has a size of 320 still to be
  // uploaded.
  const auto saved = [](const std::string& key) {
    const Json emptySync = {
        {"remote", {{"preferences", Json::object()}, {"selected_character_valid", false}}},
        {"local", Json::object()},
        {"pending", {{"size_points", 320}}},
        {"in_flight", nullptr},
        {"loaded", false}};
    return Json{{"client_session_key", key}, {"pets", worldAccountPets()}, {"sync", emptySync}}
        .dump();
  };
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool used;
  };
  const Case cases[] = {
      {"matching key", saved(kSessionKey), true},
      {"another key", saved("ANOTHER"), false},
      {"not JSON", std::string("{\"client_session_key\":"), false},
      {"not an object", std::string("[]"), false},
      {"key not a string", Json{{"client_session_key", 7}}.dump(), false},
      {"no file", std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Deletes the file that the previous case left behind; without this the "no file" case would
    // find one.
    session_->end();
    if (c.file) store_->save(kDemo, *c.file);
    const size_t from = engine_.events.size();
    service_->script(kPets, Step::reply(500, "{}"));
    session_->begin(account);
    const Dictionary& event = engine_.events.at(from);
    // A file that is not used does not shorten the event: "saved" is then null and "cached_pets"
    // an empty array, so there are seven entries either way.
    EXPECT_EQ(event.size(), 7u) << c.name;
    EXPECT_EQ(event.at("cached_pets").size(), c.used ? 3u : 0u) << c.name;
    EXPECT_EQ(event.at("saved").is_null(), !c.used) << c.name;
    // Stale means that the snapshot holds pets which no refresh has confirmed, so a session
    // without cached pets is not stale.
    EXPECT_EQ(session_->stale(), c.used) << c.name;
    ASSERT_TRUE(runUntil([&] { return !session_->loading(); })) << c.name;
    EXPECT_EQ(session_->stale(), c.used) << c.name << ": a failed refresh keeps the pets stale";
    EXPECT_TRUE(session_->failed()) << c.name;
  }
}

// A saved state that the reducer refuses must not lock the account out: begin() sends a second
// account event with nothing saved, and the session starts from that.
TEST_F(DesktopSessionTest, ARefusedSavedStateIsFollowedByAFreshAccountEvent) {
  const auto account = signIn();
  // A saved sync state with an out-of-range size: the reducer refuses it.
  Json sync = {{"remote", {{"preferences", Json::object()}, {"selected_character_valid", false}}},
               {"local", {{"size_points", 1}}},
               {"pending", Json::object()},
               {"in_flight", nullptr},
               {"loaded", true}};
  store_->save(kDemo, Json{{"client_session_key", kSessionKey}, {"sync", sync}}.dump());
  const size_t from = engine_.events.size();
  session_->begin(account);
  // Both events are given within begin(), before any reply can arrive.
  ASSERT_EQ(engine_.kinds(from).size(), 2u);
  EXPECT_TRUE(engine_.events[from].at("saved").is_object());
  EXPECT_TRUE(engine_.events[from + 1].at("saved").is_null());
  ASSERT_TRUE(session_->snapshot());
  EXPECT_TRUE(session_->failed()) << "the first refusal stands until a refresh succeeds";
  ASSERT_TRUE(runUntil([&] { return !session_->loading(); }));
  EXPECT_FALSE(session_->failed());
}

// Here the list of identities is what the reducer refuses. The second event carries the same list,
// so it fails as well and no session comes about.
TEST_F(DesktopSessionTest, BothAccountEventsRefusedLeaveNoSession) {
  Json tooMany = Json::array();
  for (int64_t figure = 1; figure <= 65; ++figure) {
    tooMany.push_back(
        {{"content_environment", "production"}, {"figure_id", figure}, {"appearance_key", "a"}});
  }
  // The identities are a constructor argument, so the session has to be built anew.
  session_ = makeSession(tooMany);
  session_->begin(signIn());
  EXPECT_EQ(engine_.kinds(), (std::vector<std::string>{"account", "account"}));
  EXPECT_FALSE(session_->snapshot());
  EXPECT_FALSE(session_->stale());
  EXPECT_TRUE(session_->failed());
  session_->refresh();
  // An empty path counts every request: without an account session neither begin() nor refresh()
  // may reach the service.
  EXPECT_TRUE(noMoreRequests({}, 0));
}

// An account id must be a whole positive number that fits int64_t, with an optional plus sign, and
// the session key must not be empty. "9223372036854775808" is one more than the largest int64_t.
TEST_F(DesktopSessionTest, OnlyAPositiveDecimalIdWithASessionKeyBeginsASession) {
  const auto valid = signIn();
  struct Case {
    std::string id;
    std::string key;
    bool begins;
  };
  const Case cases[] = {
      {"", kSessionKey, false},
      {"12a", kSessionKey, false},
      {" 1001", kSessionKey, false},
      {"-5", kSessionKey, false},
      {"0", kSessionKey, false},
      {"+0", kSessionKey, false},
      {"+-5", kSessionKey, false},
      {"9223372036854775808", kSessionKey, false},
      {"1001", "", false},
      {"+1001", kSessionKey, true},  // last: the only one that asks the service
  };
  for (const Case& c : cases) {
    auto account = valid;
    account.id = c.id;
    account.sessionKey = c.key;
    session_->end();
    const size_t from = engine_.events.size();
    // Read after the end() above, so the increase of one checked below comes from begin() alone.
    // It ends the last session before it judges the new id.
    const int stops = published_.stops;
    session_->begin(account);
    EXPECT_EQ(published_.stops, stops + 1) << "'" << c.id << "': the last session ends";
    // Just the account event is given within begin(); the loads answer later, once the event loop
    // runs.
    EXPECT_EQ(engine_.kinds(from).size(), c.begins ? 1u : 0u) << "'" << c.id << "'";
    EXPECT_EQ(session_->snapshot().has_value(), c.begins) << "'" << c.id << "'";
    if (c.begins) {
      // "+1001" reaches the reducer as the number 1001, without its sign.
      EXPECT_EQ(engine_.events[from].at("account_id"), kDemo);
    } else {
      EXPECT_TRUE(noMoreRequests({}, 0)) << "'" << c.id << "'";
    }
  }
}

// A list reaches the reducer in one event once its last page is in. A fault on any page drops the
// whole list and keeps the earlier pets, marked stale.
TEST_F(DesktopSessionTest, PetListsArriveWholeOrNotAtAll) {
  struct Case {
    const char* name;
    std::vector<Step> pages;
    size_t requests;
    std::optional<size_t> pets;  // none: the refresh fails
  };
  // Each page hands out a new cursor. The first request brings c0, the 51st brings c50, which is
  // the 51st cursor and exceeds the limit of 50. The refresh therefore fails after 51 requests and
  // the last scripted page stays unused.
  std::vector<Step> endless;
  for (int i = 0; i < 52; ++i)
    endless.push_back(page(Json::array(), "c" + std::to_string(i), true));
  // Ten pages of 100 pets make exactly the permitted 1000, with ids 1 to 1000; has_more is false
  // on the tenth page alone.
  std::vector<Step> thousand;
  for (int i = 0; i < 10; ++i) {
    thousand.push_back(page(petsWithIds(1 + 100 * i, 100), "c" + std::to_string(i), i < 9));
  }
  std::vector<Step> thousandAndOne = thousand;
  // The tenth page now announces another, which brings a single pet. The total of 1001 is over the
  // limit, so the refresh fails after its eleventh request.
  thousandAndOne.back() = page(petsWithIds(901, 100), "c9", true);
  thousandAndOne.push_back(page(petsWithIds(1001, 1), "ignored", false));
  // Zero pets is a success and differs from no value, which means failure. A cursor on a last page
  // is ignored, while an empty or repeated cursor with more pages to come is an error, as
  // following it would start over or go round in circles.
  const std::vector<Case> cases = {
      {"empty", {page(Json::array(), "", false)}, 1, 0},
      {"last page with a cursor", {page(petsWithIds(1, 2), "x", false)}, 1, 2},
      {"empty cursor", {page(petsWithIds(1, 2), "", true)}, 1, std::nullopt},
      {"repeated cursor",
       {page(petsWithIds(1, 1), "a", true), page(petsWithIds(2, 1), "b", true),
        page(petsWithIds(3, 1), "a", true)},
       3,
       std::nullopt},
      {"51st cursor", endless, 51, std::nullopt},
      {"1000 pets", thousand, 10, 1000},
      {"1001 pets", thousandAndOne, 11, std::nullopt},
      {"business error", {Step::businessError("50001", "busy")}, 1, std::nullopt},
      {"malformed pet", {page(Json::array({{{"character_id", 1}}}), "", false)}, 1, std::nullopt},
  };
  const auto account = signIn();
  // Gives the snapshot some pets to begin with. Afterwards each case starts from the list that the
  // last successful case left.
  beginAndSettle(account);  // the world's three pets
  for (const Case& c : cases) {
    const size_t before = requests(kPets).size();
    const size_t events = engine_.count("pets");
    published_.activity.clear();
    // Removes replies that the previous case did not use, such as the 52nd endless page; they
    // would otherwise answer this case.
    service_->clearScript();
    for (const Step& step : c.pages) service_->script(kPets, step);
    // Starts a refresh at once, whatever the age of the list, which refreshIfNeeded() would not
    // do.
    session_->languageChanged();
    // Up to 51 pages over TLS: the minute only ends a load that hangs.
    ASSERT_TRUE(runUntil([&] { return !session_->loading(); }, 60s)) << c.name;
    EXPECT_EQ(requests(kPets).size() - before, c.requests) << c.name;
    ASSERT_EQ(published_.activity.size(), 1u) << c.name;
    const auto& report = std::get<desktop_activity::PetsLoaded>(published_.activity[0]);
    EXPECT_EQ(report.success, c.pets.has_value()) << c.name;
    EXPECT_EQ(session_->failed(), !c.pets) << c.name;
    if (c.pets) {
      // One event, even for the list that took ten pages.
      EXPECT_EQ(engine_.count("pets"), events + 1) << c.name;
      EXPECT_EQ(session_->snapshot()->pets.size(), *c.pets) << c.name;
      EXPECT_EQ(report.count, static_cast<int64_t>(*c.pets));
      EXPECT_FALSE(session_->stale()) << c.name;
    } else {
      EXPECT_EQ(engine_.count("pets"), events) << c.name << ": no partial list";
      EXPECT_EQ(report.count, 0);
      // After a failure the kept pets count as out of date; an empty snapshot has nothing to be
      // stale.
      EXPECT_EQ(session_->stale(), !session_->snapshot()->pets.empty()) << c.name;
    }
  }
}

// Each request must carry the cursor of the page before it, and the pets must keep the order of
// the pages.
TEST_F(DesktopSessionTest, PagesFollowTheCursorsTheServiceHandsOut) {
  service_->script(kPets, page(petsWithIds(1, 1), "first", true));
  service_->script(kPets, page(petsWithIds(2, 1), "second", true));
  service_->script(kPets, page(petsWithIds(3, 1), "", false));
  beginAndSettle(signIn());
  std::vector<std::string> cursors;
  for (const auto& request : requests(kPets))
    cursors.push_back(Json::parse(request.body)["cursor"]);
  EXPECT_EQ(cursors, (std::vector<std::string>{"", "first", "second"}));
  EXPECT_EQ(idsOf(session_->snapshot()->pets), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(DesktopSessionTest, RefreshIfNeededWaitsMoreThanAMinute) {
  beginAndSettle(signIn());
  const size_t before = requests(kPets).size();
  // The list was loaded at the present virtual time, so its age is now exactly 60 s. That is not
  // yet more than a minute; the single nanosecond added below is what makes it old.
  advance(60s);
  session_->refreshIfNeeded();
  EXPECT_FALSE(session_->loading());
  EXPECT_TRUE(noMoreRequests(kPets, before));
  advance(1ns);
  session_->refreshIfNeeded();
  EXPECT_TRUE(session_->loading());
  EXPECT_TRUE(waitForRequests(kPets, before + 1));
  ASSERT_TRUE(runUntil([&] { return !session_->loading(); }));
  session_->refresh();  // nothing runs: a refresh now
  session_->refresh();  // and a second one while it runs does nothing
  ASSERT_TRUE(runUntil([&] { return !session_->loading(); }));
  // One request came from refreshIfNeeded() and one from the first refresh(); the second refresh()
  // found one running and added none.
  EXPECT_EQ(requests(kPets).size(), before + 2);
}

// Failed uploads are retried after 1, 2 and 4 seconds with all edits merged into one patch, and a
// success brings back the usual half second.
TEST_F(DesktopSessionTest, FailedUploadsBackOffAndASuccessResetsTheDelay) {
  beginAndSettle(signIn());
  advance(1s);
  // Three failures cover the first attempt and the retries after 1 s and 2 s. The retry after 4 s
  // is no longer scripted and gets through.
  for (int i = 0; i < 3; ++i) service_->script(kUpdate, Step::reply(500, "{}"));
  session_->edit(engine_bridge::DesktopPreferencePatch{std::nullopt, "ja", std::nullopt});
  expectAttemptAfter(kUpdate, 500ms);
  ASSERT_TRUE(runUntil([&] { return engine_.count("sync_failed") == 1; }));
  // Edits while a retry waits join it: no second task.
  session_->edit(engine_bridge::DesktopPreferencePatch{std::nullopt, std::nullopt, 360});
  // The selection is synced too, so it joins the waiting patch like the size above.
  session_->select(102);
  for (const auto delay : {1s, 2s, 4s}) {
    const size_t failures = engine_.count("sync_failed");
    expectAttemptAfter(kUpdate, delay);
    // The attempt after 4 s succeeds, so it brings no further "sync_failed" to wait for.
    if (delay < 4s) {
      ASSERT_TRUE(runUntil([&] { return engine_.count("sync_failed") == failures + 1; }));
    }
  }
  ASSERT_TRUE(runUntil([&] { return engine_.count("synced") == 1; }));
  EXPECT_EQ(requests(kUpdate).size(), 4u);
  EXPECT_EQ(Json::parse(requests(kUpdate).back().body),
            (Json{{"patch",
                   {{"language", "ja"}, {"size_points", 360}, {"selected_character_id", 102}}}}));
  EXPECT_EQ(serviceSettings()["preferences"],
            (Json{{"selected_character_id", 102}, {"language", "ja"}, {"size_points", 360}}));

  // Nothing pending: "begin_sync" answers nothing and nothing is sent.
  advance(1s);
  EXPECT_EQ(requests(kUpdate).size(), 4u);
  // Counted after the empty attempt has run. Two more minutes, longer than the longest back-off of
  // 60 s, must not bring another.
  const size_t begins = engine_.count("begin_sync");
  advance(120s);
  EXPECT_EQ(engine_.count("begin_sync"), begins) << "no retry after an empty attempt";

  session_->edit(engine_bridge::DesktopPreferencePatch{std::nullopt, std::nullopt, 300});
  // A new edit waits 500 ms again instead of continuing the back-off at 8 s.
  expectAttemptAfter(kUpdate, 500ms);
}

// While the settings have not been loaded, the retries ask for them again and upload nothing.
TEST_F(DesktopSessionTest, AFailingSettingsLoadIsRetriedWithBackOff) {
  // One reply for the first load and eight for the retries listed below.
  for (int i = 0; i < 9; ++i) service_->script(kGet, Step::reply(500, "{}"));
  session_->begin(signIn());
  // The failed settings load and the pet list are both finished, so the counters of
  // expectAttemptAfter() start from a quiet state.
  ASSERT_TRUE(runUntil([&] { return reports_ == 2; }));
  settle();
  // The wait doubles from 1 s to 32 s. The next would be 64 s but is held at 60 s, and it stays
  // there.
  for (const auto delay : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) expectAttemptAfter(kGet, delay);
  EXPECT_EQ(engine_.count("remote"), 0u);
}

// A rejected upload is reported to the reducer apart from a failed one. The session reloads the
// pets at once and fetches the settings again before it uploads anything.
TEST_F(DesktopSessionTest, ARejectedUploadReloadsThePetsAndThenTheSettings) {
  beginAndSettle(signIn());
  advance(1s);
  service_->script(kUpdate, Step::reply(404, R"({"code":64004,"message":"gone","data":null})"));
  const size_t pets = requests(kPets).size();
  const size_t loads = requests(kGet).size();
  session_->edit(engine_bridge::DesktopPreferencePatch{std::nullopt, std::nullopt, 440});
  expectAttemptAfter(kUpdate, 500ms);
  ASSERT_TRUE(runUntil([&] { return engine_.count("sync_rejected") == 1; }));
  // The rejection must name the request that "begin_sync" started, so that the reducer can tell
  // which upload it answers.
  EXPECT_EQ(engine_.last("sync_rejected")->at("request_id"),
            engine_.last("begin_sync")->at("request_id"));
  EXPECT_TRUE(waitForRequests(kPets, pets + 1)) << "the pet list is reloaded";
  ASSERT_TRUE(runUntil([&] { return !session_->loading(); }));
  // After the back-off the settings come first, then the upload.
  expectAttemptAfter(kGet, 1s);
  EXPECT_EQ(requests(kGet).size(), loads + 1);
  // Still the one rejected upload: the back-off led to a settings load and not to a second try.
  EXPECT_EQ(requests(kUpdate).size(), 1u);
  ASSERT_TRUE(runUntil([&] { return engine_.count("remote") == 2; }));
  // The reloaded settings schedule an ordinary sync, so the upload follows after 500 ms and not
  // after another back-off step.
  expectAttemptAfter(kUpdate, 500ms);
  ASSERT_TRUE(runUntil([&] { return engine_.count("synced") == 1; }));
}

// Each kind of request held by the service while the session moves on:
// the reply, when it comes, changes nothing.
TEST_F(DesktopSessionTest, RepliesToAnEndedSessionOrAnOldRefreshAreDropped) {
  enum class Action { end, begin, languageChanged };
  struct Case {
    const char* path;
    Action action;
  };
  // languageChanged() is paired with the pet list alone, since it replaces the refresh and leaves
  // the account session as it is.
  const Case cases[] = {
      {kPets, Action::end},     {kPets, Action::begin}, {kPets, Action::languageChanged},
      {kGet, Action::end},      {kGet, Action::begin},  {kUpdate, Action::end},
      {kUpdate, Action::begin},
  };
  const auto account = signIn();
  for (const Case& c : cases) {
    const std::string name = std::string(c.path) + " " + std::to_string(static_cast<int>(c.action));
    session_->end();
    service_->clearScript();
    auto gate = std::make_shared<local_service::Gate>();
    Step held = Step::pass();
    held.gate = gate;
    // Holds just the next request of this path. Requests that the action itself sends to the same
    // path are answered normally.
    service_->script(c.path, held);
    const size_t heldIndex = requests(c.path).size();
    // An upload needs loaded settings and an edit, so this path takes longer to reach the held
    // request; the other two are sent by begin() itself.
    if (std::string(c.path) == kUpdate) {
      beginAndSettle(account);
      advance(1s);
      // The size grows with the uploads logged so far, 200 in the first upload case and 201 in the
      // next, so the cases do not repeat a value.
      session_->edit(
          engine_bridge::DesktopPreferencePatch{std::nullopt, std::nullopt, 200 + heldIndex});
      // expectAttemptAfter() cannot be used here: it waits for the reply, which the gate holds
      // back.
      advance(500ms);
    } else {
      session_->begin(account);
    }
    ASSERT_TRUE(waitForRequests(c.path, heldIndex + 1)) << name;
    // A logged request may not have reached the gate yet. Waiting here makes sure that the action
    // really meets a reply on hold.
    ASSERT_TRUE(gate->waitUntilHeld(5s));
    switch (c.action) {
      case Action::end:
        session_->end();
        break;
      case Action::begin:
        session_->begin(account);
        break;
      case Action::languageChanged:
        session_->languageChanged();
        break;
    }
    // Let the action's own requests end, then release the old reply.
    ASSERT_TRUE(runUntil([&] { return client_->active() == 0 && !session_->loading(); })) << name;
    settle();
    // Counted once the action's own work is done. The virtual clock now stands still, so no
    // delayed sync can add to these numbers and any change would come from the old reply.
    const size_t events = engine_.events.size();
    const auto notices = published_.notices.size();
    const auto activity = published_.activity.size();
    gate->release();
    // The condition is never true, so this simply runs the event loop for 50 ms and gives the late
    // reply time to arrive.
    runUntil([] { return false; }, 50ms);
    EXPECT_EQ(engine_.events.size(), events) << name;
    EXPECT_EQ(published_.notices.size(), notices) << name;
    EXPECT_EQ(published_.activity.size(), activity) << name;
  }
}

// Collects the completions handed to the callbacks and calls them late, twice or after the session
// has moved on, to show which of them still reach the reducer.
TEST_F(DesktopSessionTest, PreparationsReportOnceAndOnlyWhileTheyAreTheLatest) {
  std::vector<std::function<void(bool)>> prepared;
  std::vector<std::function<void()>> stopped;
  const auto attach = [&] {
    session_->onPrepare = [&](int64_t, std::function<void(bool)> done) {
      prepared.push_back(done);
    };
    session_->onStopPet = [&](int64_t, std::function<void()> done) { stopped.push_back(done); };
  };
  attach();
  const auto account = signIn();
  beginAndSettle(account);
  // Counts the outcome reports over the whole test; it has to stay at one after the first
  // preparation.
  const auto started = [&] {
    return std::count_if(published_.activity.begin(), published_.activity.end(), [](const auto& a) {
      return std::holds_alternative<desktop_activity::Started>(a);
    });
  };

  // Called twice: one report, one event.
  session_->play(101);
  ASSERT_EQ(prepared.size(), 1u);
  EXPECT_EQ(std::get<desktop_activity::Start>(published_.activity.back()).id, 101);
  // The virtual clock makes the reported duration exactly 1500 ms.
  advance(1500ms);
  prepared[0](true);
  // The first call used up the preparation, so this contradicting one gives neither a report nor a
  // "preparation_failed" event.
  prepared[0](false);
  EXPECT_EQ(started(), 1);
  EXPECT_EQ(std::get<desktop_activity::Started>(published_.activity.back()),
            (desktop_activity::Started{101, true, 1500}));
  EXPECT_EQ(engine_.count("prepared"), 1u);
  EXPECT_EQ(engine_.count("preparation_failed"), 0u);

  // A stop naming the pet: its later completion does nothing; the stop's
  // own completion dispatches "stopped".
  session_->play(102);
  ASSERT_EQ(prepared.size(), 2u);
  session_->stop(102);
  ASSERT_EQ(stopped.size(), 1u);
  // The stop has already forgotten this preparation, so its success comes too late to count.
  prepared[1](true);
  EXPECT_EQ(started(), 1);
  stopped[0]();
  stopped[0]();
  EXPECT_EQ(engine_.count("stopped"), 2u) << "every call of a current stop dispatches";

  // Stopping every pet names each: their preparations are forgotten.
  session_->play(103);
  ASSERT_EQ(prepared.size(), 3u);
  session_->stop();
  prepared[2](true);
  EXPECT_EQ(started(), 1);
  // Iterates over a copy, because a completion dispatches an event whose effects may call
  // onStopPet and append to `stopped` during the loop.
  for (const auto& done : std::vector(stopped)) done();

  // After the account session ended, nothing runs: neither completion.
  session_->play(103);
  ASSERT_EQ(prepared.size(), 4u);
  const size_t stops101 = stopped.size();
  session_->play(101);
  session_->stop(101);
  // Makes sure that stopped.back() below is the completion of the stop just asked for and not an
  // older one.
  ASSERT_GT(stopped.size(), stops101);
  // Counted before end(), so the check also shows that end() itself gives the reducer no event.
  const size_t events = engine_.events.size();
  session_->end();
  prepared[3](true);
  stopped.back()();
  EXPECT_EQ(engine_.events.size(), events);
  EXPECT_EQ(started(), 1);

  // After shutdown likewise.
  beginAndSettle(account);
  session_->play(101);
  session_->shutdown();
  const size_t beforeShutdown = engine_.events.size();
  prepared.back()(false);
  EXPECT_EQ(engine_.events.size(), beforeShutdown);
  EXPECT_EQ(started(), 1);
}

// Each start for a pet replaces the one before it, so just the completion of the newest may
// report.
TEST_F(DesktopSessionTest, ARetriedPreparationSupersedesTheEarlierOne) {
  std::vector<std::function<void(bool)>> prepared;
  session_->onPrepare = [&](int64_t, std::function<void(bool)> done) { prepared.push_back(done); };
  beginAndSettle(signIn());
  session_->play(101);
  // Fails the first preparation, so that there is something to retry.
  prepared.at(0)(false);
  session_->retry(101);
  session_->retry(101);
  // How many preparations two retries cause is left to the reducer. The loop below completes
  // whatever lies between the failed first one and the latest.
  ASSERT_GE(prepared.size(), 2u);
  const size_t latest = prepared.size() - 1;
  for (size_t i = 1; i < latest; ++i) prepared[i](true);
  EXPECT_EQ(engine_.count("prepared"), 0u) << "a superseded preparation reports nothing";
  prepared[latest](true);
  EXPECT_EQ(engine_.count("prepared"), 1u);
}

// Pet 101 is selected at first through the settings. Selecting 102 changes that once; repeating it
// or naming the unknown 4242 leaves the selection as it was, so neither is reported.
TEST_F(DesktopSessionTest, SelectingReportsOnlyAChangedSelection) {
  beginAndSettle(signIn());
  published_.activity.clear();
  session_->select(102);
  session_->select(102);
  session_->select(4242);
  // Every call still goes to the reducer, which alone decides whether the selection changes.
  EXPECT_EQ(engine_.count("select"), 3u);
  ASSERT_EQ(published_.activity.size(), 1u);
  EXPECT_EQ(std::get<desktop_activity::Selected>(published_.activity[0]).id, 102);
}

// Offline, the waiting retry is cancelled and refreshes fail without a request; back online, both
// the pet list and the upload are caught up.
TEST_F(DesktopSessionTest, ReachabilityFromAnotherThreadPausesAndResumesTheServerHalf) {
  beginAndSettle(signIn());
  advance(1s);
  service_->script(kUpdate, Step::reply(500, "{}"));
  session_->edit(engine_bridge::DesktopPreferencePatch{std::nullopt, std::nullopt, 250});
  expectAttemptAfter(kUpdate, 500ms);
  ASSERT_TRUE(runUntil([&] { return engine_.count("sync_failed") == 1; }));

  // Offline while the retry waits: it is cancelled, and the reducer told.
  connectivity_.report(false);
  // The first "sync_failed" came from the 500 reply. This second one has no request id, because no
  // upload was under way when the connection went.
  ASSERT_EQ(engine_.count("sync_failed"), 2u);
  EXPECT_TRUE(engine_.last("sync_failed")->at("request_id").is_null());
  // Long enough for the cancelled retry to have come, and for the pet list to grow older than a
  // minute, so that coming online refreshes it.
  advance(120s);
  EXPECT_EQ(requests(kUpdate).size(), 1u);
  const size_t pets = requests(kPets).size();
  session_->refresh();
  // These flags are set within refresh() itself, as no task is started while offline.
  EXPECT_TRUE(session_->failed());
  EXPECT_TRUE(session_->stale());
  EXPECT_FALSE(session_->loading());
  EXPECT_TRUE(noMoreRequests(kPets, pets));

  // Online: a sync after half a second, and the old list refreshed.
  connectivity_.report(true);
  EXPECT_TRUE(waitForRequests(kPets, pets + 1));
  expectAttemptAfter(kUpdate, 500ms);
  ASSERT_TRUE(runUntil([&] { return engine_.count("synced") == 1; }));
  ASSERT_TRUE(runUntil([&] { return !session_->loading(); }));
  EXPECT_FALSE(session_->failed());

  // Offline with no account session: nothing is sent.
  session_->end();
  const size_t events = engine_.events.size();
  connectivity_.report(false);
  EXPECT_EQ(engine_.events.size(), events);
}

// An account can begin without a connection: the reducer's snapshot is there at once, and both
// loads wait for the first online report.
TEST_F(DesktopSessionTest, ComingOnlineLoadsWhatAnOfflineBeginCouldNot) {
  connectivity_.report(false);
  session_->begin(signIn());
  ASSERT_TRUE(session_->snapshot());
  EXPECT_TRUE(session_->failed());
  EXPECT_FALSE(session_->loading());
  EXPECT_TRUE(noMoreRequests({}, 0));

  connectivity_.report(true);
  // Both loads start without the clock moving; the half-second delay applies to the sync alone.
  EXPECT_TRUE(waitForRequests(kGet, 1));
  EXPECT_TRUE(waitForRequests(kPets, 1));
  ASSERT_TRUE(runUntil([&] { return !session_->loading() && engine_.count("remote") == 1; }));
  EXPECT_FALSE(session_->failed());
  EXPECT_EQ(session_->snapshot()->pets.size(), 3u);
  // The sync comes half a second after coming online.
  const size_t begins = engine_.count("begin_sync");
  // The clock has not moved since the online report, so 499 ms and then 1 ms end exactly half a
  // second after it. The finished settings load must not add a second sync.
  advance(499ms);
  EXPECT_EQ(engine_.count("begin_sync"), begins);
  advance(1ms);
  EXPECT_EQ(engine_.count("begin_sync"), begins + 1);
}

// The reducer also answers before any account begins, with account id 0. Such a state is shown but
// not written, and the folder for state files is not even created.
TEST_F(DesktopSessionTest, AStateWithoutAnAccountIsNeverSaved) {
  session_->select(101);
  session_->play();
  EXPECT_EQ(engine_.kinds(), (std::vector<std::string>{"select", "play"}));
  ASSERT_TRUE(session_->snapshot());
  EXPECT_EQ(session_->snapshot()->account_id, 0);
  EXPECT_FALSE(fs::exists(library_ / "accounts"));
}

TEST_F(DesktopSessionTest, ReachabilityReportsAfterTheSessionIsGoneAreDropped) {
  // The observer outlives the session here and keeps reporting, so its reports must not reach the
  // destroyed object.
  session_.reset();
  connectivity_.report(false);
  connectivity_.report(true);
  EXPECT_TRUE(engine_.events.empty());
}

// The order of the signals is part of the contract. The second end() changes no value and still
// notifies four times, so listeners cannot take a signal as proof of a change.
TEST_F(DesktopSessionTest, FlagsNotifyOnEveryAssignmentInTheirOrder) {
  beginAndSettle(signIn());
  published_.notices.clear();
  session_->end();
  EXPECT_EQ(published_.notices,
            (std::vector<std::string>{"snapshot", "loading", "stale", "failed"}));
  published_.notices.clear();
  session_->end();
  EXPECT_EQ(published_.notices,
            (std::vector<std::string>{"snapshot", "loading", "stale", "failed"}));
}

// Effects the real reducer never returns together: an engine of the test's
// own answers each call with the next scripted effects over a fixed state
// of account 7, so that the order and the reading of the effects show.
class ScriptedEngine final : public engine_bridge::DesktopApplicationEngine {
 public:
  engine_bridge::DesktopReduction apply(const std::optional<std::string>&, uint64_t,
                                        const Dictionary&) override {
    engine_bridge::DesktopReduction reduction;
    // The round is the number of the call, so the saved file tells which reducer call it came
    // from.
    reduction.data = R"({"account_id":7,"can_play_selected":false,"companions":[],)"
                     R"("generation":0,"pets":[],"playable_ids":[],"round":)" +
                     std::to_string(++calls) + "}";
    reduction.snapshot = platform::json::decodeText<engine_bridge::DesktopSnapshot>(reduction.data);
    // Uses up one entry per call, the oldest first. Once they run out, further calls return no
    // effects.
    reduction.effects = effects.empty() ? Dictionary() : effects.front();
    if (!effects.empty()) effects.erase(effects.begin());
    return reduction;
  }
  std::vector<Dictionary> effects;
  int calls = 0;
};

// Turns each callback into a line of text in one list, so a single comparison checks both which
// effects ran and in what order. It needs no begin(), because the scripted state already names
// account 7.
class DesktopSessionEffectsTest : public ::testing::Test {
 protected:
  DesktopSessionEffectsTest() {
    session.onStopPet = [this](int64_t pet, std::function<void()>) {
      // Reads the state file while the effect is being carried out, which shows whether the save
      // came first. The completion is not called, so no "stopped" event follows.
      calls.push_back("stop pet " + std::to_string(pet) + ", saved " + savedRound());
    };
    session.onStop = [this] { calls.push_back("stop all"); };
    session.onRestore = [this](const engine_bridge::DesktopPreferencePatch& patch) {
      calls.push_back("restore " + patch.encode().dump());
    };
    session.onPrepare = [this](int64_t pet, std::function<void(bool)> done) {
      calls.push_back("prepare " + std::to_string(pet));
      prepared.push_back(std::move(done));
    };
    session.onActivity = [this](const DesktopActivity& activity) {
      // Start is left out of the list, since the "prepare" line already marks that moment.
      if (std::holds_alternative<desktop_activity::Started>(activity)) calls.push_back("started");
    };
  }
  ~DesktopSessionEffectsTest() override { fs::remove_all(library); }

  std::string savedRound() const {
    const auto saved = store.load(7);
    return saved ? Json::parse(*saved)["round"].dump() : "nothing";
  }

  // The process id keeps test processes that run at the same time out of each other's files.
  const fs::path library =
      fs::temp_directory_path() / ("desktop-effects-" + std::to_string(::getpid()));
  ScriptedEngine engine;
  account::fixture::HeldCredentials credentials;
  account::URLSessionTransport transport{QSslConfiguration::defaultConfiguration()};
  // No origin: a request would fail at once; none is made here.
  account::APIClient client{std::nullopt, transport, credentials,
                            account::fixture::fixedContext(account::fixture::signedInContext()),
                            [](auto&, auto&) {}};
  FileDesktopStateStore store{library};
  ThreadConnectivity connectivity;
  // No clocks are passed, so the system's are used; these tests check no duration or delay.
  DesktopAppSession session{engine, client, store, connectivity, Json::array(), true};
  std::vector<std::string> calls;
  std::vector<std::function<void(bool)>> prepared;
};

// One reducer answer carries all the effects. The pets stop first, then playback, then the
// settings are restored and the new pet starts, and the file already holds round 1 at the first of
// them.
TEST_F(DesktopSessionEffectsTest, EffectsRunAfterTheSaveInTheirFixedOrder) {
  // The text "x" among the pet ids is passed over while 7 and 8 are still stopped.
  // "capacity_reached" has no callback and leaves no trace in the list.
  engine.effects = {{{"start_pet", 9},
                     {"restore", {{"size_points", 300}}},
                     {"capacity_reached", true},
                     {"stop_playback", true},
                     {"stop_pets", {7, "x", 8}}}};
  session.play();
  EXPECT_EQ(calls,
            (std::vector<std::string>{"stop pet 7, saved 1", "stop pet 8, saved 1", "stop all",
                                      R"(restore {"size_points":300})", "prepare 9"}));
}

// Two answers give each effect a value it cannot use, and none may reach a callback. The false for
// "stop_playback" has the right type but asks for nothing.
TEST_F(DesktopSessionEffectsTest, EffectsOfAnotherTypeAreSkipped) {
  engine.effects = {{{"stop_pets", nullptr},
                     {"stop_playback", "yes"},
                     {"restore", {{"size_points", "big"}}},
                     {"start_pet", nullptr}},
                    {{"stop_pets", {{{"id", 1}}}},
                     {"stop_playback", false},
                     {"restore", Json::array()},
                     {"start_pet", "9"}}};
  session.play();
  session.play();
  EXPECT_TRUE(calls.empty());
  // An effect that cannot be read does not make the reducer call count as failed.
  EXPECT_FALSE(session.failed());
}

// "stop_playback" names no pet, yet it must drop the preparations of both. Their later completions
// then neither report nor reach the engine, which stays at three calls.
TEST_F(DesktopSessionEffectsTest, StoppingPlaybackForgetsEveryPreparation) {
  engine.effects = {{{"start_pet", 9}}, {{"start_pet", 10}}, {{"stop_playback", true}}};
  session.play(9);
  session.play(10);
  session.stop();
  for (const auto& done : prepared) done(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"prepare 9", "prepare 10", "stop all"}));
  EXPECT_EQ(engine.calls, 3) << "no prepared event";
}

}  // namespace
}  // namespace session
