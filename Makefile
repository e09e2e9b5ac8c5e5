# SPDX-License-Identifier: MIT
# Front door to the CMake build.  Every target but install and uninstall
# configures the build directory anew with CMAKE_FLAGS, so that what the
# command line says is what gets built; when a configure or a build fails,
# it names the Debian packages that are missing, if any.
#   make            build the two tools (needs a C++17 compiler, CMake, zlib)
#   make test       build and run the whole test suite: a count now and
#                   then, each failure with its output, each skipped test
#                   with its reason, and the summary last
#   make demo       run the tools on a sample game tree in $(BUILD_DIR)/demo
# On Debian and Ubuntu, make test and make demo first install the packages
# they lack when run as root, in one line before and one after, apt-get's
# own output in $(BUILD_DIR)/debian-deps.log, and stop naming the command
# that installs them otherwise; INSTALL_DEPS=no leaves that out, for
# packagers and build machines, and INSTALL_DEPS=dry-run says what they
# would install instead.  Nothing else installs a package.
#   make install    bring the tools up to date, then install them, their
#                   manual pages and documents into DESTDIR and PREFIX
#   make uninstall  remove what the last make install with the same
#                   DESTDIR and PREFIX installed
#   make dist       the release archive, $(BUILD_DIR)/NAME-VERSION.tar.gz, of
#                   the files git tracks, the same bytes from the same files
#   make distcheck  make dist, then the archive unpacked, built, tested,
#                   installed and uninstalled without git, as a packager
#                   would, in $(BUILD_DIR)/distcheck
#   make lint       clang-format and clang-tidy over the product code
#   make check-asan      the suite built with AddressSanitizer and UBSan
#   make check-clang     the suite built with clang++
#   make check-valgrind  extraction and packing under valgrind memcheck, and
#                        a test of the suite through it
#   make fuzz            fuzz the PPM header reader, then the PNG reader
#                        (FUZZ_SECONDS each, default 60)
#   make bench           the benchmark; see bench/README.md
#   make coverage        the suite built with coverage: what no test runs
# The same configurations are in CMakePresets.json for plain CMake.

BUILD_DIR ?= build
PREFIX ?= /usr/local
DESTDIR ?=
CMAKE_FLAGS ?=
# The Debian package groups a failed build names; see scripts/debian-deps.
HINT_GROUPS ?=
# Whether make test and make demo install the Debian packages they lack.
INSTALL_DEPS ?= yes
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS := $(shell nproc 2>/dev/null || echo 2)

# What each target builds, besides the tools.
TOOLS_ONLY := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=OFF
WITH_TESTS := -DBUILD_TESTING=ON -DQUINDEL_REQUIRE_TESTS=ON -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=OFF
WITH_DEMO := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=ON -DQUINDEL_BUILD_BENCH=OFF
WITH_BENCH := -DBUILD_TESTING=OFF -DQUINDEL_BUILD_DEMO=OFF -DQUINDEL_BUILD_BENCH=ON

# Runs a command; when it fails, names the missing packages of the groups.
hinted = { $(1); } || { scripts/debian-deps hint $(2) $(HINT_GROUPS); exit 1; }

# Installs the missing Debian packages of the groups, as INSTALL_DEPS says,
# what apt-get prints going to a log in the build directory.
DEPS_LOG = $(BUILD_DIR)/debian-deps.log
ifeq ($(INSTALL_DEPS),yes)
install_deps = scripts/debian-deps install --log $(DEPS_LOG) $(1)
else ifeq ($(INSTALL_DEPS),dry-run)
install_deps = scripts/debian-deps install --dry-run --log $(DEPS_LOG) $(1)
else ifeq ($(INSTALL_DEPS),no)
install_deps = :
else
$(error INSTALL_DEPS is yes, no or dry-run, not '$(INSTALL_DEPS)')
endif

# Configures and builds $(BUILD_DIR) with the given options, then CMAKE_FLAGS.
configure_and_build = $(call hinted,cmake -S . -B $(BUILD_DIR) -G "$(GENERATOR)" \
	$(1) $(CMAKE_FLAGS) && cmake --build $(BUILD_DIR) -j $(JOBS),$(2))

