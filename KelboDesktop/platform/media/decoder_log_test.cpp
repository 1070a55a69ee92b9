#include "platform/media/decoder_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/media/audio_output.h"
#include "platform/media/ffmpeg_input.h"
#include "platform/media/media_test_support.h"

namespace platform::media {
namespace {

using testing::MediaScratch;

// FFmpeg's messages routed here, at warning and worse, while it lives.
class RoutedMessages {
 public:
  RoutedMessages() {
    av_log_set_level(AV_LOG_WARNING);
    routeDecoderLog([this](const DecoderMessage& message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
    });
  }
  ~RoutedMessages() {
    routeDecoderLog({});
    av_log_set_callback(av_log_default_callback);
    av_log_set_level(AV_LOG_FATAL);
  }

  std::vector<DecoderMessage> taken() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<DecoderMessage> messages_;
};

CodecPtr decoderContext(AVCodecID id) {
  return CodecPtr(avcodec_alloc_context3(avcodec_find_decoder(id)));
}

// A context's opaque pointer names a file only when it is a live source's:
// another user of FFmpeg may have set it, or the source may be gone. Each
// case uses a decoder of its own, as messages no file owns are counted per
// component.
TEST(DecoderLog, AMessageNamesTheFileOfTheLiveSourceItsContextIsTiedTo) {
  const RoutedMessages routed;
  int foreign = 0;
  using Tie = std::function<void(AVCodecContext&, std::optional<DecoderLogSource>&)>;
  struct Case {
    const char* name;
    AVCodecID codec;
    Tie tie;
    const char* subject;
    const char* file;
  };
  const Case cases[] = {
      {"tied", AV_CODEC_ID_H264,
       [](AVCodecContext& context, std::optional<DecoderLogSource>& source) {
         source.emplace("101", "/clips/tied.mp4");
         source->attach(context);
       },
       "101", "/clips/tied.mp4"},
      {"opaque someone else's", AV_CODEC_ID_MPEG4,
       [&](AVCodecContext& context, std::optional<DecoderLogSource>&) {
         context.opaque = &foreign;
       },
       "", ""},
      {"source gone", AV_CODEC_ID_MJPEG,
       [](AVCodecContext& context, std::optional<DecoderLogSource>& source) {
         source.emplace("101", "/clips/gone.mp4");
         source->attach(context);
         source.reset();
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = routed.taken().size();
    const CodecPtr context = decoderContext(c.codec);
    ASSERT_NE(context, nullptr);
    std::optional<DecoderLogSource> source;
    c.tie(*context, source);
    av_log(context.get(), AV_LOG_ERROR, "broken ");
    av_log(context.get(), AV_LOG_ERROR, "slice %d\n", 7);
    av_log(context.get(), AV_LOG_INFO, "chatter\n");
    const std::vector<DecoderMessage> messages = routed.taken();
    ASSERT_EQ(messages.size(), before + 1);
    const DecoderMessage& message = messages.back();
    EXPECT_EQ(message.text, "[" + std::string(context->codec->name) + "] broken slice 7");
    EXPECT_EQ(message.subject, c.subject);
    EXPECT_EQ(message.file, c.file);
  }
}

// However much a file makes FFmpeg say, from however many threads, a few
// lines reach the log and one says the rest were left out.
TEST(DecoderLog, AFileGetsAFewMessagesFromAnyThread) {
  const RoutedMessages routed;
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int round = 0; round < 20; ++round) {
        const DecoderLogSource source("pet" + std::to_string(t), "/clips/busy.mp4");
        const CodecPtr context = decoderContext(AV_CODEC_ID_H264);
        source.attach(*context);
        for (int line = 0; line < 10; ++line) av_log(context.get(), AV_LOG_ERROR, "bad\n");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<DecoderMessage> messages = routed.taken();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<std::string> texts;
    for (const DecoderMessage& message : messages) {
      if (message.subject == "pet" + std::to_string(t)) texts.push_back(message.text);
    }
    const std::string h264 = "[" + std::string(avcodec_find_decoder(AV_CODEC_ID_H264)->name) + "] ";
    EXPECT_EQ(texts, (std::vector<std::string>{h264 + "bad", h264 + "bad", h264 + "bad",
                                               h264 + "further messages left out"}));
  }
}

// A damaged clip played for a pet: FFmpeg's words about it name the pet and
// the file, a few of them, and none reach standard error.
TEST(DecoderLog, ADamagedClipIsNamedInAFewLinesAndNotOnStandardError) {
  const MediaScratch scratch;
  const std::string good = scratch.clip("good.mp4", 48, 64);
  const std::string damaged[] = {scratch.damaged("noise.mp4", good, 900, 3),
                                 scratch.truncated("cut.mp4", good, 0.6)};
  const RoutedMessages routed;
  for (const std::string& path : damaged) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    ManualHostClock clock;
    QueuePlayer player(std::make_shared<CaptureAudioOutput>(), clock);
    PlayerItem::Options options;
    options.logSubject = "101";
    auto item = std::make_shared<PlayerItem>(testing::pictureOnly(path), options);
    player.insert(item);
    testing::playUntil(
        player, clock, 1.0 / 24, [&] { return player.currentItem() == nullptr; }, 500);
    player.removeAllItems();
    item.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::vector<DecoderMessage> about;
    for (const DecoderMessage& message : routed.taken()) {
      EXPECT_EQ(message.subject, "101") << message.text;
      EXPECT_NE(message.file, "");
      if (message.file == path) about.push_back(message);
    }
    EXPECT_GE(about.size(), 1u) << "the damage made FFmpeg say something";
    EXPECT_LE(about.size(), static_cast<size_t>(kDecoderMessagesPerFile + 1));
  }
}

}  // namespace
}  // namespace platform::media
