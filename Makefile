# Front door to the CMake build.
#   make          build the tools
#   make test     configure, build and run the whole test suite
#   make demo     run the tools on a sample game tree in $(BUILD_DIR)/demo
#   make install  install into PREFIX (default /usr/local)

BUILD_DIR ?= build
PREFIX ?= /usr/local
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")
JOBS := $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps configure build test demo install clean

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

clean:
	rm -rf $(BUILD_DIR)
