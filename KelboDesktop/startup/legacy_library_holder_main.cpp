// Holds the content library at argv[1] open, as the earlier application
// does while it runs: prints "open" once the library is open, and closes it
// when standard input ends.
#include <cstdio>
#include <cstring>

#include "kelbo.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  KelboLibrary* library =
      kelbo_library_open(reinterpret_cast<const uint8_t*>(argv[1]), std::strlen(argv[1]));
  if (library == nullptr) return 1;
  std::puts("open");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  kelbo_library_destroy(library);
  return 0;
}
