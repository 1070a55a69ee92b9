// The resource repository: how the application keeps a pet's content in
// the engine's content library. It registers the pet's grant, opens a
// stage, places each ready clip in it (letting the library reuse files it
// already holds, downloading the rest), installs the catalog and releases
// the stages it opened. It owns no storage: every step is a library
// command through the shared ContentLibrary, plus downloads through
// the downloader into the stage folder the library hands out.
//
// Library holds: every catalog id that "cached", "restore_stage" or
// "install" answers carries one hold. The repository releases a stage's
// base itself (finish, and begin when it fails after restoring); the ids
// returned by cached() and install() are the receiver's to unpin once.
// cached() also releases the hold of an answer it cannot hand out.
//
// Errors: APIError invalidResponse or responseTooLarge, without status or
// business code, for a reply, resource or manifest that breaks a rule; the
// bridge's errors (DesktopError "Content library operation failed" for an
// engine failure, StorageRefusal for a volume without room for the stage's
// next clip or install), the downloader's, the JSON reader's and the file
// system's unchanged, except a write in the stage that the volume refused
// (read-only, full, over quota), which fails with its StorageRefusal;
// CancellationError for the caller's token.
//
// Threads: the GUI thread. Every command and download is an await, during
// which other operations may run; the set of unusable stages is touched
// only on the GUI thread. File-system work runs on the utility pool. The
// library, the downloader and the file system must outlive the repository.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "content/companion_resource_manifest.h"
#include "content/companion_resource_provider.h"
#include "content/file_downloader.h"
#include "content/staging_file_system.h"
#include "engine-bridge/content_library.h"

namespace content {

class CompanionResourceRepository final : public CompanionResourceProvider {
 public:
  using FileRecord = resource_repository::FileRecord;
  using InstalledClip = resource_repository::InstalledClip;
  using RemoteGrant = resource_repository::RemoteGrant;

  // Longer clip manifests are refused.
  static constexpr size_t kMaxManifestBytes = 65536;

  CompanionResourceRepository(engine_bridge::ContentLibrary& library, FileDownloader& downloader,
                              StagingFileSystem& files = realStagingFileSystem());

  // The text when it is a resource address the repository fetches from: a
  // URL whose scheme is written exactly "https" and that has a host.
  static std::optional<std::string> url(const std::optional<std::string>& text);

  // Opens the library on first use; later calls return the same token.
  QCoro::Task<std::shared_ptr<engine_bridge::LibraryToken>> libraryToken() override;
  // Closes the downloader, then the library.
  QCoro::Task<void> close() override;
  // The pet's installed content, pinned for the caller; none when the
  // library holds nothing usable for it.
  QCoro::Task<std::optional<Cached>> cached(int64_t account, int64_t character,
                                            std::string environment) override;
  // Registers the grant and opens a fresh stage holding the clips the
  // library carries over from the pet's installed catalog of the same
  // revision.
  QCoro::Task<Installation> begin(int64_t account, RemoteCompanionCatalog catalog) override;
  // The installation with the ready resource's clip placed in the stage;
  // unchanged when that variant is staged already. After a failure the
  // installation passed in still describes the stage, unless the stage
  // became unusable.
  QCoro::Task<Installation> receive(RemoteCompanionResource resource, Installation installation,
                                    platform::async::CancellationToken token) override;
  // Installs every staged clip, starting in the first loop clip of
  // `initialVideo`; returns the installed catalog, pinned for the caller.
  QCoro::Task<std::string> install(Installation installation, std::string initialVideo) override;
  // Releases the stage and its base, ends its unusable state.
  QCoro::Task<void> finish(Installation installation) override;
  QCoro::Task<void> unpin(std::string catalog) override;
  // Fetches the manifest of each ready resource; a resource that is not
  // ready, or whose manifest cannot be fetched or read (the clip would
  // fail), counts nothing.
  QCoro::Task<uint64_t> neededBytes(std::vector<RemoteCompanionResource> resources,
                                    platform::async::CancellationToken token) override;
  QCoro::Task<void> forgetCharacter(int64_t character, int64_t account) override;
  QCoro::Task<void> forget(int64_t account) override;

 private:
  // A clip's manifest as fetched and the files it names.
  struct ClipManifest {
    std::string text;
    CompanionResourceManifest parsed;
    std::vector<CompanionResourceManifest::Download> downloads;
  };
  // Throws what the downloader throws, APIError responseTooLarge for a
  // manifest over the limit, the reader's and downloads()' errors.
  QCoro::Task<ClipManifest> fetchManifest(std::string manifestURL, std::string videoURL,
                                          std::string posterURL,
                                          platform::async::CancellationToken token);
  QCoro::Task<void> sendIgnoringFailure(platform::json::Dictionary command);
  QCoro::Task<void> releaseStage(std::string stage);
  // Makes the clip folder, writes the manifest and places every file.
  QCoro::Task<void> place(const Installation& installation, const InstalledClip& clip,
                          const std::string& manifest, const std::vector<std::string>& urls,
                          const platform::async::CancellationToken& token);
  // Removes a failed receive's clip folder and restores the reservation, or
  // marks the stage unusable when the folder stays.
  QCoro::Task<void> cleanUp(const Installation& installation, const std::string& clipFolder);

  engine_bridge::ContentLibrary& library_;
  FileDownloader& downloader_;
  StagingFileSystem& files_;
  // Stages whose clip folder could not be cleaned up, until finish.
  std::set<std::string> unusableStages_;
};

}  // namespace content
