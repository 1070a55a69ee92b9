// The offline seed the build puts in the resource folder is real content: a
// runtime opened on it through the engine's C interface installs it and
// reports it loaded under the digest of its catalog, and every clip's video
// decodes to the frames its manifest states, in the packed size it states.
#include <gtest/gtest.h>
#include "build_paths.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "kelbo.h"
#include "platform/json/decoding.h"

namespace startup {
namespace {

namespace fs = std::filesystem;
using platform::json::Json;

// Bounds the nesting in each parse here, of the seed's files and the runtime's messages alike.
constexpr size_t kMaxDepth = 160;

const fs::path kSeed = fs::path(KELBO_RESOURCE_DIR) / "OfflineSeed";

// Binary mode keeps the bytes as stored, which matters because the first test hashes them. A file
// that cannot be opened yields an empty string instead of an error.
std::string readSeedFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Signalled by the runtime thread after each queued message.
struct Waker {
  std::mutex mutex;
  std::condition_variable changed;
  unsigned long wakes = 0;

  // `data` is the Waker given to kelbo_open. The count changes under the mutex, so a waiter cannot
  // test it, miss the change and then fall asleep.
  static void wake(void* data) {
    auto* waker = static_cast<Waker*>(data);
    std::lock_guard lock(waker->mutex);
    ++waker->wakes;
    waker->changed.notify_all();
  }
};

// The next message of the runtime, waiting up to a minute for it.
std::optional<Json> nextMessage(KelboRuntime* runtime, Waker& waker) {
  // Fixed once, so wakes that bring no message do not extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    unsigned long seen;
    {
      // The count is taken before the queue is asked. If a message arrives just after kelbo_next
      // found nothing, wakes has gone from, say, 0 to 1 while seen is still 0, so the wait below
      // returns at once and the loop asks again. Taken afterwards, that wake would count as seen
      // and the wait could last until the deadline.
      std::lock_guard lock(waker.mutex);
      seen = waker.wakes;
    }
    const KelboBytes bytes = kelbo_next(runtime);
    if (bytes.ptr != nullptr) {
      // Copied first, because the bytes are given back before the parse reads the text.
      const std::string text(reinterpret_cast<const char*>(bytes.ptr), bytes.len);
      kelbo_bytes_free(bytes.ptr, bytes.len);
      return platform::json::parse(text, kMaxDepth);
    }
    std::unique_lock lock(waker.mutex);
    if (!waker.changed.wait_until(lock, deadline, [&] { return waker.wakes != seen; })) {
      return std::nullopt;
    }
  }
}

// All zeros when the file cannot be opened or its decoder set up; otherwise the size is that of
// the last frame decoded.
struct Decoded {
  int frames = 0;
  int width = 0;
  int height = 0;
};

// Decodes every frame of the file's video stream.
Decoded decodeVideo(const fs::path& file) {
  Decoded decoded;
  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, file.c_str(), nullptr, nullptr) != 0) return decoded;
  // FFmpeg's closing functions take the address of the pointer, so each owner here holds the
  // address of a local, which has to be declared before its owner to outlive it.
  const std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> format(&opened,
                                                                              avformat_close_input);
  if (avformat_find_stream_info(opened, nullptr) < 0) return decoded;
  const AVCodec* codec = nullptr;
  const int stream = av_find_best_stream(opened, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (stream < 0) return decoded;

  AVCodecContext* allocated = avcodec_alloc_context3(codec);
  const std::unique_ptr<AVCodecContext*, void (*)(AVCodecContext**)> context(&allocated,
                                                                             avcodec_free_context);
  avcodec_parameters_to_context(allocated, opened->streams[stream]->codecpar);
  if (avcodec_open2(allocated, codec, nullptr) != 0) return decoded;

  AVPacket* packet = av_packet_alloc();
  const std::unique_ptr<AVPacket*, void (*)(AVPacket**)> packetOwner(&packet, av_packet_free);
  AVFrame* frame = av_frame_alloc();
  const std::unique_ptr<AVFrame*, void (*)(AVFrame**)> frameOwner(&frame, av_frame_free);
  // One packet may give no frame or several, so this takes frames until the decoder wants more
  // input or has ended.
  const auto receive = [&] {
    while (avcodec_receive_frame(allocated, frame) == 0) {
      ++decoded.frames;
      decoded.width = frame->width;
      decoded.height = frame->height;
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(opened, packet) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(allocated, packet) == 0) receive();
    av_packet_unref(packet);
  }
  // A null packet starts draining: frames the decoder held back for reordering come out now, and
  // without this the count could fall short.
  avcodec_send_packet(allocated, nullptr);
  receive();
  return decoded;
}

