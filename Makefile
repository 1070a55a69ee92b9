# Thin wrapper over CMake. `make test` installs what is missing, configures,
# builds and runs every test; `make run` builds and starts the application.
BUILD ?= build
JOBS ?= $(shell sh scripts/cpu-count)
# Tests at once: one per CPU, four at most. A test program is itself several
# busy processes (an X server, a window manager, the service, proxies), so
# more at once only makes each one slower than on any user's machine.
TEST_JOBS ?= $(shell [ $(JOBS) -gt 4 ] && echo 4 || echo $(JOBS))
SANITIZE ?=
# Release keeps the program's builds short; use BUILD_TYPE=RelWithDebInfo to debug.
BUILD_TYPE ?= Release
CMAKE_EXTRA ?=
# The compiler cache keys objects by paths relative to the clone, so that
# every build folder of a clone, and another clone of the same sources,
# share the objects of the same flags.
export CCACHE_BASEDIR ?= $(CURDIR)
# The test programs' shared precompiled header (KELBO_TEST_PCH) is made in
# the same build as the objects that use it: the cache takes it by its
# content, whatever its time stamps (no source uses __DATE__ or __TIME__).
export CCACHE_SLOPPINESS ?= pch_defines,time_macros,include_file_mtime,include_file_ctime
# Its users are keyed by the digest written beside it (<header>.sum), which
# leaves out the tree's folders, rather than by its bytes, which name them.
export CCACHE_PCH_EXTSUM ?= true

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELBO_SANITIZE=$(SANITIZE) $(CMAKE_EXTRA)

.PHONY: deps configure build test e2e fuzz tsan bench run format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# `make test` compiles the sources once, in the checked build: clang at -O1
# with AddressSanitizer and UndefinedBehaviorSanitizer in every module and
# libFuzzer's coverage in the engine (KELBO_FUZZ=ON), the libraries and
# programs in units of 16 sources (headers parsed once a unit), the test
# programs and benchmarks at -O0 without coverage, the Qt ones sharing one
# precompiled header, all linked by lld. It runs every test program there
# (each one process for all its cases), fuzzes
# each target briefly, and walks the end-to-end journey on the development
# build of the same flags, whose objects the compiler cache already holds.
TEST_BUILD ?= build-check
CHECKED_FLAGS = -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	-DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DKELBO_FUZZ=ON -DKELBO_TEST_FLAGS=-O0 \
	-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 -DKELBO_TEST_PCH=ON
FUZZ_SECONDS ?= 8
# AddressSanitizer keeps 8 frames of where a block was allocated and freed
# instead of 30: unwinding them at every allocation took nearly a fifth of
# the tests' time. A report's own stack is still whole.
CHECKED_ASAN_OPTIONS = malloc_context_size=8
test e2e fuzz: export ASAN_OPTIONS ?= $(CHECKED_ASAN_OPTIONS)
# Test programs print their failures alone (and what the code under test
# logs), so that a failure heads a program's output where a log is cut.
test e2e tsan: export GTEST_BRIEF ?= 1

# First, in a few seconds, that no folder of the application includes one
# that includes it back, sources and tests alike (scripts/include-cycles).
test: deps
	@scripts/include-cycles
	@cmake -S . -B $(TEST_BUILD) $(CHECKED_FLAGS) > /dev/null
	@cmake --build $(TEST_BUILD) -j $(JOBS)
	@cd $(TEST_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -LE e2e $(CTEST_ARGS)
	@scripts/fuzz-briefly $(TEST_BUILD) $(FUZZ_SECONDS)
	@$(MAKE) --no-print-directory e2e

# The end-to-end journey: the installed development build (the checked
# build's flags, stamped with the local service's origin) walked through as
# a user, on a desktop of its own, against the local service on the
# development origin's port. The update its world offers is the same
# sources one build number ahead, built after them so that the compiler
# cache already has their objects.
E2E_PORT ?= 8443
E2E_BUILD = $(TEST_BUILD)-dev
e2e: deps
	@cmake -S . -B $(E2E_BUILD) $(CHECKED_FLAGS) -DKELBO_BENCH=OFF \
		-DKELBO_DEVELOPMENT_ORIGIN=https://127.0.0.1:$(E2E_PORT) > /dev/null
	@cmake --build $(E2E_BUILD) -j $(JOBS) --target journey_tests
	@CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) cmake --build $(E2E_BUILD) --target update_build_ahead
	@cd $(E2E_BUILD) && ctest -L e2e --output-on-failure

# A longer fuzzing run of every target in the checked build.
fuzz:
	@scripts/fuzz-briefly $(TEST_BUILD) $(FUZZ_SECONDS)

# The threaded code under ThreadSanitizer: only the programs named here (Qt is
# not built for it, so the application's Qt parts stay out), in units of 16
# sources as the checked build (on two cores 117 s against 288 file by file).
TSAN_TARGETS ?= support_tests local_content_tests platform_async_core_tests \
	companion_runtime_tests desktop_ffi_runtime_abi_test desktop_ffi_stress_test \
	analytics_core_tests
# Suites of threads, channels, the storage worker and the runtime, the
# analytics service, and the stress test of hosts sharing one library
# (GoogleTest's filter over those programs' cases).
TSAN_CASES ?= Channel*:NamedThread*:PoisonMutex*:FaultGuard*:WorkerTest*:Flush/Ending*:Runtime*:Mailbox*:Concurrent*:*Thread*:Cancellation*:SerialQueue*:UtilityPool*:Executor*:Stress.*:AnalyticsService*:Scripted/DataFinderProvider*:AnalyticsOutbox*:DataFinderEncoding*:CollectorConnectivity*-InstallCrashStress*
TSAN_PROGRAMS = ^($(subst $(eval) ,|,$(strip $(TSAN_TARGETS)))|desktop_ffi\.runtime_abi)$$
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DKELBO_TEST_FLAGS=-O0 \
		-DKELBO_SANITIZE=thread -DKELBO_BENCH=OFF \
		-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && GTEST_FILTER='$(TSAN_CASES)' ctest --output-on-failure -j $(TEST_JOBS) -R '$(TSAN_PROGRAMS)' -LE slow

run: deps
	@JOBS=$(JOBS) scripts/run-app $(BUILD)

bench: build
	@bench/engine $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	@rm -rf $(BUILD) $(TEST_BUILD) $(E2E_BUILD) $(E2E_BUILD)-ahead build-tsan
