# Thin wrapper over CMake: `make run` starts the demo, `make test` runs every
# test: the suite, the suite again under ASan + UBSan, and a short fuzz run.
# Both first install the Debian packages they need that are missing
# (tools/prereqs.sh; PREREQS=: skips that).
BUILD    ?= build
ASAN     ?= build-asan
FUZZ     ?= build-fuzz
JOBS     ?= $(shell nproc)
CMAKE    ?= cmake
DEMO      = $(BUILD)/firmware/demo.hex
FUZZ_SECONDS ?= 5
MINUTES  ?= 10
PREREQS  ?= tools/prereqs.sh

# The option parser keeps every text it copies for the whole run; a replaced
# one is never released. That is the only leak to allow.
SAN_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/reliability/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build run test clean bench sanitize fuzz fuzz-smoke fuzz-campaign windows windows-test

# Windows: 64- and 32-bit corvane.exe cross-built with mingw-w64; the 64-bit
# build's tests run under wine in a private prefix inside its folder.
WIN64    ?= build-win64
WIN32    ?= build-win32
MINGW64  ?= x86_64-w64-mingw32-g++-posix
MINGW32  ?= i686-w64-mingw32-g++-posix
WINE     ?= wine
GTEST_SRC ?= /usr/src/googletest
WIN_CMAKE = $(CMAKE) -S . -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
            -DCORVANE_GTEST_SOURCE=$(GTEST_SRC)

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# The build's output shows only when it fails; a first build says that it
# takes a while.
run:
	@$(PREREQS) build demo devices
	@[ -f $(BUILD)/CMakeCache.txt ] || echo "Building Corvane (the first build takes a few minutes)..."
	@log=$$(mktemp); \
	if ! $(MAKE) --no-print-directory build > "$$log" 2>&1; then cat "$$log"; rm -f "$$log"; exit 1; fi; \
	rm -f "$$log"
	@if [ -f $(DEMO) ]; then $(BUILD)/corvane $(DEMO); else $(BUILD)/corvane; fi

# The gdb comes from the same cached step as in CI; without it the gdb
# session tests say why they are skipped.
test:
	$(PREREQS) all
	@tools/build-gdb.sh >/dev/null || echo "msp430-elf-gdb not built: the gdb session tests are skipped"
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) sanitize
	$(MAKE) fuzz-smoke
	$(MAKE) windows-test

# The sanitizer and fuzz builds keep line tables only (-g1), enough for their
# reports, and the sanitizer build optimises at -O1: a third of the compile
# time of -O2 -g.
LEAN_FLAGS = -O1 -g1 -DNDEBUG
$(ASAN)/CMakeCache.txt:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$(LEAN_FLAGS)" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=$(LEAN_FLAGS)"

sanitize: $(ASAN)/CMakeCache.txt
	$(CMAKE) --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

$(FUZZ)/CMakeCache.txt:
	$(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"

fuzz: $(FUZZ)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ) --target fuzzers -j $(JOBS)

fuzz-smoke: fuzz
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

# Every fuzz target on every core for MINUTES; merges the findings into the
# seed corpora in fuzz/corpus/ (CORES=N uses fewer cores).
fuzz-campaign: fuzz
	fuzz/campaign.sh $(FUZZ) $(MINUTES)

$(WIN64)/CMakeCache.txt:
	$(WIN_CMAKE) -B $(WIN64) -DCORVANE_MINGW_ARCH=x86_64 -DCORVANE_HOST_BUILD=$(CURDIR)/$(BUILD)

$(WIN32)/CMakeCache.txt:
	$(WIN_CMAKE) -B $(WIN32) -DCORVANE_MINGW_ARCH=i686

windows: $(WIN64)/CMakeCache.txt $(WIN32)/CMakeCache.txt
	$(CMAKE) --build $(WIN64) --target corvane -j $(JOBS)
	$(CMAKE) --build $(WIN32) --target corvane -j $(JOBS)

# Skipped, with the reason, where the cross compilers or wine are missing.
# Wine under load now and then ends a program at its start with nothing
# printed; a test that fails is run once more, and fails when it fails again.
windows-test:
	@missing=""; for t in $(MINGW64) $(MINGW32) $(WINE); do command -v $$t >/dev/null 2>&1 || missing="$$missing $$t"; done; \
	[ -f $(GTEST_SRC)/CMakeLists.txt ] || missing="$$missing $(GTEST_SRC) (googletest)"; \
	if [ -n "$$missing" ]; then echo "Windows tests skipped: not installed:$$missing"; \
	else $(MAKE) build windows && $(CMAKE) --build $(WIN64) -j $(JOBS) && \
	  cd $(WIN64) && ctest --output-on-failure --repeat until-pass:2 -j $(JOBS); fi

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x $$b ] && $$b; done

# msp430-elf-gdb from Debian's gdb-source, built once into a cache folder.
.PHONY: gdb
gdb:
	tools/build-gdb.sh

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ) $(WIN64) $(WIN32)
