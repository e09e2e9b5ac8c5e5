# Front door to the CMake build.  Every target configures the build
# directory anew with CMAKE_FLAGS, so that what the command line says is
# what gets built.
#   make          build the two tools (needs a C++17 compiler, CMake, zlib)
#   make test     build and run the whole test suite
#   make demo     run the tools on a sample game tree in $(BUILD_DIR)/demo
#   make install  install the tools and their manual pages into PREFIX
#   make lint     clang-format and clang-tidy over the product code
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

# What each target builds, besides the tools.
TOOLS_ONLY := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=OFF
WITH_TESTS := -DBUILD_TESTING=ON -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=OFF
WITH_DEMO := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=ON -DQUINDEL_BUILD_BENCH=OFF
WITH_BENCH := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=ON

# Configures and builds $(BUILD_DIR) with the given options, then CMAKE_FLAGS.
configure_and_build = cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" $(1) $(CMAKE_FLAGS) && \
	cmake --build $(BUILD_DIR) -j $(JOBS)

PRODUCT_SOURCES := $(wildcard quindel/*.cpp)
PRODUCT_FILES := $(PRODUCT_SOURCES) $(wildcard quindel/*.h)

.PHONY: all build test demo install lint clean \
	check-asan check-clang check-valgrind fuzz bench

all: build

build:
	@scripts/debian-deps check build
	$(call configure_and_build,$(TOOLS_ONLY))

test:
	@scripts/debian-deps check test
	$(call configure_and_build,$(WITH_TESTS))
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo:
	@scripts/debian-deps check demo
	$(call configure_and_build,$(WITH_DEMO))
	sh demo/run-demo.sh $(BUILD_DIR)

install: build
	cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# In a build directory of its own, which only has to know how the product
# code is compiled.
LINT_DIR := $(BUILD_DIR)/lint

lint:
	@scripts/debian-deps check lint
	cmake -S . -B $(LINT_DIR) -G "$(GENERATOR)" $(TOOLS_ONLY) $(CMAKE_FLAGS)
	clang-format --dry-run --Werror $(PRODUCT_FILES)
	@# One file a run: clang-tidy 14 carries analyzer state from one to the
	@# next.  Its count of the warnings it suppressed in system headers is
	@# left out.
	@for source in $(PRODUCT_SOURCES); do \
		echo "clang-tidy $$source"; \
		clang-tidy -p $(LINT_DIR) --quiet --warnings-as-errors='*' \
			$$source >$(LINT_DIR)/clang-tidy.log 2>&1; \
		status=$$?; \
		grep -v '^[0-9]* warnings generated\.$$' $(LINT_DIR)/clang-tidy.log; \
		[ $$status -eq 0 ] || exit 1; \
	done

SANITIZER_OPTIONS := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

check-asan:
	$(SANITIZER_OPTIONS) $(MAKE) test BUILD_DIR=$(BUILD_DIR)/asan \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined"

check-clang:
	@scripts/debian-deps check test clang
	$(MAKE) test BUILD_DIR=$(BUILD_DIR)/clang \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++"

check-valgrind:
	@scripts/debian-deps check demo valgrind
	$(call configure_and_build,$(WITH_DEMO))
	scripts/check-valgrind $(BUILD_DIR)

FUZZ_SECONDS ?= 60

fuzz:
	@scripts/debian-deps check fuzz
	$(MAKE) build BUILD_DIR=$(BUILD_DIR)/fuzz \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DFUZZING=ON -DCMAKE_CXX_COMPILER=clang++"
	scripts/run-fuzzer $(BUILD_DIR)/fuzz/fuzz/ppm_header_fuzzer \
		fuzz/corpus/ppm_header $(FUZZ_SECONDS)

BENCH_RUNS ?= 21

bench:
	@scripts/debian-deps check build valgrind
	$(call configure_and_build,$(WITH_BENCH))
	sh bench/run-bench.sh $(BUILD_DIR) $(BENCH_RUNS)

clean:
	rm -rf $(BUILD_DIR)
