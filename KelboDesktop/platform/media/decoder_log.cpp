#include "platform/media/decoder_log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace platform::media {
namespace {

struct Registry {
  std::mutex mutex;
  DecoderLogSink sink;
  std::unordered_set<const DecoderLogSource*> live;
  // Messages passed on so far, per subject and file or per component.
  std::unordered_map<std::string, int> passed;
};

// Never destroyed: a decoder thread may still log while the process exits.
Registry& registry() {
  static auto* instance = new Registry;
  return *instance;
}

// The source this thread reads, if any.
thread_local const DecoderLogSource* reading = nullptr;

// The source a context's opaque pointer claims, for the demuxer's and the
// decoders' contexts, or those that name one of them as their parent.
const void* claimedSource(void* context) {
  for (int depth = 0; context != nullptr && depth < 4; ++depth) {
    const AVClass* type = *static_cast<const AVClass* const*>(context);
    if (type == nullptr) return nullptr;
    if (type == avformat_get_class()) return static_cast<const AVFormatContext*>(context)->opaque;
    if (type == avcodec_get_class()) return static_cast<const AVCodecContext*>(context)->opaque;
    if (type->parent_log_context_offset == 0) return nullptr;
    context =
        *reinterpret_cast<void**>(static_cast<char*>(context) + type->parent_log_context_offset);
  }
  return nullptr;
}

std::string componentOf(void* context) {
  const AVClass* type = context != nullptr ? *static_cast<const AVClass* const*>(context) : nullptr;
  return type != nullptr && type->item_name != nullptr ? type->item_name(context) : "ffmpeg";
}

void deliver(void* context, std::string text) {
  const void* claimed = claimedSource(context);
  const std::string component = componentOf(context);
  Registry& log = registry();
  DecoderMessage message;
  DecoderLogSink sink;
  {
    std::lock_guard lock(log.mutex);
    if (!log.sink) return;
    auto found = log.live.find(static_cast<const DecoderLogSource*>(claimed));
    if (found == log.live.end()) found = log.live.find(reading);
    if (found != log.live.end()) {
      message.subject = (*found)->subject();
      message.file = (*found)->file();
    }
    const std::string key =
        found != log.live.end() ? message.subject + '\n' + message.file : '[' + component + ']';
    int& passed = log.passed[key];
    if (passed > kDecoderMessagesPerFile) return;
    ++passed;
    message.text = passed > kDecoderMessagesPerFile
                       ? "[" + component + "] further messages left out"
                       : "[" + component + "] " + std::move(text);
    sink = log.sink;
  }
  sink(message);
}

// FFmpeg writes a line in one call or several: the part before its line
// break waits for the rest, per thread, up to a line's worth.
void take(void* context, int level, const char* format, va_list arguments) {
  if (level > av_log_get_level() || level > AV_LOG_WARNING) return;
  constexpr size_t kLongestLine = 4096;
  thread_local std::string pending;
  char part[1024];
  std::vsnprintf(part, sizeof part, format, arguments);
  pending += part;
  if (pending.size() < kLongestLine && (pending.empty() || pending.back() != '\n')) return;
  while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
  std::string line = std::move(pending);
  pending.clear();
  if (!line.empty()) deliver(context, std::move(line));
}

}  // namespace

void routeDecoderLog(DecoderLogSink sink) {
  {
    std::lock_guard lock(registry().mutex);
    registry().sink = std::move(sink);
  }
  av_log_set_callback(&take);
}

DecoderLogSource::DecoderLogSource(std::string subject, std::string file)
    : subject_(std::move(subject)), file_(std::move(file)) {
  std::lock_guard lock(registry().mutex);
  registry().live.insert(this);
}

DecoderLogSource::~DecoderLogSource() {
  std::lock_guard lock(registry().mutex);
  registry().live.erase(this);
}

DecoderLogSource::Reading::Reading(const DecoderLogSource& source)
    : previous_(std::exchange(reading, &source)) {}

DecoderLogSource::Reading::~Reading() { reading = previous_; }

void DecoderLogSource::attach(AVFormatContext& context) const {
  context.opaque = const_cast<DecoderLogSource*>(this);
}

void DecoderLogSource::attach(AVCodecContext& context) const {
  context.opaque = const_cast<DecoderLogSource*>(this);
}

}  // namespace platform::media
