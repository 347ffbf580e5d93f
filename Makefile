# The two commands of the README: `make run` and `make test`. Each installs what is missing,
# configures and builds before it runs. `make run` needs only the programs' own libraries; the test
# and benchmark tools come with `make test`. `make dist` and `make deb` make the release packages.
PRESET ?= default
BUILD_DIR_default := build
BUILD_DIR_debug := build-debug
BUILD_DIR_asan := build-asan
BUILD_DIR_tsan := build-tsan
BUILD_DIR := $(BUILD_DIR_$(PRESET))

.PHONY: all deps deps-run deps-release configure build run test test-asan test-tsan test-windows bench dist \
	deb release-check fuzz soak format clean

all: build

deps:
	@scripts/install-deps test

deps-run:
	@scripts/install-deps run

deps-release:
	@scripts/install-deps dist

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

# Tests and benchmarks stay out of this configure so that their libraries need not be installed;
# `make test` (or `cmake --preset`) turns them back on in the same build folder.
run: deps-run
	cmake --preset $(PRESET) -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
	cmake --build --preset $(PRESET) --target qmfix
	./$(BUILD_DIR)/app/qmfix

test: build
	ctest --preset $(PRESET)

test-asan:
	$(MAKE) test PRESET=asan

# ThreadSanitizer on the threaded tests only (audio output, playback): builds just those targets.
test-tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

# The release packages, into build/release/: the portable tarball (programs relinked statically from
# the objects of the normal build) and the Debian package.
dist: deps-release
	cmake --preset default
	cmake --build --preset default --target dist

deb: deps-release
	cmake --preset default
	cmake --build --preset default
	cd build && cpack

# Checks both packages, in a minimal Debian 12 root when one can be made (root, debootstrap).
release-check: dist deb
	ctest --preset release

# Every fuzz target for FUZZ_SECONDS each on its seed corpus (fuzz/corpus/), built with clang in
# build-fuzz/; any sanitizer report or crash fails (scripts/fuzz). With FUZZ_SEED, each target makes
# its own fixed number of inputs from that seed: the same inputs on every machine, as CI runs it.
FUZZ_SECONDS ?= 60
FUZZ_SEED ?=
fuzz: deps
	scripts/fuzz $(FUZZ_SECONDS) $(FUZZ_SEED)

# The soak: the embedded song through the real sound output and SDL's dummy driver for SOAK_SECONDS
# (default ten minutes) with the other cores busy; reports late audio cycles and underruns.
SOAK_SECONDS ?= 600
soak: build
	./$(BUILD_DIR)/bench/song_soak $(SOAK_SECONDS)

# The Windows build (mingw-w64, static) and its tests under Wine, in a Wine prefix of its own that
# is set up once.
WINE_ENV := WINEPREFIX=$(CURDIR)/build-windows/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# The Windows build embeds the song that the native build compiles from the same source; the native
# qmsong renders what DirectSound must have played, and qmsong.exe must write what it writes.
# qmsong.exe's libraries are cross-built from Debian's sources into build-windows/deps once
# (packaging/windows/build-deps.sh).
test-windows:
	@scripts/install-deps windows
	cmake --preset default
	cmake --build --preset default --target qm_embedded_song qmsong sound_compare
	packaging/windows/build-deps.sh build-windows/deps
	cmake --preset windows -DQM_SONG_IMAGE=$(CURDIR)/build/assets/lanterns.qms -DQM_NATIVE_BUILD_DIR=$(CURDIR)/build
	@[ -f build-windows/wineprefix/system.reg ] || $(WINE_ENV) wineboot -i
	cmake --build --preset windows
	ctest --preset windows

bench: build
	@for b in $(BUILD_DIR)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build build-debug build-asan build-tsan build-fuzz build-windows
