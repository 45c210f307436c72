# Thin wrapper over CMake: `make run` starts the demo, `make test` runs every
# test: the suite, the suite again under ASan + UBSan, and a short fuzz run.
BUILD    ?= build
ASAN     ?= build-asan
FUZZ     ?= build-fuzz
JOBS     ?= $(shell nproc)
CMAKE    ?= cmake
DEMO      = $(BUILD)/firmware/demo.hex
FUZZ_SECONDS ?= 5

# The option parser keeps every text it copies for the whole run; a replaced
# one is never released. That is the only leak to allow.
SAN_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/reliability/lsan.supp:print_suppressions=0 \
          UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: all build run test clean bench sanitize fuzz fuzz-smoke

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	@if [ -f $(DEMO) ]; then $(BUILD)/corvane $(DEMO); else $(BUILD)/corvane; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) sanitize
	$(MAKE) fuzz-smoke

$(ASAN)/CMakeCache.txt:
	$(CMAKE) -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON

sanitize: $(ASAN)/CMakeCache.txt
	$(CMAKE) --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && $(SAN_ENV) ctest --output-on-failure -j $(JOBS)

$(FUZZ)/CMakeCache.txt:
	$(CMAKE) -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCORVANE_FUZZ=ON

fuzz: $(FUZZ)/CMakeCache.txt
	$(CMAKE) --build $(FUZZ) --target fuzzers -j $(JOBS)

fuzz-smoke: fuzz
	fuzz/run.sh $(FUZZ) $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x $$b ] && $$b; done

# msp430-elf-gdb from Debian's gdb-source, built once into a cache folder.
.PHONY: gdb
gdb:
	tools/build-gdb.sh

clean:
	rm -rf $(BUILD) $(ASAN) $(FUZZ)
