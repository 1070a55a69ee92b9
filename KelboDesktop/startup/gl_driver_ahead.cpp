#include "startup/gl_driver_ahead.h"

#include <QOpenGLContext>

#include "platform/async-core/utility_pool.h"
#include "platform/gl/render_window.h"

namespace startup {

void loadGlDriverAhead() {
  platform::async::utilityPool().async([] {
    QOpenGLContext context;
    context.setFormat(platform::gl::RenderWindow::surfaceFormat());
    context.create();
  });
}

}  // namespace startup
