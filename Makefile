# Everyday commands; CMake does the building. See README.md.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
BENCH_BUILD ?= build-bench
PREFIX      ?= /usr/local
JOBS        ?= $(shell nproc)

BUILD_PACKAGES := cmake make g++ pkg-config libwxgtk3.2-dev
RUN_PACKAGES   := xvfb xauth
TEST_PACKAGES  := $(RUN_PACKAGES) libgtest-dev dbus dbus-x11 at-spi2-core libatk-adaptor \
                  python3 python3-pyatspi python3-xlib xdotool util-linux \
                  desktop-file-utils appstream dpkg-dev file clang-format \
                  libfuse3-dev fuse3
BENCH_PACKAGES := $(TEST_PACKAGES) zenity gnuplot-nox

.PHONY: all build run test bench install package clean deps-build deps-test deps-bench

all: build

deps-build:
	@tools/ensure-packages $(BUILD_PACKAGES)

deps-test:
	@tools/ensure-packages $(BUILD_PACKAGES) $(TEST_PACKAGES)

deps-bench:
	@tools/ensure-packages $(BUILD_PACKAGES) $(BENCH_PACKAGES)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps-build $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Starts the program in the directory make was called from, where it writes
# archivio.txt; on a virtual display when there is no real one.
run: deps-build build
	@if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	    tools/ensure-packages $(RUN_PACKAGES); \
	    echo "No display found: Tabulo runs on a virtual X display (xvfb-run); stop it with Ctrl+C."; \
	    cd "$(CURDIR)" && exec xvfb-run -a "$(abspath $(BUILD))/tabulo"; \
	else \
	    cd "$(CURDIR)" && exec "$(abspath $(BUILD))/tabulo"; \
	fi

# The sanitizer build runs the in-process tests first; the whole suite runs
# last, so its summary closes the output.
test: deps-test
	cmake -S . -B $(ASAN_BUILD) -DTABULO_SANITIZE=ON -DTABULO_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest -L "unit|gui|faults" --output-on-failure
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTABULO_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure

bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTABULO_TESTS=OFF -DTABULO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run-bench $(BENCH_BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
