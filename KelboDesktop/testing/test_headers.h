// What nearly every Qt test program includes, parsed once for all of them
// when the build precompiles it (KELBO_TEST_PCH): GoogleTest, Qt's widgets
// and the standard library.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore>
#include <QtGui>
#include <QtWidgets>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
