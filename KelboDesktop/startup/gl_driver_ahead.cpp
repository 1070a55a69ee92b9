#include "startup/gl_driver_ahead.h"

#include <QImageReader>
#include <QOpenGLContext>

#include "platform/async-core/utility_pool.h"
#include "platform/gl/render_window.h"

namespace startup {

void loadGlDriverAhead() {
  // Loading a library waits for any other load of the process to end, and
  // the driver's takes a tenth of a second: the image plugins, which the
  // first picture decoded on this thread loads, come first.
  QImageReader::supportedImageFormats();
  platform::async::utilityPool().async([] {
    QOpenGLContext context;
    context.setFormat(platform::gl::RenderWindow::surfaceFormat());
    context.create();
  });
}

}  // namespace startup
