# lurnn: host (x86_64) and target (aarch64) builds, tests and benchmarks.
#   make        install what is missing, build the host and aarch64 libraries
#   make check  every test: host under ASan/UBSan, then aarch64 under qemu
#   make bench  host benchmarks (Release)
#   make insns  executed AArch64 instructions per element of each benchmark case
#   make fuzz   every libFuzzer target FUZZ_SECONDS seconds (clang, build/fuzz)

JOBS ?= $(shell nproc)
HOST := build/host
ASAN := build/host-asan
TARGET := build/aarch64
BENCH := build/bench
TOOLCHAIN := cmake/aarch64-linux-gnu.cmake
# The instruction counter: a qemu plugin, built for the host that runs qemu.
HOSTCC ?= gcc
COUNTER := build/tools/qemu-insns.so
PACKAGES := cmake g++ make binutils g++-aarch64-linux-gnu qemu-user googletest libgtest-dev libbenchmark-dev
FUZZ := build/fuzz
FUZZ_SECONDS ?= 10
FUZZ_JOBS ?= 4
FUZZ_PACKAGES := cmake make clang libclang-rt-14-dev

.PHONY: all deps fuzz-deps host target check check-host check-target bench insns fuzz clean

all: host target

deps fuzz-deps:
	@missing=""; \
	for p in $(if $(filter fuzz-deps,$@),$(FUZZ_PACKAGES),$(PACKAGES)); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing || \
	    { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; }; \
	  else \
	    echo "missing packages:$$missing (run as root, or: sudo apt-get install -y$$missing)"; exit 1; \
	  fi; \
	fi

host: deps
	cmake -S . -B $(HOST) -DCMAKE_BUILD_TYPE=Release -DLURNN_TESTS=OFF
	cmake --build $(HOST) -j $(JOBS) --target lurnn

target: deps
	cmake -S . -B $(TARGET) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN)
	cmake --build $(TARGET) -j $(JOBS) --target lurnn

check: check-host check-target

check-host: deps
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DLURNN_SANITIZE=ON
	cmake --build $(ASAN) -j $(JOBS)
	ctest --test-dir $(ASAN) -j $(JOBS) --output-on-failure

check-target: deps
	cmake -S . -B $(TARGET) -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(TOOLCHAIN)
	cmake --build $(TARGET) -j $(JOBS)
	ctest --test-dir $(TARGET) -j $(JOBS) --output-on-failure

bench: deps
	cmake -S . -B $(BENCH) -DCMAKE_BUILD_TYPE=Release -DLURNN_TESTS=OFF -DLURNN_BENCH=ON
	cmake --build $(BENCH) -j $(JOBS) --target lurnn_bench
	$(BENCH)/bench/lurnn_bench $(BENCH_ARGS)

$(COUNTER): tools/qemu-insns.c | deps
	mkdir -p $(@D)
	$(HOSTCC) -O2 -Wall -Wextra -shared -fPIC -o $@ $<

insns: target $(COUNTER)
	cmake --build $(TARGET) -j $(JOBS) --target lurnn_insns
	bench/count-insns $(TARGET) $(abspath $(COUNTER)) "$(CASES)"

fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=Debug -DLURNN_TESTS=OFF -DLURNN_FUZZ=ON
	cmake --build $(FUZZ) -j $(JOBS) --target lurnn_fuzz
	fuzz/run $(FUZZ) $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
