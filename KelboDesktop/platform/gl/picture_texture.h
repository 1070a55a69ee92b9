// The texture a pet's frame is drawn from: one RGBA8 texture of a
// premultiplied picture, linearly filtered and clamped at its edges, so
// that a read a pixel draws it. Made, used and destroyed with its context
// current.
#pragma once

#include <QOpenGLFunctions_3_3_Core>

#include <cstdint>

namespace platform::gl {

class PictureTexture {
 public:
  // Throws nothing: valid() says whether the texture exists.
  explicit PictureTexture(QOpenGLFunctions_3_3_Core& gl);
  ~PictureTexture();
  PictureTexture(const PictureTexture&) = delete;
  PictureTexture& operator=(const PictureTexture&) = delete;

  bool valid() const { return texture_ != 0; }
  // Replaces the texture's pixels with `width` x `height` RGBA pixels, rows
  // packed, top first; false when GL reports an error (the texture then
  // holds nothing usable).
  bool upload(const uint8_t* pixels, int width, int height);

  GLuint texture() const { return texture_; }

 private:
  QOpenGLFunctions_3_3_Core& gl_;
  GLuint texture_ = 0;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace platform::gl
