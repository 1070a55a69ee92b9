# Thin wrapper over CMake. `make test` installs what is missing, configures,
# builds and runs every test; `make run` builds and starts the application.
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
# Release keeps CI builds short; use BUILD_TYPE=RelWithDebInfo to debug.
BUILD_TYPE ?= Release
CMAKE_EXTRA ?=

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELBO_SANITIZE=$(SANITIZE) $(CMAKE_EXTRA)

.PHONY: deps configure build test tsan bench run format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# The threaded code under ThreadSanitizer: only the programs named here (Qt is
# not built for it, so the application's Qt parts stay out).
TSAN_TARGETS ?= support_tests local_content_tests platform_async_core_tests \
	companion_runtime_tests desktop_ffi_runtime_abi_test
# Suites of threads, channels, the storage worker and the runtime.
TSAN_TESTS ?= ^(Channel|NamedThread|PoisonMutex|FaultGuard|WorkerTest|Flush/Ending|Runtime|Mailbox|desktop_ffi\.runtime_abi|Concurrent|.*Thread|Cancellation|SerialQueue|UtilityPool|Executor)
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELBO_SANITIZE=thread -DKELBO_BENCH=OFF > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' -LE 'stress|slow' -E 'Stress'

run: build
	@scripts/run-app $(BUILD)

bench: build
	@scripts/run-benchmarks $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)
