# The two user commands: `make run` (set up, build, play) and `make test` (set up, build, test).
# `make run` opens the window in a match; `make run ARGS="--headless --frames 600"` passes options.
BUILD ?= build
JOBS  ?= $(shell nproc)
# Tests spend most of their time waiting on real programs and sockets, not on the processor:
# twice as many run at once as there are build jobs.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))
ARGS  ?=

.PHONY: run test test-sanitize build setup web run-web bench bench-server bench-attack fuzz-server soak clean

setup:
	@bash scripts/setup

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The game as a web page, into build-web/ (see scripts/web-build); the first run also builds the
# libraries for the browser once, into a cache outside the checkout.
web: setup
	@bash scripts/web-build $(JOBS)

run: build
	@bash scripts/run-game $(BUILD)/app/tanks $(ARGS)

# The page served by tanks-server on 127.0.0.1:8780 (WEB_ADDRESS, WEB_PORT), with the address to open.
run-web: build web
	@bash scripts/run-web $(BUILD)/server/tanks-server build-web

# The game's world clock never asks the public service from a test run (see cmake/TanksTargets.cmake).
TEST_TIME_SOURCES = http://127.0.0.1:9/api/timezone/EST

# The browser build too, so every run covers it (and the page's browser tests find it).
test: build web
	cd $(BUILD) && TANKS_TIME_SOURCES=$(TEST_TIME_SOURCES) ctest --output-on-failure -j $(TEST_JOBS) --timeout 300
	$(MAKE) --no-print-directory test-sanitize

# The networked tests again under AddressSanitizer and UndefinedBehaviorSanitizer, in their
# own build folder. Instrumented programs keep the processor busier, so these run one per job.
test-sanitize: setup
	TANKS_TIME_SOURCES=$(TEST_TIME_SOURCES) bash scripts/sanitize-tests build-asan 'networking|match|combat|pickups' $(JOBS)

bench: build
	$(BUILD)/bench/tanks-bench

# tanks-server's listeners and notification latency; BENCH_SERVER_ARGS="--listeners 20000" etc.
bench-server: build
	$(BUILD)/bench/server/tanks-server-bench --server $(BUILD)/server/tanks-server $(BENCH_SERVER_ARGS)

# tanks-server's fuzz target under libFuzzer, in a clang build of its own (by hand).
FUZZ_SECONDS ?= 60
fuzz-server: setup
	bash scripts/fuzz-server $(FUZZ_SECONDS) $(JOBS)

# The match list across two nodes on a throwaway PostgreSQL: create on one, list on the other,
# and 1,000 lists a second with 10,000 matches listed (BENCH_MATCH_LIST_ARGS="--rate 2000" etc.).
bench-match-list: build
	bash server/with-throwaway-postgres bash -c '$(BUILD)/bench/server/tanks-match-list-bench --server $(BUILD)/server/tanks-server --postgres "$$TANKS_TEST_POSTGRES" $(BENCH_MATCH_LIST_ARGS)'

# A dedicated server and a playing LAN host under the attacks the game withstands (seat
# holding, floods, held tanks, chained claims, a bad neighbour, stalls with a device elected that
# never hands back, forged LAN announcements): honest joins, tanks kept, the time back.
bench-attack: build
	bash bench/attack/attack-figures $(BUILD)

# Players per core of dedicated-server CPU and memory per match: several servers of 16
# autopiloted players on this machine (BENCH_FLEET_ARGS="--servers 8" etc.).
bench-fleet: build
	bash bench/fleet/fleet-capacity --bin $(BUILD)/app/tanks-headless $(BENCH_FLEET_ARGS)

# An hour of sixteen autopiloted clients against a dedicated server (by hand, not in CI):
# fails when the server's memory grows by 1 MB after its first minute, or an error is logged.
soak: build
	$(BUILD)/app/tanks-load --players 16 --seconds 3600 --soak

clean:
	rm -rf $(BUILD) build-web build-emscripten
