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

.PHONY: all deps configure build run test unit e2e bench tsan asan fuzz fuzz-build clean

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

# Every test: unit and end-to-end, then the unit tests under AddressSanitizer and UBSan, unit tests
# under ThreadSanitizer (TSAN_TESTS), then the fuzz targets compiled (not run), so that they cannot
# stop building unnoticed.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)
	$(MAKE) asan
	$(MAKE) tsan
	$(MAKE) fuzz-build

unit: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L unit

e2e: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L e2e

# Unit tests under ThreadSanitizer, by test folder: the concurrency kit's, the host's (engine,
# capture thread, video hub, sessions, workers), the link's (QUIC driver) and the rendez-vous
# tasks'. Only the named test programs and what they link are built. Third-party reports that
# are no race of ours are listed, each with its reason, in tests/sanitizers/tsan.supp.
TSAN_TESTS ?= common host link rendezvous
tsan: deps
	cmake -S . -B $(BUILD)-tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZANUR_SANITIZE=thread
	cmake --build $(BUILD)-tsan -j $(JOBS) --target $(patsubst %,%_unit_tests,$(TSAN_TESTS))
	cd $(BUILD)-tsan && TSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
	  ctest --output-on-failure -j $(JOBS) -L unit -R '^($(subst $(eval) ,|,$(TSAN_TESTS)))\.'

# Every unit test under AddressSanitizer and UndefinedBehaviorSanitizer (leaks included, but for
# the third-party leaks of tests/sanitizers/lsan.supp): only the unit test programs and what they
# link are built.
asan: deps
	cmake -S . -B $(BUILD)-asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DZANUR_SANITIZE=address
	cmake --build $(BUILD)-asan -j $(JOBS) --target unit_tests
	cd $(BUILD)-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp:print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) -L unit

# The benchmarks need a few packages of their own besides the build's (bench/deps.txt).
bench:
	scripts/install-deps.sh --bench
	cmake -S . -B $(BUILD)-bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DZANUR_BUILD_BENCH=ON -DZANUR_BUILD_TESTS=OFF
	cmake --build $(BUILD)-bench -j $(JOBS)
	@echo "benchmarks are in $(BUILD)-bench/bench/"

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan $(BUILD)-bench $(BUILD)-fuzz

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
