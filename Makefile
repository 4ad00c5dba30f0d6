# Velmora: build, test and run a station.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
RELEASE ?= build-release
STATION ?= station
SANITIZE_BUILD ?= build-sanitize
PREFIX ?= /usr/local
INSTALL_BUILD ?= build-install

.PHONY: all build test run release bench fuzz sanitize install clean

all: build

# The Debian packages are installed (as root) or named, and the make stops, before a build.
build:
	bash tools/deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# ctest hides the output of a skipped test: its reason is shown after the summary.
test: build
	cd $(BUILD) && rc=0 && ctest --output-on-failure -j $(JOBS) || rc=$$?; \
	  grep -h '^skipped: ' Testing/Temporary/LastTest.log 2>/dev/null | sort -u; exit $$rc

release:
	bash tools/deps.sh run
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS) --target velmora

run: release
	mkdir -p $(STATION)
	$(RELEASE)/velmora --home $(STATION) --demo

# The program, its station files and the systemd unit below PREFIX (DESTDIR stages them).
# The installed program finds its station files in PREFIX/share/velmora.
install:
	bash tools/deps.sh run
	cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF \
	  -DVELMORA_BENCH=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DVELMORA_DATA_DIR=$(PREFIX)/share/velmora
	cmake --build $(INSTALL_BUILD) -j $(JOBS) --target velmora
	DESTDIR=$(DESTDIR) cmake --install $(INSTALL_BUILD)

bench:
	bash tools/deps.sh run
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
	cmake --build $(RELEASE) -j $(JOBS)
	@for b in $(RELEASE)/bench/bench_*; do echo "== $$b"; $$b || exit 1; done
	cmake --build $(RELEASE) -j $(JOBS) --target velmora
	@for p in bench/*.py; do echo "== $$p"; python3 $$p $(RELEASE)/velmora || exit 1; done

# Every unit and system test under the address and undefined-behaviour sanitizers, in a build
# of its own. A finding ends the program that made it, so the test fails. Fake stacks stay
# off: task frames must live on the task stacks that PS, the watchdog report and the
# overflow guard measure.
SANITIZE_ENV = ASAN_OPTIONS=detect_stack_use_after_return=0:detect_leaks=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
sanitize:
	bash tools/deps.sh test
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMORA_SANITIZE=address,undefined -DVELMORA_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && rc=0 && $(SANITIZE_ENV) ctest --output-on-failure -j $(JOBS) || rc=$$?; \
	  grep -h '^skipped: ' Testing/Temporary/LastTest.log 2>/dev/null | sort -u; exit $$rc

# Fuzz targets need clang with libFuzzer; each runs for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/fuzz_*; do echo "== $$f"; \
	  mkdir -p build-fuzz/corpus/$$(basename $$f); \
	  $$f -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus/$$(basename $$f) || exit 1; done

clean:
	rm -rf $(BUILD) $(RELEASE) $(SANITIZE_BUILD) $(INSTALL_BUILD) build-fuzz
