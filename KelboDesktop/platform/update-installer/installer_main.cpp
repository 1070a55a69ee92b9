// kelbo-update-installer --pid <n> --install <folder> --staged <folder>
#include <iostream>
#include <string>
#include <vector>

#include "platform/update-installer/installer.h"

// Hands the command line, without the program's name, to the parser and runs the request;
// arguments that do not parse end with status 64 before anything is touched.
int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const auto request = platform::update::InstallerRequest::parse(arguments);
  if (!request) {
    std::cerr << "usage: kelbo-update-installer --pid <n> --install <folder> --staged <folder>\n";
    return 64;
  }
  return platform::update::runInstaller(*request);
}
