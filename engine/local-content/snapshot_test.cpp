/*
 * Installs the seed catalog into a temporary library and checks the snapshots read back from it,
 * both as values and as JSON text. The failure tests change the catalog file or the clip rows
 * behind the library's back and expect a particular error message. Installing with false as the
 * last argument leaves a catalog inactive, so it can be reached through snapshot_for but not
 * through snapshot.
 */
#include "local-content/snapshot.h"

#include <gtest/gtest.h>

#include <functional>

#include "local-content/install_test_fixture.h"

namespace local_content {
namespace {

using namespace local_content::testing;
using model::testing::edited;

// Returns the keys in the order the parser lists them, so callers can check order as well as
// presence. The text is read at kStoredDepth because a snapshot nests manifests deeper than a
// manifest file does.
std::vector<std::string> top_level_keys(const std::string& json) {
  support::json::Result<support::json::Value> value =
      support::json::parse(json, model::kStoredDepth);
  EXPECT_TRUE(value.ok());
  std::vector<std::string> keys;
  for (const auto& [key, member] : value->members()) keys.push_back(key);
  return keys;
}

TEST(Snapshot, ActiveCatalogAsInstalled) {
  TempDir dir;
  Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path());
  Result<model::Snapshot> snapshot = library.snapshot();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();

  // The expected values come from parsing the seed bytes directly, independently of what the
  // library stored.
  Result<model::Catalog> catalog = model::parse_catalog(seed_bytes());
  ASSERT_TRUE(catalog.ok());
  EXPECT_EQ(snapshot->home_audio_policy, catalog->home_audio_policy);
  EXPECT_EQ(snapshot->source, "home-sit");
  EXPECT_EQ(snapshot->id, files::digest(seed_bytes()));
  EXPECT_EQ(snapshot->revision, "7");
  EXPECT_EQ(snapshot->initial_pose, "sit");
  EXPECT_EQ(snapshot->routes, catalog->test_routes);
  ASSERT_EQ(snapshot->clips.size(), 3u);
  // Each descriptor is rebuilt from the clip and its manifest file. Comparing by position also
  // checks that the clip rows come back in catalog order.
  for (size_t i = 0; i < 3; ++i) {
    const model::Clip& clip = catalog->clips[i];
    Result<model::Descriptor> built =
        model::descriptor(clip, read_bytes(fs::path(seed_assets_path()) / clip.manifest));
    ASSERT_TRUE(built.ok());
    EXPECT_EQ(snapshot->clips[i], *built);
  }

