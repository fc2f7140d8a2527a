# Top-level convenience targets.  `make run` and `make test` do all set-up
# on a fresh Debian 12 machine: missing packages, configure, build.
BUILD ?= build
JOBS  ?= $(shell nproc)
PKGS  := g++ cmake make pkg-config nasm libgtest-dev libncurses-dev libtomlplusplus-dev
# Oracles used by the tests (real FAT, partition and emulator tools).
TEST_PKGS := mtools dosfstools fdisk qemu-utils qemu-system-x86 seabios nasm tmux clang libclang-rt-14-dev
# The emulators the exports are started in (qevpc export).
TEST_PKGS += bochs bochsbios vgabios bochs-term dosbox

.PHONY: all deps test-deps configure build run test clean

all: build

deps:
	@./tools/ensure-packages.sh $(PKGS)

test-deps:
	@./tools/ensure-packages.sh $(PKGS) $(TEST_PKGS)

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@$(BUILD)/tools/qevpc run hwsetup

test: test-deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)
