#include "startup/gl_driver_ahead.h"

#include <QDBusConnection>
#include <QImageReader>
#include <QOpenGLContext>

#include "platform/async-core/utility_pool.h"
#include "platform/gl/render_window.h"

namespace startup {

void loadGlDriverAhead() {
  // Loading a library, or starting a thread, waits for any library load of
  // the process to end, and the driver's takes a tenth of a second: what
  // this thread would soon load or start comes first. The image plugins
  // the first picture decoded loads; the session bus's thread, which the
  // accessibility bridge starts with the main loop.
  QImageReader::supportedImageFormats();
  QDBusConnection::sessionBus();
  platform::async::utilityPool().async([] {
    QOpenGLContext context;
    context.setFormat(platform::gl::RenderWindow::surfaceFormat());
    context.create();
  });
}

}  // namespace startup
