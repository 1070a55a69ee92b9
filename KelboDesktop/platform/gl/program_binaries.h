// Linked shader programs kept on disk between launches. Compiling the
// pets' program is a process's first GLSL compile, which builds the
// compiler's built-in functions: about 25 ms of the GUI thread on a
// software driver before the first pet's frame. The driver's binary of the
// linked program loads in about a millisecond. A binary is kept per source
// and driver (vendor, renderer and version strings); one the driver no
// longer takes is compiled again and replaced. With no folder set nothing
// is kept or looked up. GUI thread, with the program's context current.
#pragma once

#include <QOpenGLFunctions_3_3_Core>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::gl::program_binaries {

// Kept binaries larger than this are not read.
constexpr uintmax_t kMaxBytes = 4 << 20;

void setFolder(std::optional<std::filesystem::path> folder);

// A program linked from the kept binary of `source`, or 0 when there is
// none the driver takes.
GLuint load(QOpenGLFunctions_3_3_Core& gl, const std::string& source);

// Keeps the binary of `program`, linked from `source`; a binary that
// cannot be written is left out and the next launch compiles again.
void keep(QOpenGLFunctions_3_3_Core& gl, GLuint program, const std::string& source);

}  // namespace platform::gl::program_binaries
