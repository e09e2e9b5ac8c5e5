# SPDX-License-Identifier: MIT
# Front door to the CMake build.  Every target but install and uninstall
# configures the build directory anew with CMAKE_FLAGS, so that what the
# command line says is what gets built; when a configure or a build fails,
# it names the Debian packages that are missing, if any.
#   make            build the two tools (needs a C++17 compiler, CMake, zlib)
#   make test       build and run the whole test suite
#   make demo       run the tools on a sample game tree in $(BUILD_DIR)/demo
#   make install    install what was built, the tools, their manual pages
#                   and documents, into DESTDIR and PREFIX
#   make uninstall  remove what make install installed
#   make lint       clang-format and clang-tidy over the product code
#   make check-asan      the suite built with AddressSanitizer and UBSan
#   make check-clang     the suite built with clang++
#   make check-valgrind  extraction and packing under valgrind memcheck
#   make fuzz            fuzz the PPM header reader (FUZZ_SECONDS, default 60)
#   make bench           the benchmark; see README
# The same configurations are in CMakePresets.json for plain CMake.

BUILD_DIR ?= build
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
# The Debian package groups a failed build names; see scripts/debian-deps.
HINT_GROUPS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS := $(shell nproc 2>/dev/null || echo 2)

# What each target builds, besides the tools.
TOOLS_ONLY := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=OFF
WITH_TESTS := -DBUILD_TESTING=ON -DQUINDEL_REQUIRE_TESTS=ON -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=OFF
WITH_DEMO := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=ON -DQUINDEL_BUILD_BENCH=OFF
WITH_BENCH := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=ON

# Runs a command; when it fails, names the missing packages of the groups.
hinted = { $(1); } || { scripts/debian-deps hint $(2) $(HINT_GROUPS); exit 1; }

# Configures and builds $(BUILD_DIR) with the given options, then CMAKE_FLAGS.
configure_and_build = $(call hinted,cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" \
	$(1) $(CMAKE_FLAGS) && cmake --build $(BUILD_DIR) -j $(JOBS),$(2))

PRODUCT_SOURCES := $(wildcard quindel/*.cpp)
PRODUCT_FILES := $(PRODUCT_SOURCES) $(wildcard quindel/*.h)

.PHONY: all build test demo install uninstall lint clean \
	check-asan check-clang check-valgrind fuzz bench

all: build

build:
	@$(call configure_and_build,$(TOOLS_ONLY),build)

test:
	@$(call configure_and_build,$(WITH_TESTS),test)
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

demo:
	@$(call configure_and_build,$(WITH_DEMO),demo)
	sh demo/run-demo.sh $(BUILD_DIR)

# Installs what was built; when nothing is, builds it first, as the user
# who called sudo where there is one, so that the build directory stays
# theirs.  The manifest make uninstall reads is given to them too.
install:
	@if [ ! -x $(BUILD_DIR)/extract_bmp ] || [ ! -x $(BUILD_DIR)/pack_bmp ]; then \
		echo "make install: nothing is built in $(BUILD_DIR); building it first"; \
		if [ "$$(id -u)" -eq 0 ] && [ -n "$${SUDO_USER:-}" ]; then \
			sudo -u "$$SUDO_USER" $(MAKE) build BUILD_DIR="$(BUILD_DIR)" \
				CMAKE_FLAGS="$(CMAKE_FLAGS)" || exit 1; \
		else \
			$(MAKE) build BUILD_DIR="$(BUILD_DIR)" CMAKE_FLAGS="$(CMAKE_FLAGS)" || exit 1; \
		fi; \
	fi
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@if [ "$$(id -u)" -eq 0 ]; then \
		chown "$$(stat -c %u:%g $(BUILD_DIR))" $(BUILD_DIR)/install_manifest.txt; \
	fi

uninstall:
	cmake -DMANIFEST=$(BUILD_DIR)/install_manifest.txt -DDESTDIR="$(DESTDIR)" \
		-P scripts/uninstall.cmake

# In a build directory of its own, which only has to know how the product
# code is compiled.
LINT_DIR := $(BUILD_DIR)/lint

lint:
	@$(call hinted,cmake -S . -B $(LINT_DIR) -G "$(GENERATOR)" $(TOOLS_ONLY) \
		$(CMAKE_FLAGS) && command -v clang-format clang-tidy >/dev/null,lint)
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
	sh scripts/check-licence-lines

SANITIZER_OPTIONS := ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

check-asan:
	$(SANITIZER_OPTIONS) $(MAKE) test BUILD_DIR=$(BUILD_DIR)/asan \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=address,undefined"

check-clang:
	$(MAKE) test BUILD_DIR=$(BUILD_DIR)/clang \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++" \
		HINT_GROUPS="$(HINT_GROUPS) clang"

check-valgrind:
	@$(call configure_and_build,$(WITH_DEMO),demo)
	@$(call hinted,scripts/check-valgrind $(BUILD_DIR),valgrind)

FUZZ_SECONDS ?= 60

fuzz:
	$(MAKE) build BUILD_DIR=$(BUILD_DIR)/fuzz \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DFUZZING=ON -DCMAKE_CXX_COMPILER=clang++" \
		HINT_GROUPS="$(HINT_GROUPS) fuzz"
	scripts/run-fuzzer $(BUILD_DIR)/fuzz/fuzz/ppm_header_fuzzer \
		fuzz/corpus/ppm_header $(FUZZ_SECONDS)

BENCH_RUNS ?= 31

bench:
	@$(call configure_and_build,$(WITH_BENCH),build valgrind)
	@$(call hinted,sh bench/run-bench.sh $(BUILD_DIR) $(BENCH_RUNS),valgrind)

clean:
	rm -rf $(BUILD_DIR)
