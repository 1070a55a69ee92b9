// How the program, its benchmark host and the test programs end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <iostream>

// The leak checker's own check, when the process runs under it.
extern "C" __attribute__((weak)) void __lsan_do_leak_check();

namespace app_base {

// Ends the process with `code` once everything of its own has ended, the
// application object too, without the libraries' teardown at exit: Qt
// 6.4's sound backend disconnects from the PulseAudio server there without
// the lock of its loop, whose thread still runs, and now and then aborts or
// crashes a process that had done all its work. What the standard streams
// hold is written first; under the leak checker, the check it would have
// made at exit is made here.
[[noreturn]] inline void endProcess(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  if (__lsan_do_leak_check) __lsan_do_leak_check();
  std::_Exit(code);
}

}  // namespace app_base
