// Saves layouts in a loop into the settings file named by its argument,
// printing the number of each save once it reached the file, until it is killed.
// The crash test of the layout store runs it.
#include <cstdio>
#include <iostream>
#include <memory>

#include "companions/companion_layout_saver.h"
#include "companions/companion_layout_store.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <settings file>\n", argv[0]);
    return 2;
  }
  const auto defaults = std::make_shared<platform::settings::SettingsFile>(argv[1]);
  companions::CompanionLayoutStore store(defaults);
  for (int64_t save = 1;; ++save) {
    store.save(companions::numberedLayout(save), "7");
    defaults->flush();
    std::cout << save << std::endl;
  }
}
