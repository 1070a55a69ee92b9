// The application benchmarks' baseline: a bare Qt program that opens
// frameless OpenGL windows with the pets' surface format, each with a
// context of its own as a pet's, the first at the given place and the
// others side by side to its right, draws one opaque frame into each when
// it is first exposed, then waits to be ended. The launch measures one
// window against a pet's first frame, the memory benchmark three against
// three pets.
//
//   app_bare_gl <x> <y> <width> <height> [<windows>]
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWindow>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

#include "startup/process_setup.h"

namespace {

class OneFrameWindow : public QWindow {
 public:
  OneFrameWindow() {
    setSurfaceType(QSurface::OpenGLSurface);
    setFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  }

 protected:
  void exposeEvent(QExposeEvent*) override {
    if (drawn_ || !isExposed()) return;
    drawn_ = true;
    context_.setFormat(requestedFormat());
    if (!context_.create() || !context_.makeCurrent(this)) {
      std::cerr << "no OpenGL context\n";
      std::exit(1);
    }
    QOpenGLFunctions* gl = context_.functions();
    gl->glClearColor(0.25f, 0.5f, 0.75f, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    context_.swapBuffers(this);
  }

 private:
  QOpenGLContext context_;
  bool drawn_ = false;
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
  std::vector<std::unique_ptr<OneFrameWindow>> windows(argc == 6 ? std::atoi(argv[5]) : 1);
  for (size_t i = 0; i < windows.size(); ++i) {
    windows[i] = std::make_unique<OneFrameWindow>();
    windows[i]->setGeometry(x + static_cast<int>(i) * (width + 20), y, width, height);
    windows[i]->show();
  }
  return QGuiApplication::exec();
}
