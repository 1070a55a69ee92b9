// Every command under testdata/ (<case>.in.json) is answered with exactly the
// bytes of <case>.out.json, which ends with one line feed after the reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_paths.h"
#include "client-foundation/call.h"

namespace client_foundation {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> golden_inputs(const fs::path& folder) {
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().string().ends_with(".in.json")) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

int count_under(const std::vector<fs::path>& inputs, std::string_view folder) {
  return static_cast<int>(std::count_if(inputs.begin(), inputs.end(), [&](const fs::path& p) {
    return p.string().find(folder) != std::string::npos;
  }));
}

TEST(Golden, AnswersEveryGoldenCommandWithItsExpectedBytes) {
  const std::vector<fs::path> inputs = golden_inputs(fs::path(KELBO_TESTDATA) / "testdata");
  // Each event has its object form, its array form and at least one refusal.
  EXPECT_GE(count_under(inputs, "/record/"), 23 * 3);
  EXPECT_GT(count_under(inputs, "/prepare/"), 0);
  EXPECT_GT(count_under(inputs, "/response/"), 0);

  for (const fs::path& input : inputs) {
    std::string expected =
        read_file(input.string().substr(0, input.string().size() - 8) + ".out.json");
    ASSERT_TRUE(expected.ends_with('\n')) << input;
    expected.pop_back();
    EXPECT_EQ(call(read_file(input)), expected) << input;
  }
}

}  // namespace
}  // namespace client_foundation
