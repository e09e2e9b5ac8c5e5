# Front door to the CMake build.
#   make          build the tools
#   make test     configure, build and run the whole test suite
#   make demo     run the tools on a sample game tree in $(BUILD_DIR)/demo
#   make install  install into PREFIX (default /usr/local)
#   make check-asan      the suite built with AddressSanitizer and UBSan
#   make check-clang     the suite built with clang++
#   make check-valgrind  extraction and packing under valgrind memcheck
#   make fuzz            fuzz the PPM header reader (FUZZ_SECONDS, default 60)
#   make bench           the benchmark; see README

BUILD_DIR ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test demo install clean \
	check-asan check-clang check-valgrind fuzz bench

all: build

deps:
	@scripts/debian-deps check build test

configure: deps
	@if [ ! -f $(BUILD_DIR)/CMakeCache.txt ]; then \
		cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" $(CMAKE_FLAGS); \
	fi

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo: build
	sh demo/run-demo.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

SANITIZER_OPTIONS := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

check-asan:
	$(SANITIZER_OPTIONS) $(MAKE) test BUILD_DIR=$(BUILD_DIR)/asan \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined"

check-clang:
	@scripts/debian-deps check build test clang
	$(MAKE) test BUILD_DIR=$(BUILD_DIR)/clang \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++"

check-valgrind: build
	@scripts/debian-deps check valgrind
	scripts/check-valgrind $(BUILD_DIR)

FUZZ_SECONDS ?= 60

fuzz:
	@scripts/debian-deps check build fuzz
	$(MAKE) build BUILD_DIR=$(BUILD_DIR)/fuzz \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DFUZZING=ON -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER=clang++"
	scripts/run-fuzzer $(BUILD_DIR)/fuzz/fuzz/ppm_header_fuzzer \
		fuzz/corpus/ppm_header $(FUZZ_SECONDS)

BENCH_RUNS ?= 21

bench: build
	@scripts/debian-deps check valgrind
	sh bench/run-bench.sh $(BUILD_DIR) $(BENCH_RUNS)

clean:
	rm -rf $(BUILD_DIR)
