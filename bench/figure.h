// The line a benchmark prints for each of its figures, which
// bench/engine gathers from every program into one table:
//   figure <TAB> name <TAB> value <TAB> baseline name <TAB> baseline <TAB> unit
// The figure and its baseline are costs in the same unit, measured in the
// same run, so that value / baseline reads the same way for every figure:
// lower is better.
#pragma once

#include <cstdio>

inline void print_figure(const char* name, double value, const char* baseline_name, double baseline,
                         const char* unit) {
  std::printf("figure\t%s\t%.6g\t%s\t%.6g\t%s\n", name, value, baseline_name, baseline, unit);
}
