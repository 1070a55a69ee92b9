/*
 * Sorts a launch by its raw arguments into one of two paths and turns the standard exceptions
 * thrown on either into an exit status and one line of text. Validation loads the configuration
 * and builds the options just to see whether that throws, then discards them. A returned status is
 * the one to end with; an empty optional lets the launch go on.
 */
#include "startup/process_entry.h"

#include <algorithm>
#include <exception>

#include "app-base/launch_options.h"
#include "startup/app_configuration_loader.h"
#include "startup/resource_folder_verification.h"

namespace startup {
namespace {

// Joined first so that the line goes out in one write, and flushed so that it does not wait in the
// stream's buffer.
void writeLine(std::ostream& stream, const std::string& text) {
  const std::string line = text + "\n";
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  stream.flush();
}

std::optional<int> verify(const std::vector<std::string>& arguments,
                          const platform::resources::ResourceFolder& resourceFolder,
                          std::ostream& out, std::ostream& err) {
  std::string summary;
  try {
    // `out` is written after the try, so a failed verification leaves it untouched.
    summary = ResourceFolderVerification::run(arguments, resourceFolder);
  } catch (const std::exception& error) {
    writeLine(err, std::string("Bundle verification failed: ") + error.what());
    return kExitVerificationFailed;
  }
  writeLine(out, summary);
  return kExitVerified;
}

std::optional<int> validate(const std::vector<std::string>& arguments,
                            const platform::resources::ResourceFolder& resourceFolder,
                            std::ostream& err) {
  try {
    // Without the program path (a process may be started with none).
    const std::vector<std::string> launchArguments(
        arguments.empty() ? arguments.end() : arguments.begin() + 1, arguments.end());
    const app_base::LaunchOptions options(loadAppConfiguration(resourceFolder), launchArguments,
                                          resourceFolder.resources(), std::nullopt);
    return std::nullopt;
  } catch (const std::exception&) {
    writeLine(err, "Unsupported launch arguments or invalid bundle configuration");
    return kExitRefused;
  }
}

}  // namespace

std::optional<int> decideLaunch(const std::vector<std::string>& arguments,
                                const platform::resources::ResourceFolder& resourceFolder,
                                std::ostream& out, std::ostream& err) {
  // Found at any position, so a switch that follows "-psn_1_2" still leads to the verification,
  // which refuses the extra argument with status 1 rather than 64.
  if (std::find(arguments.begin(), arguments.end(), "--verify-bundle") != arguments.end()) {
    return verify(arguments, resourceFolder, out, err);
  }
  return validate(arguments, resourceFolder, err);
}

}  // namespace startup
