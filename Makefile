# Two commands matter: `make run` and `make test`. Both install what they need first.
BUILD     ?= build
ARGS      ?= cli
JOBS      ?= $(shell nproc)
CMAKE_GEN  = -G Ninja
CTEST_ARGS ?=
# A test update host for the window's update check (tests/peers/update_demo.py prints them);
# empty: the release host. They are constants of the build, never read at run time.
UPDATE_HOST ?=
UPDATE_KEY  ?=
UPDATE_CA   ?=

.PHONY: all deps configure build run test plain-build plain-e2e plain-unit unit e2e bench tsan tsan-build tsan-tests \
        asan asan-build asan-tests fuzz fuzz-build clean

all: build

deps:
	scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DZANUR_UPDATE_HOST="$(UPDATE_HOST)" -DZANUR_UPDATE_KEY="$(UPDATE_KEY)" -DZANUR_UPDATE_CA="$(UPDATE_CA)"

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Builds only the program and what it links, not the test programs.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target zanur-support
	$(BUILD)/src/app/zanur-support $(ARGS)

# Every test, each compiled once where it can: the end-to-end tests on the optimised build; every
# unit test, and a few end-to-end sessions against the whole host, under AddressSanitizer and
# UBSan (asan); unit tests under ThreadSanitizer (TSAN_TESTS); and the fuzz targets compiled
# (not run), so that they cannot stop building unnoticed. The unit tests of PLAIN_UNIT_TESTS run
# on the optimised build as well. scripts/test-steps.sh runs these steps, compiling the sanitizer
# and fuzz trees in the background at idle priority while the end-to-end tests (which mostly
# wait) and then the AddressSanitizer tests run.
test:
	MAKE="$(MAKE)" BUILD="$(BUILD)" scripts/test-steps.sh

# Unit tests that need the optimised build too: common's memory release test reads glibc's own
# heap figures, which a sanitizer's allocator replaces; logic's file-name fuzzer is built by clang
# with its own sanitizers, and only there; the admission's sweeps of every table (admission's and
# the link's QUIC handshakes) run every size only there, a few under the sanitizers.
PLAIN_UNIT_TESTS ?= common logic admission link

# The optimised build's part of make test: only its test programs, the program and what they link.
plain-build: configure
	cmake --build $(BUILD) -j $(JOBS) --target e2e_tests $(patsubst %,%_unit_tests,$(PLAIN_UNIT_TESTS))

plain-e2e: plain-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e $(CTEST_ARGS)

plain-unit: plain-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit -R '^($(subst $(eval) ,|,$(PLAIN_UNIT_TESTS)))\.' $(CTEST_ARGS)

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

# Unit tests under ThreadSanitizer, by test folder: the concurrency kit's, the host's (engine,
# capture thread, video hub, sessions, workers), the link's (QUIC driver) and the rendez-vous
# tasks'. Only the named test programs and what they link are built. Third-party reports that
# are no race of ours are listed, each with its reason, in tests/sanitizers/tsan.supp.
TSAN_TESTS ?= common host link rendezvous
tsan: tsan-build
	$(MAKE) --no-print-directory tsan-tests

tsan-build: deps
	cmake -S . -B $(BUILD)-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZANUR_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(patsubst %,%_unit_tests,$(TSAN_TESTS))

tsan-tests:
	cd $(BUILD)-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -L unit -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))\.'

# Every unit test under AddressSanitizer and UndefinedBehaviorSanitizer (leaks included, but for
# the third-party leaks of tests/sanitizers/lsan.supp), then the end-to-end sessions of ASAN_E2E
# against the sanitized host: only the unit test programs, the program and the end-to-end
# programs' files that define the tests of ASAN_E2E (and what they link) are built.
asan: asan-build
	$(MAKE) --no-print-directory asan-tests

asan-build: deps
	cmake -S . -B $(BUILD)-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZANUR_SANITIZE=address \
	  -DZANUR_E2E_ONLY="$(subst $(eval) ,;,$(strip $(ASAN_E2E)))"
	cmake --build $(BUILD)-asan -j $(JOBS) --target unit_tests e2e_tests

asan-tests:
	cd $(BUILD)-asan && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS) -L unit
	cd $(BUILD)-asan && $(ASAN_ENV) ctest --output-on-failure --no-tests=error -j $(JOBS) -L e2e -R '$(ASAN_E2E_REGEX)'

ASAN_ENV = LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0
# The sessions run against the sanitized host: the program in a terminal accepting a controller
# that watches the screen in tiles, then one that sends and reads files; in-process hosts serving
# tiles over TCP, a controller over QUIC, and the web page with its WebSocket to Python and Chromium.
ASAN_E2E = app.Terminal.AConnectionRequestIsAcceptedAtTheTerminal \
           app.Terminal.TheAcceptedControllerUsesTheFilesRoot \
           host.ImageE2e.TilesDecodeToTheScreenAndFollowAMovedWindow \
           host.QuicE2e.AControllerOverQuicGetsItsSessionAndTheScreen \
           host.WebE2e.WebSocketBridgeWithPython \
           host.WebE2e.ChromiumLoadsThePageAndOpensTheWebSocketWithinThePolicy
ASAN_E2E_REGEX = ^($(subst .,\.,$(subst $(eval) ,|,$(strip $(ASAN_E2E)))))$$

# The benchmarks need a few packages of their own besides the build's (bench/deps.txt).
bench:
	scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD)-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZANUR_BUILD_BENCH=ON -DZANUR_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	@echo "benchmarks are in $(BUILD)-bench/bench/"

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz $(BUILD)-steps

# The libFuzzer targets on the presence message reader, the session message decoders and the
# window's reducer, compiled with clang: only they and what they link are built.
fuzz-build: deps
	CC=clang-14 CXX=clang++-14 cmake -S . -B $(BUILD)-fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZANUR_FUZZ=ON
	cmake --build $(BUILD)-fuzz -j $(JOBS) --target presence_message_fuzz vexo_messages_fuzz ui_reducer_fuzz

# Fuzzes them (FUZZ_SECONDS per target, default 60).
fuzz: fuzz-build
	mkdir -p $(BUILD)-fuzz/corpus-presence $(BUILD)-fuzz/corpus-vexo $(BUILD)-fuzz/corpus-ui
	$(BUILD)-fuzz/tests/presence/fuzz/presence_message_fuzz -max_total_time=$${FUZZ_SECONDS:-60} -max_len=16384 $(BUILD)-fuzz/corpus-presence tests/presence/fuzz/corpus
	$(BUILD)-fuzz/tests/vexo/fuzz/vexo_messages_fuzz -max_total_time=$${FUZZ_SECONDS:-60} -max_len=4096 $(BUILD)-fuzz/corpus-vexo tests/vexo/fuzz/corpus
	$(BUILD)-fuzz/tests/app/ui/fuzz/ui_reducer_fuzz -max_total_time=$${FUZZ_SECONDS:-60} -max_len=4096 $(BUILD)-fuzz/corpus-ui