PRODUCT_SOURCES := $(wildcard quindel/*.cpp)
PRODUCT_FILES := $(PRODUCT_SOURCES) $(wildcard quindel/*.h)

.PHONY: all build test demo install uninstall dist distcheck lint clean configure_and_build_coverage configure_with_tests \
	check-asan check-clang check-valgrind fuzz bench coverage

all: build

build:
	@$(call configure_and_build,$(TOOLS_ONLY),build)

test:
	@$(call install_deps,test)
	@$(call configure_and_build,$(WITH_TESTS),test)
	@scripts/run-tests $(BUILD_DIR) $(JOBS)

demo:
	@$(call install_deps,demo)
	@$(call configure_and_build,$(WITH_DEMO),demo)
	sh demo/run-demo.sh $(BUILD_DIR)

# Installs the tools as the sources are: a configured build directory is
# brought up to date first (the tools' targets, and the manual pages if
# CMake has to run again), and where nothing is configured, the tools are
# built as make builds them.  Under sudo that build runs as the owner of
# the build directory, or, where there is none yet, as the user who called
# sudo, so that no file in it becomes root's.  What was installed is then
# listed in the build directory, in a list of its own for each DESTDIR
# and PREFIX, which make uninstall reads; the list is given to the build
# directory's owner too.
INSTALL_LIST = scripts/install-list $(BUILD_DIR) "$(DESTDIR)" "$(PREFIX)"

install:
	@as=""; \
	if [ "$$(id -u)" -eq 0 ] && [ -n "$${SUDO_USER:-}" ]; then \
		owner=$$(stat -c %u $(BUILD_DIR) 2>/dev/null || id -u "$$SUDO_USER"); \
		[ "$$owner" -eq 0 ] || as="sudo -u #$$owner"; \
	fi; \
	if [ -f $(BUILD_DIR)/CMakeCache.txt ]; then \
		$(call hinted,$$as cmake --build $(BUILD_DIR) -j $(JOBS) --target extract_bmp pack_bmp,build); \
	else \
		echo "make install: nothing is built in $(BUILD_DIR); building it first"; \
		$$as $(MAKE) build BUILD_DIR="$(BUILD_DIR)" \
			CMAKE_FLAGS="$(CMAKE_FLAGS)" || exit 1; \
	fi
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"
	@list=$$($(INSTALL_LIST)) && mv $(BUILD_DIR)/install_manifest.txt "$$list" && \
	if [ "$$(id -u)" -eq 0 ]; then \
		chown "$$(stat -c %u:%g $(BUILD_DIR))" "$$list"; \
	fi

uninstall:
	@scripts/uninstall "$$($(INSTALL_LIST))" "$(DESTDIR)" "$(PREFIX)"

# The name and the version as project() in CMakeLists.txt sets them.
ARCHIVE := $(BUILD_DIR)/$(shell sed -n \
	's/^project.\([^ ]*\) VERSION \([^ ]*\) .*/\1-\2/p' CMakeLists.txt).tar.gz

dist:
	@scripts/dist $(ARCHIVE)

# As a packager runs them, with the variables of this make.
distcheck: dist
	@MAKE="$(MAKE)" INSTALL_DEPS="$(INSTALL_DEPS)" CMAKE_FLAGS="$(CMAKE_FLAGS)" \
		scripts/distcheck $(ARCHIVE) $(BUILD_DIR)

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
	@$(call configure_and_build,$(WITH_TESTS),test)
	@$(call hinted,scripts/check-valgrind $(BUILD_DIR),valgrind)

FUZZ_SECONDS ?= 60

fuzz:
	$(MAKE) build BUILD_DIR=$(BUILD_DIR)/fuzz \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DFUZZING=ON -DCMAKE_CXX_COMPILER=clang++" \
		HINT_GROUPS="$(HINT_GROUPS) fuzz"
	scripts/run-fuzzer $(BUILD_DIR)/fuzz/fuzz/ppm_header_fuzzer \
		fuzz/corpus/ppm_header $(FUZZ_SECONDS)
	scripts/run-fuzzer $(BUILD_DIR)/fuzz/fuzz/png_image_fuzzer \
		fuzz/corpus/png_image $(FUZZ_SECONDS)

BENCH_RUNS ?= 31

bench:
	@$(call configure_and_build,$(WITH_BENCH),build valgrind)
	@$(call hinted,sh bench/run-bench.sh $(BUILD_DIR) $(BENCH_RUNS),valgrind)

# The suite built with coverage recording, in a build directory of its
# own, then the line and the branch coverage of each product file and the
# lines that no test runs.  It is for finding untested behaviour, not a
# target: a test that fails under it is listed, and the figures printed
# all the same.  The records start empty and writable by anyone, so that
# a tool that a test runs as another user adds to them too, instead of
# saying on its standard error that it cannot.
COVERAGE_DIR := $(BUILD_DIR)/coverage
GCOVR := gcovr --root . --object-directory $(COVERAGE_DIR) --filter 'quindel/'

coverage:
	@$(call install_deps,test coverage)
	@$(MAKE) --no-print-directory configure_and_build_coverage
	@find $(COVERAGE_DIR) -name '*.gcno' | sed 's/gcno$$/gcda/' | \
		while read -r record; do : >"$$record" && chmod 666 "$$record"; done
	@ctest --test-dir $(COVERAGE_DIR) -j $(JOBS) \
		>$(COVERAGE_DIR)/ctest.log 2>&1 || \
		{ echo "make coverage: these tests failed under coverage:"; \
		grep -E '\(Failed|\(Timeout|\(Subprocess' $(COVERAGE_DIR)/ctest.log; }
	@echo "== Lines: run, of those there are, and those never run"
	@$(GCOVR) --txt
	@echo "== Branches: taken, of those there are"
	@$(GCOVR) --branches --txt

configure_and_build_coverage:
	@$(MAKE) --no-print-directory BUILD_DIR=$(COVERAGE_DIR) \
		CMAKE_FLAGS="$(CMAKE_FLAGS) -DCOVERAGE=ON -DCMAKE_BUILD_TYPE=Debug" \
		HINT_GROUPS="$(HINT_GROUPS) coverage" configure_with_tests

configure_with_tests:
	@$(call configure_and_build,$(WITH_TESTS),test)

clean:
	rm -rf $(BUILD_DIR)
