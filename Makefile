# Everyday commands; CMake does the building. See README.md.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
BENCH_BUILD ?= build-bench
PREFIX      ?= /usr/local
JOBS        ?= $(shell nproc)

BUILD_PACKAGES := cmake make g++ pkg-config libwxgtk3.2-dev libgtk-3-dev
RUN_PACKAGES   := xvfb xauth
TEST_PACKAGES  := $(RUN_PACKAGES) libgtest-dev dbus dbus-x11 at-spi2-core libatk-adaptor \
                  python3 python3-pyatspi python3-xlib xdotool util-linux \
                  desktop-file-utils appstream dpkg-dev file clang-format \
                  libfuse3-dev fuse3 groff-base \
                  orca speech-dispatcher openbox mutter python3-dbus libglib2.0-bin gnome-shell \
                  xsettingsd
BENCH_PACKAGES := $(TEST_PACKAGES) zenity yad gnuplot-nox

PACKAGE_PACKAGES := file dpkg-dev

.PHONY: all configure build run test bench install uninstall package clean deps-build deps-test deps-bench

all: build

deps-build:
	@tools/ensure-packages $(BUILD_PACKAGES)

deps-test:
	@tools/ensure-packages $(BUILD_PACKAGES) $(TEST_PACKAGES)

deps-bench:
	@tools/ensure-packages $(BUILD_PACKAGES) $(BENCH_PACKAGES)

# build/ is configured the same way by every target, so going from one to
# another never rebuilds what is built. Warnings fail the sanitizer build of
# `make test`, not a user's build.
configure:
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTABULO_WERROR=OFF >/dev/null

build: deps-build configure
	cmake --build $(BUILD) -j $(JOBS) --target tabulo

# Starts the program in the directory make was called from, where it writes
# archivio.txt; on a virtual display when there is no real one.
run: build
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
	@$(MAKE) --no-print-directory configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure

bench: deps-bench
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTABULO_TESTS=OFF -DTABULO_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run-bench $(BENCH_BUILD)

# A system PREFIX (the default /usr/local) needs root: sudo make install.
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes exactly the files `make install PREFIX=...` puts under PREFIX.
uninstall: build
	tools/uninstall $(BUILD) $(PREFIX)

# Never a .deb without Depends: dpkg-shlibdeps (dpkg-dev) and file must be there.
package: build
	@tools/ensure-packages $(PACKAGE_PACKAGES)
	cd $(BUILD) && cpack -G DEB
	@deb=$$(ls -t $(BUILD)/tabulo_*.deb | head -n 1); \
	depends=$$(dpkg-deb -f "$$deb" Depends); \
	if [ -z "$$depends" ]; then echo "$$deb has no Depends: not a usable package" >&2; rm -f "$$deb"; exit 1; fi; \
	echo "$$deb: Depends: $$depends"

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
