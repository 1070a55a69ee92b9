// The surface format the program's process entry sets before its
// application object, for the benchmarks' programs that stand in for it or
// beside it.
#pragma once

#include <QSurfaceFormat>

namespace app_bench {

inline void useProgramSurfaceFormat() {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setAlphaBufferSize(8);
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
}

}  // namespace app_bench
