/*
 * Owns one RGBA texture and refills it from memory. The size of the last good upload decides
 * whether storage is allocated anew or overwritten in place.
 */
#include "platform/gl/picture_texture.h"

namespace platform::gl {

PictureTexture::PictureTexture(QOpenGLFunctions_3_3_Core& gl) : gl_(gl) {
  // Errors left by earlier GL calls are drained, so the check below judges just this texture's
  // setup.
  while (gl_.glGetError() != GL_NO_ERROR) {
  }
  gl_.glGenTextures(1, &texture_);
  if (texture_ == 0) return;
  gl_.glBindTexture(GL_TEXTURE_2D, texture_);
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  if (gl_.glGetError() != GL_NO_ERROR) {
    gl_.glDeleteTextures(1, &texture_);
    texture_ = 0;
  }
}

PictureTexture::~PictureTexture() {
  if (texture_ != 0) gl_.glDeleteTextures(1, &texture_);
}

bool PictureTexture::upload(const uint8_t* pixels, int width, int height) {
  if (!valid() || pixels == nullptr || width <= 0 || height <= 0) return false;
  while (gl_.glGetError() != GL_NO_ERROR) {
  }
  gl_.glBindTexture(GL_TEXTURE_2D, texture_);
  gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Row length is context state; 0 means rows are exactly width pixels long.
  gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  if (width != width_ || height != height_) {
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels);
  } else {
    gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  }
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  const bool ok = gl_.glGetError() == GL_NO_ERROR;
  // After a failure the size is 0, which no accepted picture has, so the next upload allocates
  // storage afresh.
  width_ = ok ? width : 0;
  height_ = ok ? height : 0;
  return ok;
}

}  // namespace platform::gl
