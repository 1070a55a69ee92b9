// FFmpeg's own messages, routed to the program's log instead of standard
// error. FFmpeg's log callback is process-wide and called on the threads
// that read and decode; a message names the file it is about, and whom the
// file is read for, when it comes from the demuxer or a decoder of an input
// tied to a DecoderLogSource, or on a thread that reads such an input. A
// context's opaque pointer is taken for a source only when it is one that
// lives: another user of FFmpeg in the process may set it too. At most kDecoderMessagesPerFile
// messages are passed on per reader and file (per component for a message no file owns), and one
// more says the rest are left out. Any thread.
#pragma once

#include <functional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace platform::media {

struct DecoderMessage {
  // Whom the file is read for ("" when nobody said) and the file; both empty
  // for a message no file's context owns.
  std::string subject;
  std::string file;
  // The component that wrote it and its text: "[h264] error while decoding".
  std::string text;
};

using DecoderLogSink = std::function<void(const DecoderMessage&)>;

inline constexpr int kDecoderMessagesPerFile = 3;

// From now on FFmpeg's messages at warning or worse, as far as
// av_log_get_level() lets them through, go to `sink`; an empty sink drops
// them.
void routeDecoderLog(DecoderLogSink sink);

// Ties the contexts of one input to its file while it lives.
class DecoderLogSource {
 public:
  DecoderLogSource(std::string subject, std::string file);
  ~DecoderLogSource();
  DecoderLogSource(const DecoderLogSource&) = delete;
  DecoderLogSource& operator=(const DecoderLogSource&) = delete;

  // The context's messages name this source's file; a decoder's copies for
  // its threads inherit it.
  void attach(AVFormatContext& context) const;
  void attach(AVCodecContext& context) const;

  // While it lives, this thread's messages that no context ties to a file
  // name the source's: FFmpeg's parsers log through contexts of their own.
  class Reading {
   public:
    explicit Reading(const DecoderLogSource& source);
    ~Reading();
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    const DecoderLogSource* previous_;
  };

  const std::string& subject() const { return subject_; }
  const std::string& file() const { return file_; }

 private:
  const std::string subject_;
  const std::string file_;
};

}  // namespace platform::media
