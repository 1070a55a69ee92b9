/*
 * Builds a GL program from one shader text and draws a picture with it. The constructor first asks
 * program_binaries for a ready program; on 0 it compiles both stages from the same text, links
 * them and hands the result over to be kept. Compile and link failures leave as ShaderError
 * carrying GL's log, after the GL objects made so far are deleted. Drawing needs no vertex buffer,
 * since the shader works from the vertex index.
 */
#include "platform/gl/packed_alpha_program.h"

#include <vector>

#include "platform/gl/picture_texture.h"
#include "platform/gl/program_binaries.h"

namespace platform::gl {
namespace {

std::string infoLog(QOpenGLFunctions_3_3_Core& gl, GLuint object, bool isProgram) {
  GLint length = 0;
  if (isProgram) {
    gl.glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  } else {
    gl.glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  }
  // At least one zeroed character, so an empty log (length 0) still reads back as an empty,
  // terminated string.
  std::vector<char> log(static_cast<size_t>(std::max(length, 1)), '\0');
  if (isProgram) {
    gl.glGetProgramInfoLog(object, length, nullptr, log.data());
  } else {
    gl.glGetShaderInfoLog(object, length, nullptr, log.data());
  }
  return std::string(log.data());
}

}  // namespace

std::string PackedAlphaProgram::stageSource(const std::string& source, Stage stage) {
  const char* define =
      stage == Stage::vertex ? "#define PACKED_VERTEX 1\n" : "#define PACKED_FRAGMENT 1\n";
  const char* entry = stage == Stage::vertex ? "\nvoid main() { packedVertex(); }\n"
                                             : "\nvoid main() { packedFragment(); }\n";
  // The version line must stay first; a file without one gets the define at
  // the top and fails to compile with GL's own message.
  const size_t afterVersion =
      source.rfind("#version", 0) == 0 ? source.find('\n') : std::string::npos;
  // For "#version 330 core\nout vec2 point;" the define becomes the second line and the entry
  // point goes at the end. A version line with no newline also counts as having none.
  if (afterVersion == std::string::npos) return define + source + entry;
  return source.substr(0, afterVersion + 1) + define + source.substr(afterVersion + 1) + entry;
}

GLuint PackedAlphaProgram::compile(Stage stage, const std::string& source) {
  const GLuint shader =
      gl_.glCreateShader(stage == Stage::vertex ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
  const std::string text = stageSource(source, stage);
  const char* pointer = text.c_str();
  gl_.glShaderSource(shader, 1, &pointer, nullptr);
  gl_.glCompileShader(shader);
  GLint ok = GL_FALSE;
  gl_.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (ok != GL_TRUE) {
    // The log is copied out before the shader is deleted, because GL drops it along with the
    // object.
    const std::string log = infoLog(gl_, shader, false);
    gl_.glDeleteShader(shader);
    throw ShaderError(log);
  }
  return shader;
}

PackedAlphaProgram::PackedAlphaProgram(QOpenGLFunctions_3_3_Core& gl, const std::string& source)
    : gl_(gl) {
  program_ = program_binaries::load(gl_, source);
  // If link throws, the destructor does not run; nothing leaks because link deletes its own
  // objects and the vertex array is made last.
  if (program_ == 0) {
    program_ = link(source);
    program_binaries::keep(gl_, program_, source);
  }
  gl_.glUseProgram(program_);
  // The sampler reads texture unit 0, the unit draw binds the picture to. It is set after loading
  // as well as after linking, so both paths start from the same value.
  gl_.glUniform1i(gl_.glGetUniformLocation(program_, "picture"), 0);
  gl_.glUseProgram(0);
  gl_.glGenVertexArrays(1, &vertexArray_);
}

GLuint PackedAlphaProgram::link(const std::string& source) {
  const GLuint vertex = compile(Stage::vertex, source);
  GLuint fragment = 0;
  try {
    fragment = compile(Stage::fragment, source);
  } catch (...) {
    // The vertex shader is not yet attached to a program, so it must be freed here when the
    // fragment stage fails.
    gl_.glDeleteShader(vertex);
    throw;
  }
  const GLuint program = gl_.glCreateProgram();
  gl_.glAttachShader(program, vertex);
  gl_.glAttachShader(program, fragment);
  gl_.glLinkProgram(program);
  // Deleting an attached shader just marks it; GL frees it once the program that holds it is
  // deleted.
  gl_.glDeleteShader(vertex);
  gl_.glDeleteShader(fragment);
  GLint ok = GL_FALSE;
  gl_.glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (ok != GL_TRUE) {
    const std::string log = infoLog(gl_, program, true);
    gl_.glDeleteProgram(program);
    throw ShaderError(log);
  }
  return program;
}

PackedAlphaProgram::~PackedAlphaProgram() {
  gl_.glDeleteVertexArrays(1, &vertexArray_);
  gl_.glDeleteProgram(program_);
}

void PackedAlphaProgram::draw(const PictureTexture& picture) {
  gl_.glDisable(GL_BLEND);
  gl_.glUseProgram(program_);
  gl_.glActiveTexture(GL_TEXTURE0);
  gl_.glBindTexture(GL_TEXTURE_2D, picture.texture());
  // The core profile refuses to draw without a bound vertex array, even one with no attributes.
  gl_.glBindVertexArray(vertexArray_);
  gl_.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl_.glBindVertexArray(0);
  gl_.glUseProgram(0);
}

}  // namespace platform::gl
