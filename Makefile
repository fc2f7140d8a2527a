# Top-level convenience targets.  `make run` and `make test` do all set-up
# on a fresh Debian 12 machine: missing packages, configure, build.
BUILD ?= build
JOBS  ?= $(shell nproc)
PKGS  := g++ cmake make pkg-config nasm libgtest-dev libncurses-dev libtomlplusplus-dev libpng-dev console-data
# Oracles used by the tests (real FAT, partition and emulator tools).
TEST_PKGS := strace man-db mtools dosfstools fdisk qemu-utils qemu-system-x86 seabios nasm tmux clang libclang-rt-14-dev
# The emulators the exports are started in (qevpc export).
TEST_PKGS += bochs bochsbios vgabios bochs-term dosbox
# Plays --cast files back into a terminal.
TEST_PKGS += asciinema
# Reads --cast files in the terminal tests (each frame's screen and time).
TEST_PKGS += python3
# Runs the README's --json example in its test.
TEST_PKGS += jq

.PHONY: all deps test-deps configure build run test deb install clean screens web web-serve web-test

all: build

deps:
	@./tools/ensure-packages.sh $(PKGS)

test-deps:
	@./tools/ensure-packages.sh $(PKGS) $(TEST_PKGS)

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Builds only the launcher it runs (not the tests), quietly: the build's
# output is shown only when it fails.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target qevpc >$(BUILD)/make-run.log 2>&1 || { cat $(BUILD)/make-run.log; exit 1; }
	@$(BUILD)/tools/qevpc run hwsetup

test: test-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The pictures of docs/screens/ (headless runs with --png).
screens: configure
	@cmake --build $(BUILD) -j $(JOBS) --target qevpc >$(BUILD)/make-screens.log 2>&1 || { cat $(BUILD)/make-screens.log; exit 1; }
	@./tools/make-screens.sh $(BUILD)/tools/qevpc docs/screens

# A Debian package of the installed layout: $(BUILD)/qevpc_VERSION_ARCH.deb.
# Built apart in $(BUILD)-deb, without the tests, linked with Debian's
# shared libraries (dpkg-shlibdeps, from dpkg-dev, names them), the terminal
# front end and the pictures as modules (tools/launcher/front_ends.h),
# optimised across files at link time.
deb: deps
	@./tools/ensure-packages.sh dpkg-dev
	@cmake -S . -B $(BUILD)-deb -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQEVPC_TESTS=OFF -DQEVPC_STATIC_LIBS=OFF -DQEVPC_FRONT_END_MODULES=ON -DQEVPC_LTO=ON >/dev/null
	@cmake --build $(BUILD)-deb -j $(JOBS) >$(BUILD)-deb/build.log 2>&1 || { cat $(BUILD)-deb/build.log; exit 1; }
	@mkdir -p $(BUILD) && rm -f $(BUILD)/qevpc_*.deb
	@cd $(BUILD)-deb && rm -f qevpc_*.deb && cpack -G DEB >/dev/null && cp qevpc_*.deb $(CURDIR)/$(BUILD)/
	@ls $(CURDIR)/$(BUILD)/qevpc_*.deb

# Installs into PREFIX (default /usr/local).
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(BUILD)-deb

# The browser page (docs/WEB.md): Debian's emscripten builds $(WEB) from the
# platform's libraries without the terminal and the pictures; web-serve
# serves it on 127.0.0.1; web-test runs the browser tests (Debian's
# chromium and firefox-esr, driven by the npm package playwright-core).
WEB ?= build-web
WEB_BUILD ?= $(BUILD)-emscripten
WEB_PORT ?= 8000
WEB_PKGS := emscripten nasm console-data libtomlplusplus-dev
WEB_TEST_PKGS := chromium firefox-esr mtools dosfstools
export NODE_PATH ?= /usr/share/nodejs

web:
	@./tools/ensure-packages.sh $(WEB_PKGS)
	@mkdir -p $(WEB_BUILD)
	@emcmake cmake -S . -B $(WEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DQEVPC_TERMINAL=OFF -DQEVPC_PICTURES=OFF \
	  -DQEVPC_TESTS=OFF -DQEVPC_WEB_OUT=$(CURDIR)/$(WEB) >$(WEB_BUILD)/make-web.log 2>&1 || { cat $(WEB_BUILD)/make-web.log; exit 1; }
	@cmake --build $(WEB_BUILD) -j $(JOBS) >>$(WEB_BUILD)/make-web.log 2>&1 || { cat $(WEB_BUILD)/make-web.log; exit 1; }
	@echo "The page is in $(WEB)/ (any static file host serves it)."

web-serve: web
	@echo "Serving $(WEB)/ at http://127.0.0.1:$(WEB_PORT)/ (Ctrl-C stops)"
	@cd $(WEB) && python3 -m http.server --bind 127.0.0.1 $(WEB_PORT)

web-test: web build
	@./tools/ensure-packages.sh $(WEB_TEST_PKGS)
	@command -v node >/dev/null && command -v npm >/dev/null || { echo "web-test needs node and npm (Node.js 20 or later)"; exit 1; }
	@cd tests/web && npm ci --no-audit --no-fund >/dev/null
	@QEVPC_WEB_DIR=$(CURDIR)/$(WEB) QEVPC_BINARY=$(CURDIR)/$(BUILD)/tools/qevpc node --test --test-concurrency=1 tests/web/
