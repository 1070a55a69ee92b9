#include <gtest/gtest.h>
TEST(SampleContent, Placeholder) {}
