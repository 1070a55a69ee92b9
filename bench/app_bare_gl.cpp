// The application benchmarks' baseline: a bare Qt program that draws like
// a pet. It opens frameless OpenGL windows with the pets' surface format,
// each with a context of its own as a pet's, the first at the given place
// and the others side by side to its right; from the first expose on, at
// the clips' frame rate, it fills a texture of the window's size on the
// CPU, uploads it and draws it through a two-line shader over the whole
// window, then swaps. It runs until it is ended. Built twice: as is, and
// linked against every library the program links without calling them
// (app_bare_gl_linked), so that the memory of loading them shows apart.
//
//   app_bare_gl <x> <y> <width> <height> [<windows>]
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QTimer>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "startup/process_setup.h"

namespace {

// The pets' clips play at 24 frames a second.
constexpr int kFramesPerSecond = 24;

constexpr const char* kVertexShader = R"(#version 330 core
out vec2 uv;
void main() {
  uv = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
})";
constexpr const char* kFragmentShader = R"(#version 330 core
in vec2 uv;
uniform sampler2D picture;
out vec4 colour;
void main() { colour = texture(picture, uv); })";

[[noreturn]] void quit(const char* why) {
  std::cerr << why << "\n";
  std::exit(1);
}

class DrawingWindow : public QWindow {
 public:
  DrawingWindow() {
    setSurfaceType(QSurface::OpenGLSurface);
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  }

  // One frame, once the window has been exposed.
  void drawFrame() {
    if (!ready_) return;
    context_.makeCurrent(this);
    QOpenGLExtraFunctions& gl = *context_.extraFunctions();
    paint();
    gl.glViewport(0, 0, size_.width(), size_.height());
    gl.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size_.width(), size_.height(), GL_RGBA,
                       GL_UNSIGNED_BYTE, pixels_.data());
    gl.glClearColor(0, 0, 0, 0);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    gl.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    context_.swapBuffers(this);
    ++frame_;
  }

 protected:
  void exposeEvent(QExposeEvent*) override {
    if (ready_ || !isExposed()) return;
    prepare();
    drawFrame();
  }

 private:
  void prepare() {
    context_.setFormat(requestedFormat());
    if (!context_.create() || !context_.makeCurrent(this)) quit("no OpenGL context");
    QOpenGLExtraFunctions& gl = *context_.extraFunctions();
    const GLuint program = gl.glCreateProgram();
    for (const auto& [type, source] : {std::pair{GL_VERTEX_SHADER, kVertexShader},
                                       std::pair{GL_FRAGMENT_SHADER, kFragmentShader}}) {
      const GLuint shader = gl.glCreateShader(type);
      const char* text = source;
      gl.glShaderSource(shader, 1, &text, nullptr);
      gl.glCompileShader(shader);
      gl.glAttachShader(program, shader);
    }
    gl.glLinkProgram(program);
    GLint linked = 0;
    gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) quit("the shader did not link");
    gl.glUseProgram(program);
    GLuint vertexArray = 0, texture = 0;
    gl.glGenVertexArrays(1, &vertexArray);
    gl.glBindVertexArray(vertexArray);
    size_ = size() * devicePixelRatio();
    pixels_.resize(static_cast<size_t>(size_.width()) * static_cast<size_t>(size_.height()));
    gl.glGenTextures(1, &texture);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size_.width(), size_.height(), 0, GL_RGBA,
                    GL_UNSIGNED_BYTE, nullptr);
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    ready_ = true;
  }

  // A picture that changes every frame, as a clip's does: opaque bands
  // moving across the window.
  void paint() {
    const int width = size_.width();
    for (int y = 0; y < size_.height(); ++y) {
      for (int x = 0; x < width; ++x) {
        const auto shade = static_cast<uint32_t>((x + y + frame_ * 4) & 0xff);
        pixels_[static_cast<size_t>(y * width + x)] =
            0xff000000u | shade << 16 | 0x80u << 8 | 0x40u;
      }
    }
  }

  QOpenGLContext context_;
  QSize size_;
  std::vector<uint32_t> pixels_;
  uint32_t frame_ = 0;
  bool ready_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: app_bare_gl <x> <y> <width> <height> [<windows>]\n";
    return 2;
  }
  startup::setPetSurfaceFormat();
  QGuiApplication app(argc, argv);
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  std::vector<std::unique_ptr<DrawingWindow>> windows(argc == 6 ? std::atoi(argv[5]) : 1);
  for (size_t i = 0; i < windows.size(); ++i) {
    windows[i] = std::make_unique<DrawingWindow>();
    windows[i]->setGeometry(x + static_cast<int>(i) * (width + 20), y, width, height);
    windows[i]->show();
  }
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (const auto& window : windows) window->drawFrame();
  });
  timer.start(1000 / kFramesPerSecond);
  return QGuiApplication::exec();
}
