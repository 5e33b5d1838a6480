# Convenience wrapper around CMake. `make run` and `make test` install what is
# missing first, so they work on a fresh Debian 12 machine.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
JOBS       ?= $(shell nproc)
# Seconds each fuzz target runs in `make fuzz`, and how many run at once.
FUZZ_SECONDS ?= 15
FUZZ_JOBS    ?= 1
CMAKE_GEN  := -G Ninja

.PHONY: deps configure build run test soak asan-test tsan-test fuzz bench fxbench bench-applets format clean

deps:
	@./scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The applet `make run` plays (examples/NAME.kvs): the show, or e.g. hello.
RUN_APPLET ?= show
# Without a desktop the player runs headless and saves a PNG still of every
# scene, naming each.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then \
	  ./$(BUILD)/tools/player/KovalanthPlayer -DEBUGDEVICE @stdout $(BUILD)/examples/$(RUN_APPLET).kva; \
	else \
	  mkdir -p $(BUILD)/snapshots && KV_SNAPSHOT_DIR=$(BUILD)/snapshots \
	    ./$(BUILD)/tools/player/KovalanthPlayer -DEBUGDEVICE @stdout $(BUILD)/examples/$(RUN_APPLET).kva; \
	fi

# Each program's whole suite (labels os4 and mos).
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L os4 -LE slow
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L mos -LE slow

# The soak test (label soak, in no other target): SOAK_SECONDS of load on
# the player, its memory, descriptors and timers watched.
SOAK_SECONDS ?= 600
soak: build
	cd $(BUILD) && KV_SOAK_SECONDS=$(SOAK_SECONDS) ctest --output-on-failure -V -L soak

asan-test: deps
	cmake -S . -B $(BUILD_ASAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BUILD_BENCH=OFF
	cmake --build $(BUILD_ASAN) -j $(JOBS)
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -L os4 -LE slow
	cd $(BUILD_ASAN) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -L mos -LE slow

tsan-test: deps
	cmake -S . -B $(BUILD_TSAN) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKV_TSAN=ON -DKV_BUILD_BENCH=OFF
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(JOBS) -L tsan

fuzz: deps
	KV_BUILD_JOBS=$(JOBS) ./scripts/fuzz.sh --seconds $(FUZZ_SECONDS) --jobs $(FUZZ_JOBS)

bench: build
	./$(BUILD)/bench/kv_bench

fxbench: build
	./$(BUILD)/bench/fxbench

bench-applets: build
	python3 bench/applets/compare.py --build $(BUILD)

format:
	find engine runtime graphics pixel layers sound platform tools tests bench \
	  \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) build-fuzz
