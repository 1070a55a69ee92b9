/*
 * Hands out one context and one compiled program, both remembered weakly so that they last only as
 * long as their holders. makeCurrent() must have succeeded before program() is called, as
 * functions() is null until then.
 */
#include "platform/gl/shared_context.h"

#include <QOpenGLVersionFunctionsFactory>

#include "platform/gl/packed_alpha_program.h"
#include "platform/gl/render_layer.h"

namespace platform::gl {

std::shared_ptr<SharedContext> SharedContext::acquire() {
  static std::weak_ptr<SharedContext> current;
  std::shared_ptr<SharedContext> context = current.lock();
  // `context` takes ownership first; the weak pointer alone would let the new object die at once.
  if (!context) current = context = std::make_shared<SharedContext>();
  return context;
}

SharedContext::SharedContext() {
  context_.setFormat(RenderLayer::surfaceFormat());
  if (!context_.create()) return;
  const QSurfaceFormat actual = context_.format();
  const bool core33 = actual.version() >= qMakePair(3, 3) &&
                      actual.profile() == QSurfaceFormat::CoreProfile && !context_.isOpenGLES();
  if (core33) {
    functions_ = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(&context_);
  }
}

SharedContext::~SharedContext() = default;

bool SharedContext::makeCurrent(QSurface& surface) {
  if (functions_ == nullptr || !context_.makeCurrent(&surface)) return false;
  // Resolving needs a current context, so it waits for the first surface. A failure makes usable()
  // false for good.
  if (!ready_ && !functions_->initializeOpenGLFunctions()) {
    functions_ = nullptr;
    return false;
  }
  ready_ = true;
  return true;
}

std::shared_ptr<PackedAlphaProgram> SharedContext::program(const std::string& source) {
  std::shared_ptr<PackedAlphaProgram> program = program_.lock();
  // Only the latest source is remembered; holders of an earlier program keep theirs.
  if (program && programSource_ == source) return program;
  program = std::make_shared<PackedAlphaProgram>(*functions(), source);
  program_ = program;
  programSource_ = source;
  return program;
}

}  // namespace platform::gl
