// What a process entry sets up around the application controller, for the
// program and for the benchmark programs that stand in for it: few malloc
// arenas, SIGINT and SIGTERM blocked before any thread starts and read from
// a descriptor on the main loop, the software rasteriser's threads and
// the pets' surface format. Main thread only.
#pragma once

#include <malloc.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QSurfaceFormat>

#include <cstdlib>
#include <functional>
#include <memory>

namespace startup {

// glibc gives every thread that allocates an arena of its own, up to eight
// a core, and each arena keeps the memory of its peak. The program's many
// threads (a decoder per clip, the driver's rasterisers, network and
// storage workers) allocate little and seldom, so two arenas serve them
// all at a fraction of the memory.
// The size from which a block is mapped apart is left to glibc, which
// raises it to the largest block freed so far: the decoders' frame buffers,
// made and dropped with every clip, then come back from the arenas. Mapped
// apart at a fixed 128 KiB, each was faulted in, zeroed and unmapped again,
// and every unmapping interrupted each core the program ran on: three pets
// cost about 40 % more CPU for some 8 MiB less resident. Before any thread
// starts.
inline void tuneMalloc() { mallopt(M_ARENA_MAX, 2); }

// Blocked before any thread starts, so every thread inherits the mask and
// the signals arrive only through the descriptor. Returns -1 when the
// system gives no descriptor; the signals then keep their default action.
inline int blockTerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd >= 0) pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return fd;
}

// Calls `request` on the main loop for each signal read from `fd`; nothing
// when there is no descriptor.
inline std::unique_ptr<QSocketNotifier> watchTerminationSignals(int fd,
                                                                std::function<void()> request) {
  if (fd < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                   [fd, request = std::move(request)] {
                     signalfd_siginfo info{};
                     if (read(fd, &info, sizeof info) == sizeof info) request();
                   });
  return notifier;
}

// On software OpenGL (Mesa's llvmpipe: virtual machines, machines without
// a GPU driver) a pet's window is rasterised on the thread that draws it.
// Handing a window this small to the driver's rasteriser threads and
// waiting for them cost more than the rasterising: three pets used about a
// tenth less CPU on one thread. Other drivers read no such variable; a
// value the user set stands. Programs started from here (the browser for
// signing in) inherit it, which matters only to one drawing through the
// same software rasteriser. Before any thread starts.
inline void rasterizeOnTheDrawingThread() { setenv("LP_NUM_THREADS", "0", 0); }

// Pet windows draw with OpenGL 3.3 core and an alpha channel, and never
// wait for vsync: three pets share the GUI thread.
inline void setPetSurfaceFormat() {
  QSurfaceFormat format;
  format.setVersion(3, 3);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setAlphaBufferSize(8);
  format.setSwapInterval(0);
  QSurfaceFormat::setDefaultFormat(format);
}

}  // namespace startup
