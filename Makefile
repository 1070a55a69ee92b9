# Thin wrapper over CMake. `make test` installs what is missing, configures,
# builds and runs every test; `make run` builds and starts the application.
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
# Release keeps CI builds short; use BUILD_TYPE=RelWithDebInfo to debug.
BUILD_TYPE ?= Release
CMAKE_EXTRA ?=

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELBO_SANITIZE=$(SANITIZE) $(CMAKE_EXTRA)

.PHONY: deps configure build test bench run format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

bench: build
	@scripts/run-benchmarks $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)
