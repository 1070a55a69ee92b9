// What nearly every Qt test program includes, parsed once for all of them
// when the build precompiles it (KELBO_TEST_PCH): GoogleTest, Qt's widgets
// and network, QCoro's tasks, JSON for Modern C++ and the standard library
// (measured: JSON and Qt's network classes were a sixth of a test source's
// compile time).
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QtCore>
#include <QtGui>
#include <QtNetwork>
#include <QtWidgets>

#include <qcoro/qcorotask.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <vector>
