/*
 * Uploads a two-plane video frame into a one-channel and a two-channel texture. A change of frame
 * size reallocates both textures, then each plane is copied in by uploadPlane, which takes the row
 * padding from the plane's stride. The remembered size is kept only when both planes succeed.
 */
#include "platform/gl/plane_textures.h"

namespace platform::gl {
namespace {

GLuint makeTexture(QOpenGLFunctions_3_3_Core& gl) {
  GLuint texture = 0;
  gl.glGenTextures(1, &texture);
  if (texture == 0) return 0;
  gl.glBindTexture(GL_TEXTURE_2D, texture);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  gl.glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

}  // namespace

PlaneTextures::PlaneTextures(QOpenGLFunctions_3_3_Core& gl) : gl_(gl) {
  while (gl_.glGetError() != GL_NO_ERROR) {
  }
  luma_ = makeTexture(gl_);
  chroma_ = makeTexture(gl_);
  if (gl_.glGetError() != GL_NO_ERROR) {
    // Both names are dropped together; GL ignores a 0 among them.
    gl_.glDeleteTextures(1, &luma_);
    gl_.glDeleteTextures(1, &chroma_);
    luma_ = chroma_ = 0;
  }
}

PlaneTextures::~PlaneTextures() {
  if (luma_ != 0) gl_.glDeleteTextures(1, &luma_);
  if (chroma_ != 0) gl_.glDeleteTextures(1, &chroma_);
}

bool PlaneTextures::upload(const media::VideoFrame& frame) {
  if (!valid()) return false;
  while (gl_.glGetError() != GL_NO_ERROR) {
  }
  const bool resized = frame.width() != width_ || frame.height() != height_;
  width_ = frame.width();
  height_ = frame.height();
  // Halves are rounded up so an odd edge keeps its chroma: a 5 x 3 frame has 3 x 2 chroma texels.
  const int chromaWidth = (width_ + 1) / 2;
  const int chromaHeight = (height_ + 1) / 2;
  if (resized) {
    gl_.glBindTexture(GL_TEXTURE_2D, luma_);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, width_, height_, 0, GL_RED, GL_UNSIGNED_BYTE,
                     nullptr);
    gl_.glBindTexture(GL_TEXTURE_2D, chroma_);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, chromaWidth, chromaHeight, 0, GL_RG,
                     GL_UNSIGNED_BYTE, nullptr);
  }
  const bool ok =
      uploadPlane(luma_, GL_RED, width_, height_, 1, frame.plane(0), frame.stride(0)) &&
      uploadPlane(chroma_, GL_RG, chromaWidth, chromaHeight, 2, frame.plane(1), frame.stride(1));
  // Reset on failure too, since a row length left in the context would skew later uploads that
  // expect packed rows.
  gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  gl_.glBindTexture(GL_TEXTURE_2D, 0);
  if (!ok) width_ = height_ = 0;
  return ok;
}

bool PlaneTextures::uploadPlane(GLuint texture, GLenum format, int width, int height,
                                int pixelBytes, const uint8_t* pixels, int stride) {
  // GL counts the row length in pixels, so the stride must be a whole number of them: a chroma
  // stride of 64 bytes gives 32. A stride shorter than a row would make rows overlap.
  if (pixels == nullptr || stride % pixelBytes != 0 || stride < width * pixelBytes) return false;
  gl_.glBindTexture(GL_TEXTURE_2D, texture);
  gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl_.glPixelStorei(GL_UNPACK_ROW_LENGTH, stride / pixelBytes);
  gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, format, GL_UNSIGNED_BYTE, pixels);
  // For the luma plane this also reports an error from the allocations in upload, as nothing reads
  // the error flag in between.
  return gl_.glGetError() == GL_NO_ERROR;
}

}  // namespace platform::gl
