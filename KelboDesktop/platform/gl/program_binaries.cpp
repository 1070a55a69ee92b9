/*
 * Stores linked GL programs as files and turns them back into programs. Both load and keep first
 * need a driver that supports program binaries and a folder, and both derive the file name from
 * the source and the driver's strings, so a change in either simply misses the old file. A file is
 * the binary's format number followed by its bytes. Failures on either side are quiet: load
 * returns 0 and keep leaves without a file.
 */
#include "platform/gl/program_binaries.h"

#include <unistd.h>

#include <QCryptographicHash>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

namespace platform::gl::program_binaries {
namespace {

// One setting for the process, created empty on first use.
std::optional<std::filesystem::path>& folderSetting() {
  static std::optional<std::filesystem::path> folder;
  return folder;
}

// The context's functions for program binaries, when its driver has a
// format for them.
QOpenGLExtraFunctions* binaryFunctions(QOpenGLFunctions_3_3_Core& gl) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (context == nullptr) return nullptr;
  // Program binaries became core in OpenGL 4.1; a 3.3 context can offer them through the
  // extension.
  const bool supported = context->format().version() >= qMakePair(4, 1) ||
                         context->hasExtension(QByteArrayLiteral("GL_ARB_get_program_binary"));
  if (!supported) return nullptr;
  GLint formats = 0;
  gl.glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  // A driver may support the calls yet list no formats, in which case nothing could be stored.
  return formats > 0 ? context->extraFunctions() : nullptr;
}

// The file of `source`'s binary for the current driver.
std::optional<std::filesystem::path> fileFor(QOpenGLFunctions_3_3_Core& gl,
                                             const std::string& source) {
  const std::optional<std::filesystem::path>& folder = folderSetting();
  if (!folder) return std::nullopt;
  QCryptographicHash key(QCryptographicHash::Sha256);
  key.addData(QByteArrayView(source.data(), static_cast<qsizetype>(source.size())));
  for (const GLenum name : {GL_VENDOR, GL_RENDERER, GL_VERSION}) {
    const auto* text = reinterpret_cast<const char*>(gl.glGetString(name));
    // The zero byte separates the parts, so "ab" then "c" hashes differently from "a" then "bc". A
    // null string adds just its separator.
    key.addData(QByteArrayView("\0", 1));
    if (text != nullptr) key.addData(QByteArrayView(text, static_cast<qsizetype>(strlen(text))));
  }
  // The first 32 hex digits are 16 bytes of the digest, enough to keep names apart.
  return *folder / ("program-" + key.result().toHex().left(32).toStdString() + ".bin");
}

}  // namespace

void setFolder(std::optional<std::filesystem::path> folder) { folderSetting() = std::move(folder); }

GLuint load(QOpenGLFunctions_3_3_Core& gl, const std::string& source) {
  QOpenGLExtraFunctions* binaries = binaryFunctions(gl);
  const std::optional<std::filesystem::path> file = fileFor(gl, source);
  if (binaries == nullptr || !file) return 0;
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(*file, error);
  // The file must hold more than the 4-byte format: 3 bytes are refused here, while 64 bytes of
  // garbage pass and are left for the driver to reject.
  if (error || size <= sizeof(GLenum) || size > kMaxBytes) return 0;
  std::ifstream in(*file, std::ios::binary);
  GLenum format = 0;
  std::vector<char> binary(static_cast<size_t>(size - sizeof format));
  in.read(reinterpret_cast<char*>(&format), sizeof format);
  in.read(binary.data(), static_cast<std::streamsize>(binary.size()));
  // Catches a file that could not be opened or came up shorter than its measured size.
  if (!in) return 0;
  while (gl.glGetError() != GL_NO_ERROR) {
  }
  const GLuint program = gl.glCreateProgram();
  binaries->glProgramBinary(program, format, binary.data(), static_cast<GLsizei>(binary.size()));
  GLint linked = GL_FALSE;
  gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // Link status reports whether the driver took the binary; the caller then owns the program.
  if (linked == GL_TRUE && gl.glGetError() == GL_NO_ERROR) return program;
  gl.glDeleteProgram(program);
  // A format the driver refused leaves its error behind.
  while (gl.glGetError() != GL_NO_ERROR) {
  }
  return 0;
}

void keep(QOpenGLFunctions_3_3_Core& gl, GLuint program, const std::string& source) {
  QOpenGLExtraFunctions* binaries = binaryFunctions(gl);
  const std::optional<std::filesystem::path> file = fileFor(gl, source);
  if (binaries == nullptr || !file) return;
  GLint length = 0;
  gl.glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  // Leaves room for the format, so a file written here is at most kMaxBytes long and passes load's
  // size check.
  if (length <= 0 || static_cast<uintmax_t>(length) > kMaxBytes - sizeof(GLenum)) return;
  std::vector<char> binary(static_cast<size_t>(length));
  GLsizei written = 0;
  GLenum format = 0;
  binaries->glGetProgramBinary(program, length, &written, &format, binary.data());
  if (written <= 0) return;
  // Written beside and renamed over, so a reader never sees half a file.
  std::error_code error;
  // The error is not checked: without the folder the stream below fails to open and keep returns
  // there.
  std::filesystem::create_directories(file->parent_path(), error);
  std::filesystem::path partial = *file;
  // The process id keeps two processes from writing the same partial file, and staying in the same
  // folder lets the rename work within one file system.
  partial += ".partial-" + std::to_string(getpid());
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&format), sizeof format);
    out.write(binary.data(), written);
    out.flush();
    // Flushed first, so a full disk shows up here and not after the rename.
    if (!out) {
      out.close();
      std::filesystem::remove(partial, error);
      return;
    }
  }
  std::filesystem::rename(partial, *file, error);
  if (error) std::filesystem::remove(partial, error);
}

}  // namespace platform::gl::program_binaries
