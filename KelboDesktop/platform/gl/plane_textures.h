// The two textures one NV12 frame is drawn from: the Y plane as GL_R8 and
// the CbCr plane as GL_RG8, each at its own size, linearly filtered and
// clamped at the edges. Uploads read the frame's rows in place (the row
// length comes from the frame's line size, which may be padded); nothing is
// converted on the CPU. Made, used and destroyed with its context current.
#pragma once

#include <QOpenGLFunctions_3_3_Core>

#include "platform/media/video_frame.h"

namespace platform::gl {

class PlaneTextures {
 public:
  // Throws nothing: valid() says whether both textures exist.
  explicit PlaneTextures(QOpenGLFunctions_3_3_Core& gl);
  ~PlaneTextures();
  PlaneTextures(const PlaneTextures&) = delete;
  PlaneTextures& operator=(const PlaneTextures&) = delete;

  bool valid() const { return luma_ != 0 && chroma_ != 0; }
  // Replaces the textures' pixels with the frame's planes; false when GL
  // reports an error (the textures then hold nothing usable).
  bool upload(const media::VideoFrame& frame);

  GLuint luma() const { return luma_; }
  GLuint chroma() const { return chroma_; }

 private:
  bool uploadPlane(GLuint texture, GLenum format, int width, int height, int pixelBytes,
                   const uint8_t* pixels, int stride);

  QOpenGLFunctions_3_3_Core& gl_;
  GLuint luma_ = 0;
  GLuint chroma_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace platform::gl
