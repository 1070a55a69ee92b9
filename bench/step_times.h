// The times of named steps over the runs of a benchmark (see
// app_pet_steps.h), printed as medians in the order the steps came.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "median_time.h"

namespace app_bench {

class StepTimes {
 public:
  void add(const std::string& name, double milliseconds) {
    if (std::find(order_.begin(), order_.end(), name) == order_.end()) order_.push_back(name);
    times_[name].push_back(milliseconds);
  }

  // Each step's median ms from the start and after the step before, then
  // `last` at `lastAt` ms.
  void print(const char* title, const char* last, double lastAt) const {
    std::printf("%s, median ms from the start (after the step before):\n", title);
    double before = 0;
    for (const std::string& name : order_) {
      const double at = medianOf(times_.at(name));
      std::printf("  %-36s %8.1f (%+7.1f)\n", name.c_str(), at, at - before);
      before = at;
    }
    std::printf("  %-36s %8.1f (%+7.1f)\n", last, lastAt, lastAt - before);
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<double>> times_;
};

}  // namespace app_bench
