// A private home for one start of the program: HOME and the XDG
// configuration, data and runtime folders under a temporary folder, removed
// with it. The data folder may be shared between homes, so that content
// installed by one run is found by the next. Main thread of a benchmark.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app_process.h"

namespace app_bench {

class HomeFolders {
 public:
  // `data` names a data folder to share instead of one of its own.
  explicit HomeFolders(std::optional<std::filesystem::path> data = std::nullopt) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelbo-app-bench-XXXXXX");
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    root_ = pattern;
    data_ = data ? *data : root_ / "data";
    for (const auto& folder : {root_ / "config", root_ / "runtime", data_}) {
      std::filesystem::create_directories(folder);
    }
    std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  }
  HomeFolders(const HomeFolders&) = delete;
  HomeFolders& operator=(const HomeFolders&) = delete;
  ~HomeFolders() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& data() const { return data_; }
  Variables variables() const {
    return {{"HOME", root_.string()},
            {"XDG_CONFIG_HOME", (root_ / "config").string()},
            {"XDG_DATA_HOME", data_.string()},
            {"XDG_RUNTIME_DIR", (root_ / "runtime").string()}};
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path data_;
};

}  // namespace app_bench