  const std::string json = model::write_snapshot(*snapshot);
  EXPECT_EQ(top_level_keys(json),
            (std::vector<std::string>{"homeAudioPolicy", "source", "id", "revision", "initialPose",
                                      "clips", "routes"}));
  EXPECT_TRUE(json.starts_with(R"({"homeAudioPolicy":{"min_loops":1,"cooldown_clips":2,)"));
  EXPECT_TRUE(json.ends_with(
      R"("routes":[{"id":"stand-up","startPose":"sit","videoIds":["sit-idle","sit-stand"],"repeat":false}]})"));
}

TEST(Snapshot, RevisionAndOptionalManifestParts) {
  TempDir dir;
  Library library = open_library(dir.path());
  // Editing a key to nullopt removes it, so this catalog has neither an audio policy nor test
  // routes.
  std::string manifest = edited(seed_bytes(), {"homeAudioPolicy"}, std::nullopt);
  manifest = edited(manifest, {"testRoutes"}, std::nullopt);
  Result<std::string> id = library.install(manifest, seed_assets_path(), false);
  ASSERT_TRUE(id.ok());

  Result<model::Snapshot> as_installed = library.snapshot_for(*id, "");
  ASSERT_TRUE(as_installed.ok());
  EXPECT_EQ(as_installed->revision, "7");
  const std::string json = model::write_snapshot(*as_installed);
  EXPECT_TRUE(json.starts_with(R"({"homeAudioPolicy":null,"source":"home-sit",)"));
  EXPECT_TRUE(json.ends_with(R"(,"routes":[]})"));

  // The revision passed in wins over the "7" in the catalog file, while the id still selects the
  // same catalog.
  Result<model::Snapshot> renamed = library.snapshot_for(*id, "9");
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(renamed->revision, "9");
}

// Every case starts from a good library and spoils one thing, so the message shows which check of
// snapshot_for stopped it.
TEST(Snapshot, RefusesWhatTheIndexAndTheCatalogFileDoNotAgreeOn) {
  const std::string seed = seed_bytes();
  const std::string id = files::digest(seed);
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  struct Case {
    const char* name;
    std::string id;
    std::function<void(const fs::path& file, Db& db)> spoil;
    std::string expected;
  };
  const auto nothing = [](const fs::path&, Db&) {};
  // The cases follow the order of the checks: id form, file, digest, then rows. The altered file
  // gains just a trailing space, which is still valid JSON, so only the digest can reveal it.
  const Case cases[] = {
      {"upper case", upper, nothing, "Invalid SHA-256"},
      {"63 digits", id.substr(1), nothing, "Invalid SHA-256"},
      {"file gone", id, [](const fs::path& file, Db&) { fs::remove(file); },
       "No such file or directory (os error 2)"},
      {"file altered", id, [](const fs::path& file, Db&) { write_bytes(file, seed_bytes() + " "); },
       "Catalog digest mismatch"},
      {"row missing", id,
       [&](const fs::path&, Db& db) { db.exec("DELETE FROM clips WHERE ordinal=1"); },
       "Incomplete catalog index"},
      {"row in excess", id,
       [&](const fs::path&, Db& db) {
         // Copies the first clip under a changed asset name, because catalog and asset form the
         // primary key. Ordinal 3 puts it after the seed's clips 0 to 2, giving 4 rows against 3.
         db.exec(
             "INSERT INTO clips SELECT catalog,asset||'x',video,pose,kind,descriptor,3 FROM "
             "clips WHERE ordinal=0");
       },
       "Incomplete catalog index"},
      {"row unreadable", id,
       [&](const fs::path&, Db& db) {
         // The 1 is the twelfth character of {"assetId":1}, hence column 12 in the message. The
         // row count is still right, so the failure comes from parsing the descriptor.
         db.exec("UPDATE clips SET descriptor='{\"assetId\":1}' WHERE ordinal=2");
       },
       "invalid type: integer `1`, expected a string at line 1 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Library library = open_library(dir.path(), seed_catalog_path(), seed_assets_path());
    Db db(index_path(dir.path()));
    // The path uses the real id even where the case asks for a malformed one, so in those cases
    // the proper file is present and the id alone is refused.
    c.spoil(dir.path() / "library" / "catalogs" / (id + ".json"), db);
    Result<model::Snapshot> snapshot = library.snapshot_for(c.id, "");
    ASSERT_FALSE(snapshot.ok());
    EXPECT_EQ(snapshot.error().message(), c.expected);
  }
}

// The catalog is installed but not activated, so the query for an active one finds no row.
TEST(Snapshot, NeedsAnActiveCatalog) {
  TempDir dir;
  Library library = open_library(dir.path());
  ASSERT_TRUE(library.install(seed_bytes(), seed_assets_path(), false).ok());
  Result<model::Snapshot> snapshot = library.snapshot();
  ASSERT_FALSE(snapshot.ok());
  EXPECT_EQ(snapshot.error().message(), "Query returned no rows");
}

// A manifest nested as deep as the reader accepts sits deeper inside the
// stored descriptor; it must still come back.
TEST(Snapshot, ReadsBackAManifestNestedToTheReadersLimit) {
  // For example, nested(2) gives "[[]]", an array two levels deep.
  const auto nested = [](size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  TempDir dir;
  const fs::path assets = copy_seed_assets(dir.path());
  // The manifest object is the first level, so 127 more reach the limit.
  const std::string deepest = with_manifest_edit(assets, seed_bytes(), 0, {"deep"}, nested(127));
  Library library = open_library(dir.path() / "root");
  Result<std::string> id = library.install(deepest, assets, true);
  ASSERT_TRUE(id.ok()) << id.error().message();
  Result<model::Snapshot> snapshot = library.snapshot();
  ASSERT_TRUE(snapshot.ok()) << snapshot.error().message();
  // Finding all 127 levels in the written text shows that the nested value came through storing,
  // reading and writing whole.
  EXPECT_EQ(model::write_snapshot(*snapshot).find(nested(127)) != std::string::npos, true);

  // One level more makes 129 with the manifest object, which installation must already refuse, so
  // such a descriptor is not left to fail when a snapshot is read.
  const std::string too_deep = with_manifest_edit(assets, seed_bytes(), 0, {"deep"}, nested(128));
  Result<std::string> refused = library.install(too_deep, assets, true);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message().starts_with("recursion limit exceeded"));
}

}  // namespace
}  // namespace local_content
