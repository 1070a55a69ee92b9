# Thin wrapper over CMake. `make test` installs what is missing, configures,
# builds and runs every test; `make run` builds and starts the application.
BUILD ?= build
JOBS ?= $(shell nproc)
SANITIZE ?=
# Release keeps CI builds short; use BUILD_TYPE=RelWithDebInfo to debug.
BUILD_TYPE ?= Release
CMAKE_EXTRA ?=

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DKELBO_SANITIZE=$(SANITIZE) $(CMAKE_EXTRA)

.PHONY: deps configure build test e2e sanitize tsan bench run format clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# A test that fails and then passes on its second run is shown in the log
# but does not fail the run: the tests of real windows, sound and loopback
# networking depend on how loaded the machine is.
RETRY = --repeat until-pass:2

test: build
	@cd $(BUILD) && ctest --output-on-failure $(RETRY) -j $(JOBS) $(CTEST_ARGS)
	@$(MAKE) --no-print-directory e2e

# The end-to-end journey: the installed development build (the folder and
# configuration `make run` uses) walked through as a user, on a desktop of
# its own, against the local service on the development origin's port.
E2E_PORT ?= 8443
DEV_BUILD = $(BUILD)-dev
# The journey's test program depends on everything its install holds; the
# update its world offers is the same sources built one number ahead, after
# them, so that the compiler cache already has their objects.
e2e: deps
	@CCACHE_BASEDIR="$${CCACHE_BASEDIR:-$(CURDIR)}" cmake -S . -B $(DEV_BUILD) -G Ninja \
		-DCMAKE_BUILD_TYPE=Release -DKELBO_BENCH=OFF \
		-DKELBO_DEVELOPMENT_ORIGIN=https://127.0.0.1:$(E2E_PORT) > /dev/null
	@CCACHE_BASEDIR="$${CCACHE_BASEDIR:-$(CURDIR)}" cmake --build $(DEV_BUILD) -j $(JOBS) \
		--target journey_tests
	@CCACHE_BASEDIR="$${CCACHE_BASEDIR:-$(CURDIR)}" CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) \
		cmake --build $(DEV_BUILD) --target update_build_ahead
	@cd $(DEV_BUILD) && ctest -L e2e --output-on-failure $(RETRY)

# Every test again under AddressSanitizer and UndefinedBehaviorSanitizer, in
# a clang build that also has the libFuzzer targets (KELBO_FUZZ=ON), then a
# short run of each fuzz target. -O1 keeps the instrumented build quick. The
# crash-injection tests, which fork and kill hundreds of children, and the
# soak stay in the plain pass.
SAN_BUILD ?= build-san
FUZZ_SECONDS ?= 8
sanitize: deps
	@CC=clang CXX=clang++ cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE= \
		-DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DKELBO_FUZZ=ON -DKELBO_BENCH=OFF > /dev/null
	@cmake --build $(SAN_BUILD) -j $(JOBS)
	@cd $(SAN_BUILD) && ctest --output-on-failure $(RETRY) -j $(JOBS) -LE slow -E 'InstallCrashStress'
	@scripts/fuzz-briefly $(SAN_BUILD) $(FUZZ_SECONDS)

# The threaded code under ThreadSanitizer: only the programs named here (Qt is
# not built for it, so the application's Qt parts stay out).
TSAN_TARGETS ?= support_tests local_content_tests platform_async_core_tests \
	companion_runtime_tests desktop_ffi_runtime_abi_test desktop_ffi_stress_test \
	analytics_events_tests analytics_delivery_tests
# Suites of threads, channels, the storage worker and the runtime, the
# analytics service, and the stress test of hosts sharing one library.
TSAN_TESTS ?= ^(Channel|NamedThread|PoisonMutex|FaultGuard|WorkerTest|Flush/Ending|Runtime|Mailbox|desktop_ffi\.runtime_abi|Concurrent|.*Thread|Cancellation|SerialQueue|UtilityPool|Executor|Stress\.|AnalyticsService|Scripted/DataFinderProvider|AnalyticsOutbox|DataFinderEncoding|CollectorConnectivity)
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE= -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 \
		-DKELBO_SANITIZE=thread -DKELBO_BENCH=OFF > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target $(TSAN_TARGETS)
	@cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' -LE slow -E 'InstallCrashStress'

run: deps
	@JOBS=$(JOBS) scripts/run-app $(BUILD)

bench: build
	@bench/engine $(BUILD)

format:
	@git ls-files '*.cpp' '*.h' '*.c' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)
