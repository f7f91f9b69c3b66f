# Everyday commands; CMake does the building. See README.md.
BUILD       ?= build
ASAN_BUILD  ?= build-asan
BENCH_BUILD ?= build-bench
PREFIX      ?= /usr/local
JOBS        ?= $(shell nproc)

# gettext: msgfmt compiles the catalogs (po/).
BUILD_PACKAGES := cmake make g++ pkgconf libwxgtk3.2-dev libgtk-3-dev libglib2.0-dev gettext
RUN_PACKAGES   := xvfb xauth
# update-desktop-database, which `make install` runs so that Files offers
# Tabulo for folders; the toolkit's own texts in the desktop's language.
INSTALL_PACKAGES := desktop-file-utils wx3.2-i18n
# locales: the sources localedef makes the language suite's locales from.
TEST_PACKAGES  := $(RUN_PACKAGES) $(INSTALL_PACKAGES) libgtest-dev dbus dbus-x11 at-spi2-core libatk-adaptor \
                  python3 python3-pyatspi python3-xlib xdotool util-linux \
                  desktop-file-utils appstream build-essential dpkg-dev debhelper lintian clang-format \
                  libfuse3-dev fuse3 groff-base man-db locales \
                  orca speech-dispatcher openbox mutter python3-dbus libglib2.0-bin gnome-shell \
                  xsettingsd libreoffice-calc libreoffice-gtk3
# The real-share suite's clients and servers (tests/shares).
TEST_PACKAGES  += sshfs openssh-sftp-server socat gvfs gvfs-backends gvfs-fuse smbnetfs iproute2 davfs2
# Samba's and Apache's packages start and enable a server on installation:
# installed only where services do not start on installation (a policy-rc.d
# that refuses them) or on request, TABULO_SERVER_TESTS=1; their tests are
# skipped otherwise.
SERVER_PACKAGES := samba apache2
BENCH_PACKAGES := $(TEST_PACKAGES) zenity yad gnuplot-nox

# debian/control's Build-Depends, as BUILD_PACKAGES and debhelper.
PACKAGE_PACKAGES := $(BUILD_PACKAGES) build-essential dpkg-dev debhelper

.PHONY: all configure build run test bench install uninstall package clean deps-build deps-test deps-bench

all: build

deps-build:
	@tools/ensure-packages $(BUILD_PACKAGES)

# The servers only where they cannot start on installation, or on request.
define ensure-server-packages
	@if [ "$(TABULO_SERVER_TESTS)" = 1 ] || { [ -x /usr/sbin/policy-rc.d ] && \
	    { /usr/sbin/policy-rc.d smbd start; [ $$? = 101 ]; }; }; then \
	    tools/ensure-packages $(SERVER_PACKAGES); \
	fi
endef

deps-test:
	@tools/ensure-packages $(BUILD_PACKAGES) $(TEST_PACKAGES)
	$(ensure-server-packages)

deps-bench:
	@tools/ensure-packages $(BUILD_PACKAGES) $(BENCH_PACKAGES)
	$(ensure-server-packages)

# build/ is configured the same way by every target, so going from one to
# another never rebuilds what is built. Warnings fail the sanitizer build of
# `make test`, not a user's build.
configure:
	@cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DTABULO_WERROR=OFF >/dev/null

build: deps-build configure
	cmake --build $(BUILD) -j $(JOBS) --target tabulo

# Starts the program in the directory make was called from, where it writes
# archivio.txt; on a virtual display when there is no real one. The toolkit
# finds the build's catalogs through LC_PATH, after any installed ones.
run: build
	@export LC_PATH="$(abspath $(BUILD))/locale"; \
	if [ -z "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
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

# Built as the Debian package builds it: dpkg-buildflags with every hardening
# flag, and no optimisation of CMake's own on top.
bench: deps-bench
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=None -DTABULO_TESTS=OFF -DTABULO_BENCH=ON \
	    -DCMAKE_C_FLAGS="$$(dpkg-buildflags --get CFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	    -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)"
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bench/run-bench $(BENCH_BUILD)

# A system PREFIX (the default /usr/local) needs root: sudo make install.
install: build
	@tools/ensure-packages $(INSTALL_PACKAGES)
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes exactly the files `make install PREFIX=...` puts under PREFIX.
uninstall: build
	tools/uninstall $(BUILD) $(PREFIX)

# The Debian package, built by dpkg-buildpackage from debian/ (see tools/build-deb).
package:
	@tools/ensure-packages $(PACKAGE_PACKAGES)
	tools/build-deb $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD)
