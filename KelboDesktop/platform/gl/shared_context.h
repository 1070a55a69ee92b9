// The one OpenGL 3.3 core context every pet window draws with, made when
// the first window asks for it and destroyed when the last one lets go.
// One context rather than one per window: the software rasteriser keeps
// for each context its own threads, command bins and compiled shader
// variants (megabytes each), while a window needs only its colour buffers.
// Holders take turns on the GUI thread, each making the context current on
// its own surface before it draws. The packed-alpha program is compiled
// once for them all. GUI thread only.
#pragma once

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QSurface>

#include <memory>
#include <string>

namespace platform::gl {

class PackedAlphaProgram;

class SharedContext {
 public:
  // The process's context, made (with RenderLayer's surface format) on the
  // first call after the last holder let go.
  static std::shared_ptr<SharedContext> acquire();

  SharedContext();
  ~SharedContext();
  SharedContext(const SharedContext&) = delete;
  SharedContext& operator=(const SharedContext&) = delete;

  QOpenGLContext& context() { return context_; }
  // Null when no 3.3 core context can be made here, or before the first
  // makeCurrent that succeeded.
  QOpenGLFunctions_3_3_Core* functions() const { return ready_ ? functions_ : nullptr; }
  // False when no 3.3 core context can be made here at all.
  bool usable() const { return functions_ != nullptr; }
  // Makes the context current on `surface`; the first time it succeeds it
  // resolves the functions.
  bool makeCurrent(QSurface& surface);

  // The program compiled from `source` (see PackedAlphaProgram), shared by
  // every holder that asks for the same source while any of them keeps it;
  // the context must be current. Throws what the program's constructor
  // throws.
  std::shared_ptr<PackedAlphaProgram> program(const std::string& source);

 private:
  QOpenGLContext context_;
  QOpenGLFunctions_3_3_Core* functions_ = nullptr;
  bool ready_ = false;
  std::string programSource_;
  std::weak_ptr<PackedAlphaProgram> program_;
};

}  // namespace platform::gl