TEST(OfflineSeed, LoadsInARuntimeUnderTheDigestOfItsCatalog) {
  const std::string catalogBytes = readSeedFile(kSeed / "catalog.json");
  ASSERT_FALSE(catalogBytes.empty());
  // Taken over the stored bytes, not over a parsed and rewritten catalog, whose white space or key
  // order could differ.
  const std::string catalogId =
      QCryptographicHash::hash(QByteArrayView(catalogBytes), QCryptographicHash::Sha256)
          .toHex()
          .toStdString();
  const Json catalog = platform::json::parse(catalogBytes, kMaxDepth);

  const QTemporaryDir library;
  const Json options = {{"root", library.path().toStdString() + "/library"},
                        {"catalog", (kSeed / "catalog.json").string()},
                        {"assets", (kSeed / "assets").string()},
                        {"generation", 1}};
  const std::string optionsText = options.dump();
  Waker waker;
  KelboRuntime* runtime = kelbo_open(reinterpret_cast<const uint8_t*>(optionsText.data()),
                                     optionsText.size(), &Waker::wake, &waker);
  ASSERT_NE(runtime, nullptr);
  const std::optional<Json> first = nextMessage(runtime, waker);
  // Ended before the assertions, since a failed ASSERT returns from the test and would leave the
  // runtime with a pointer to a Waker that is gone.
  kelbo_destroy(runtime);

  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->value("type", ""), "loaded") << first->dump();
  EXPECT_EQ(first->value("catalog", ""), catalogId);
  const Json& snapshot = first->at("snapshot");
  EXPECT_EQ(snapshot.value("id", ""), catalogId);
  // Fatal on a mismatch, because the loop indexes both arrays with the same i.
  ASSERT_EQ(snapshot.at("clips").size(), catalog.at("clips").size());
  for (size_t i = 0; i < catalog.at("clips").size(); ++i) {
    EXPECT_EQ(snapshot["clips"][i].value("videoId", ""), catalog["clips"][i].value("videoId", ""));
  }
}

TEST(OfflineSeed, EveryClipDecodesToTheFramesItsManifestStates) {
  const Json catalog = platform::json::parse(readSeedFile(kSeed / "catalog.json"), kMaxDepth);
  // With an empty catalog the loop would pass without decoding anything.
  ASSERT_GE(catalog.at("clips").size(), 2u);
  for (const Json& clip : catalog.at("clips")) {
    const fs::path manifestPath = kSeed / "assets" / clip.at("manifest").get<std::string>();
    const Json manifest = platform::json::parse(readSeedFile(manifestPath), kMaxDepth);
    // Logical file names are relative to the manifest's folder.
    const fs::path video = manifestPath.parent_path() / manifest.at("video").get<std::string>();
    const Decoded decoded = decodeVideo(video);
    const std::string name = clip.value("videoId", "");
    EXPECT_EQ(decoded.frames, manifest.at("timing").at("frameCount").get<int>()) << name;
    EXPECT_EQ(decoded.width, manifest.at("encoded").at("width").get<int>()) << name;
    EXPECT_EQ(decoded.height, manifest.at("encoded").at("height").get<int>()) << name;
  }
}

}  // namespace
}  // namespace startup
