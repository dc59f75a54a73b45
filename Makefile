# The two set-up commands of the README: `make demo` and `make test`.
# Each installs what the machine lacks, configures and builds what it needs.
BUILD   ?= build
NATIVE  := $(BUILD)/native
WIN32   := $(BUILD)/win32
JOBS    ?= $(shell nproc)
WIN32_BUILD_TYPE ?= Release

.PHONY: all deps native kvpack win32 test bench test-native test-win32 demo clean fuzz

all: native win32

deps:
	@bash scripts/install-deps.sh

$(NATIVE)/CMakeCache.txt: | deps
	cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Debug

$(WIN32)/CMakeCache.txt: | deps
	cmake -S . -B $(WIN32) -DCMAKE_BUILD_TYPE=$(WIN32_BUILD_TYPE) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake

native: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) -j $(JOBS)

kvpack: deps $(NATIVE)/CMakeCache.txt
	cmake --build $(NATIVE) --target kvpack -j $(JOBS)

win32: deps $(WIN32)/CMakeCache.txt
	cmake --build $(WIN32) -j $(JOBS)

test-native: native
	ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

test-win32: win32
	ctest --test-dir $(WIN32) --output-on-failure

test: test-native test-win32

# The example's program and library come from the Windows tree, kvpack from the native one.
demo: win32 kvpack
	bash scripts/demo.sh $(WIN32) $(NATIVE)

# Packing, database loading and installing the reference payload, each against its peer
# (gcab, NSIS, the cabinet API) in the same run, and the size of setup.exe by its parts;
# see the README.
bench: deps
	bash scripts/bench.sh $(BUILD)/bench $(JOBS)

clean:
	rm -rf $(BUILD)

# Bounded fuzzing runs (not part of `make test`): FUZZ_TARGETS from xml (the XML reader)
# and expr (the expression evaluator), FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= xml expr
fuzz:
	bash scripts/fuzz.sh $(FUZZ_SECONDS) $(FUZZ_TARGETS)
