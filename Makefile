# Thin wrapper around CMake. `make test` and `make asan` are what CI runs.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
DEMO_ROOT ?= $(CURDIR)/demo-root

.PHONY: all deps build test asan bench bench-peer demo install clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARNWICK_SANITIZE=ON -DTARNWICK_BENCH=OFF >/dev/null
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) -j $(JOBS) --output-on-failure

bench: build
	scripts/run-benchmarks $(BUILD)

# Beside Dovecot on one generated folder (PEER_N messages, default 100000);
# installs Dovecot from Debian's packages when missing.
bench-peer: build
	scripts/bench-peer $(BUILD)

# Headers, libraries, pkg-config file and CMake package under PREFIX.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

demo: build
	scripts/demo $(BUILD) $(DEMO_ROOT)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO_ROOT)
