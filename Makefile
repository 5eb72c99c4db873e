# The two entry points of the README. Both install what is missing first.
#   make run               build and run the main program
#   make test              build and run every test
#   make test SANITIZE=1   the same under AddressSanitizer + UndefinedBehaviorSanitizer
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-asan
CMAKE_ARGS += -DVESTA_SANITIZE=ON
else
BUILD ?= build
endif

.PHONY: all deps configure build run test fuzz clean

all: build

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS) > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@cmake --build $(BUILD) --target run

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) $(CTEST_ARGS)

# libFuzzer targets under clang, each run for FUZZ_SECONDS (20) from its seeds.
FUZZ_SECONDS ?= 20
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVESTA_FUZZ=ON -DVESTA_FUZZ_SECONDS=$(FUZZ_SECONDS) > /dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz

clean:
	rm -rf build build-asan build-fuzz
