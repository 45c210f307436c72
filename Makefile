# Thin wrapper over CMake: `make run` starts the demo, `make test` runs every test.
BUILD    ?= build
JOBS     ?= $(shell nproc)
CMAKE    ?= cmake
DEMO      = $(BUILD)/firmware/demo.hex

.PHONY: all build run test clean bench

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

run: build
	@if [ -f $(DEMO) ]; then $(BUILD)/corvane $(DEMO); else $(BUILD)/corvane; fi

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x $$b ] && $$b; done

clean:
	rm -rf $(BUILD)
