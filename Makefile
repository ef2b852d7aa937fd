# Thin wrapper around CMake. `make test` and `make asan` are what CI runs.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
DEMO_ROOT ?= $(CURDIR)/demo-root

.PHONY: all deps build test asan bench bench-peer demo demo-stop e2e install clean fuzz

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

# Every libFuzzer target for FUZZ_SECONDS each (clang build in build-fuzz).
FUZZ_SECONDS ?= 60
fuzz: deps
	scripts/fuzz all $(FUZZ_SECONDS)

# Crash loops and stress tests of every store, longer than the suite runs
# them: SOAK_SECONDS a crash loop, TW_SOAK_OPS operations a stress process.
SOAK_SECONDS ?= 60
.PHONY: soak
soak: build
	scripts/soak $(SOAK_SECONDS) $(BUILD)

# Beside Dovecot on one generated folder (PEER_N messages, default 100000);
# installs Dovecot from Debian's packages when missing.
bench-peer: build
	scripts/bench-peer $(BUILD)

# Headers, libraries, pkg-config file and CMake package under PREFIX.
PREFIX ?= /usr/local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The demo and the browser tests build only what the site needs (the admin
# command and the page programs), quietly: one line here, the whole output in
# $(BUILD)/build.log (its tail is shown when the build fails).
SITE_TARGETS = tarnwick $(addprefix cgi_,login mailbox message action prefs logout)
QUIET_BUILD = mkdir -p $(BUILD) && echo "building into $(BUILD)/ (output in $(BUILD)/build.log) ..." && \
	{ cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo && \
	  cmake --build $(BUILD) -j $(JOBS) --target $(SITE_TARGETS); } \
	>$(BUILD)/build.log 2>&1 || { tail -n 40 $(BUILD)/build.log; exit 1; }

# A narrated walk through a fresh root, then the site on 127.0.0.1 (port 8080,
# or DEMO_PORT).
demo: deps
	@scripts/install-deps site
	@$(QUIET_BUILD)
	@scripts/demo $(BUILD) $(DEMO_ROOT)

# Stops the demo's server and removes its shared-memory segment.
demo-stop:
	@scripts/site stop $(DEMO_ROOT) && echo "demo stopped: no server, port or segment left"

# Browser tests (headless Chromium) against sites of their own.
e2e: deps
	@scripts/install-deps site e2e
	@$(QUIET_BUILD)
	@scripts/e2e $(BUILD)

clean:
	-@scripts/site stop $(DEMO_ROOT)
	-@for r in $(wildcard $(BUILD)/e2e/*/site); do scripts/site stop $$(cd $$r/.. && pwd); done
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEMO_ROOT)
