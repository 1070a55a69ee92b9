// The OpenGL driver loaded ahead on a real display: after the utility pool
// has run the load, the software driver is in the process before any pet
// window made a context, and a pet window made on the GUI thread afterwards
// gets its OpenGL 3.3 core functions from it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/async-core/utility_pool.h"
#include "platform/gl/render_window.h"
#include "startup/gl_driver_ahead.h"

namespace startup {
namespace {

constexpr const char* kSoftwareDriver = "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so";

// The driver when the process holds it already, made resident to the end
// so that what it keeps for the life of the process is not reported as
// leaked; null when it is not loaded.
void* loadedDriver() { return dlopen(kSoftwareDriver, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); }

TEST(GlDriverAhead, LoadsTheDriverOffTheGuiThreadForThePetWindowsToUse) {
  ASSERT_EQ(loadedDriver(), nullptr) << "nothing in this process made a context yet";
  loadGlDriverAhead();
  platform::async::utilityPool().drain();
  EXPECT_NE(loadedDriver(), nullptr);

  platform::gl::RenderWindow window;
  EXPECT_NE(window.functions(), nullptr);
}

}  // namespace
}  // namespace startup
