// The packed-alpha shader program: the shader text (one GLSL 330 core file
// with the functions packedVertex and packedFragment) compiled into its two
// stages and an empty vertex array, so a draw is one 4-vertex strip from the
// vertex index that lays a frame's unpacked picture over the viewport. Made,
// used and destroyed with its context current, on the thread that owns that
// context.
#pragma once

#include <QOpenGLFunctions_3_3_Core>

#include <stdexcept>
#include <string>

namespace platform::gl {

class PictureTexture;

// A shader that does not compile or link; the message is GL's log as given.
class ShaderError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PackedAlphaProgram {
 public:
  // Loads the kept binary of `source` (program_binaries.h), or compiles
  // `source` and keeps its binary; throws ShaderError with the compile or
  // link log.
  PackedAlphaProgram(QOpenGLFunctions_3_3_Core& gl, const std::string& source);
  ~PackedAlphaProgram();
  PackedAlphaProgram(const PackedAlphaProgram&) = delete;
  PackedAlphaProgram& operator=(const PackedAlphaProgram&) = delete;

  // The stage's source: the file with the stage's define after its version
  // line and a main that calls the stage's function.
  enum class Stage { vertex, fragment };
  static std::string stageSource(const std::string& source, Stage stage);

  // Draws the picture into the current viewport with blending off.
  void draw(const PictureTexture& picture);

 private:
  GLuint compile(Stage stage, const std::string& source);
  GLuint link(const std::string& source);

  QOpenGLFunctions_3_3_Core& gl_;
  GLuint program_ = 0;
  GLuint vertexArray_ = 0;
};

}  // namespace platform::gl
