// Kept program binaries on a real display: a compiled program's binary is
// written once and a later program of the same source loads it and draws
// the same picture; binaries of another source, damaged or oversized files
// are not taken, and a program then compiles and keeps a good binary in
// their place.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/gl/packed_alpha_program.h"
#include "platform/gl/picture_texture.h"
#include "platform/gl/program_binaries.h"
#include "platform/gl/render_window.h"

namespace platform::gl {
namespace {

namespace fs = std::filesystem;

// The pets' program in small: the picture laid over the viewport.
constexpr const char* kSource = R"(#version 330 core
#ifdef PACKED_VERTEX
out vec2 point;
void packedVertex() {
  vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
  gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);
  point = corner;
}
#endif
#ifdef PACKED_FRAGMENT
in vec2 point;
uniform sampler2D picture;
layout(location = 0) out vec4 colour;
void packedFragment() { colour = texture(picture, point); }
#endif
)";

class ProgramBinariesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    ASSERT_NE(window_.functions(), nullptr) << "no OpenGL 3.3 core context on this display";
    ASSERT_TRUE(window_.makeCurrent());
    program_binaries::setFolder(folder());
  }
  void TearDown() override { program_binaries::setFolder(std::nullopt); }

  fs::path folder() const { return fs::path(folder_.path().toStdString()); }
  QOpenGLFunctions_3_3_Core& gl() { return *window_.functions(); }

  // The one binary kept in the folder.
  fs::path keptFile() const {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder())) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? fs::path() : files.front();
  }

  // The colour `program` draws from a one-texel red picture.
  std::array<uint8_t, 4> drawnColour(PackedAlphaProgram& program) {
    PictureTexture picture(gl());
    const std::array<uint8_t, 4> red{255, 0, 0, 255};
    EXPECT_TRUE(picture.upload(red.data(), 1, 1));
    gl().glBindFramebuffer(GL_FRAMEBUFFER, window_.context().defaultFramebufferObject());
    gl().glViewport(0, 0, 4, 4);
    gl().glClearColor(0, 0, 0, 0);
    gl().glClear(GL_COLOR_BUFFER_BIT);
    program.draw(picture);
    std::array<uint8_t, 4> pixel{};
    gl().glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
    return pixel;
  }

  QTemporaryDir folder_;
  RenderWindow window_;
};

TEST_F(ProgramBinariesTest, KeepsTheLinkedProgramOnceAndDrawsTheSameFromIt) {
  { PackedAlphaProgram compiled(gl(), kSource); }
  const fs::path kept = keptFile();
  const auto written = fs::last_write_time(kept);

  const GLuint loaded = program_binaries::load(gl(), kSource);
  ASSERT_NE(loaded, 0u);
  gl().glDeleteProgram(loaded);
  PackedAlphaProgram fromBinary(gl(), kSource);
  EXPECT_EQ(drawnColour(fromBinary), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(fs::last_write_time(kept), written) << "a loaded binary is not written again";
}

TEST_F(ProgramBinariesTest, TakesNoBinaryOfAnotherSourceOrWithoutAFolder) {
  { PackedAlphaProgram compiled(gl(), kSource); }
  const std::string other = std::string(kSource) + "// another revision\n";
  EXPECT_EQ(program_binaries::load(gl(), other), 0u);

  program_binaries::setFolder(std::nullopt);
  EXPECT_EQ(program_binaries::load(gl(), kSource), 0u);
  PackedAlphaProgram unkept(gl(), other);
  keptFile();  // still the one, nothing more is written without a folder
}

TEST_F(ProgramBinariesTest, ADamagedOrOversizedBinaryIsCompiledAgainAndReplaced) {
  { PackedAlphaProgram compiled(gl(), kSource); }
  const fs::path kept = keptFile();
  const struct {
    const char* name;
    uintmax_t size;
  } cases[] = {
      {"cut short", 3},
      {"garbage", 64},
      {"over the limit", program_binaries::kMaxBytes + 1},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.name);
    { std::ofstream(kept, std::ios::binary | std::ios::trunc) << std::string(3, '\x7f'); }
    fs::resize_file(kept, damage.size);
    EXPECT_EQ(program_binaries::load(gl(), kSource), 0u);

    PackedAlphaProgram recompiled(gl(), kSource);
    EXPECT_EQ(drawnColour(recompiled), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    const GLuint loaded = program_binaries::load(gl(), kSource);
    EXPECT_NE(loaded, 0u) << "the damaged binary is replaced";
    gl().glDeleteProgram(loaded);
  }
}

}  // namespace
}  // namespace platform::gl
