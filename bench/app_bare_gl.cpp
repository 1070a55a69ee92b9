// The launch benchmark's baseline: a bare Qt program that opens one
// frameless OpenGL window with the pets' surface format at the given place
// and draws one opaque frame into it when it is first exposed, then waits
// to be ended.
//
//   app_bare_gl <x> <y> <width> <height>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWindow>

#include <cstdlib>
#include <iostream>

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
  if (argc != 5) {
    std::cerr << "usage: app_bare_gl <x> <y> <width> <height>\n";
    return 2;
  }
  startup::setPetSurfaceFormat();
  QGuiApplication app(argc, argv);
  OneFrameWindow window;
  window.setGeometry(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]),
                     std::atoi(argv[4]));
  window.show();
  return QGuiApplication::exec();
}
