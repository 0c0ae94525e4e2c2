# The two commands of the README: `make run` and `make check`.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=

.PHONY: run check proof bench fuzz build install install-service clean
# make install PREFIX=... DESTDIR=... UNITDIR=...
PREFIX ?= /usr/local
DESTDIR ?=
# Empty: PREFIX/lib/systemd/system for /usr and /usr/local, else /etc/systemd/system.
UNITDIR ?=

$(BUILD)/release/Makefile:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF $(CMAKE_FLAGS)

build: $(BUILD)/release/Makefile
	@scripts/deps.sh build
	cmake --build $(BUILD)/release -j $(JOBS) --target vexa

# Only writes files, all below DESTDIR when it is set: the executable and a
# vexa.ini into PREFIX/lib/vexa, a link PREFIX/bin/vexa, the service's
# /etc/vexa/vexa.ini (an edited vexa.ini is kept; new ones get mode 0640),
# the unit into UNITDIR, PREFIX/lib/sysusers.d/vexa.conf and
# /etc/logrotate.d/vexa.
install: build
	DESTDIR="$(DESTDIR)" VEXA_UNITDIR="$(UNITDIR)" cmake --install $(BUILD)/release --prefix "$(PREFIX)"

# make install, then (as root, on this machine) the system user vexa, its
# group on /etc/vexa/vexa.ini, and systemd told of the unit where it runs.
install-service:
	@[ -z "$(DESTDIR)" ] || { echo "install-service sets up this machine: run it without DESTDIR" >&2; exit 1; }
	@[ "$$(id -u)" = 0 ] || { echo "install-service needs root" >&2; exit 1; }
	$(MAKE) install
	systemd-sysusers "$(PREFIX)/lib/sysusers.d/vexa.conf"
	chgrp vexa /etc/vexa/vexa.ini
	chmod 0640 /etc/vexa/vexa.ini
	if [ -d /run/systemd/system ]; then systemctl daemon-reload; fi
	@echo "start it with: systemctl enable --now vexa"

# Configure, build, put an example vexa.ini beside the binary, start in the foreground.
run:
	@scripts/deps.sh build
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/release -j $(JOBS) --target vexa
	@[ -f $(BUILD)/release/bin/vexa.ini ] || cp src/opt/vexa/vexa.ini.example $(BUILD)/release/bin/vexa.ini
	$(BUILD)/release/bin/vexa

# The whole suite: a normal build, then ASan+UBSan, then under TSan the
# concurrency tests and the black-box lifecycle and remote shell tests against the TSan vexa
# (a race ends the process and fails the test; time bounds are skipped there).
check:
	@scripts/deps.sh check
	cmake -S . -B $(BUILD)/check -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD)/check -j $(JOBS)
	cd $(BUILD)/check && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)/asan -DCMAKE_BUILD_TYPE=Debug -DVEXA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS)
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXA_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/tsan -j $(JOBS)
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 VEXA_BB_NO_TIME_BOUNDS=1 \
		ctest --output-on-failure -j $(JOBS) -R 'Concurrency|bb_test_lifecycle|bb_test_shell_tcp'

# The long forms of the proofs, in the normal build of make check: the INI
# save killed 100 times at random points; the daemon under the full load;
# each fault test repeated 25 times.
PROOF_TARGETS = ini_save_loop vexa
PROOF_TESTS = ^py_ini_save_kill$$|^bb_test_load$$|^bb_test_faults$$
proof:
	@scripts/deps.sh check
	cmake -S . -B $(BUILD)/check -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)
	cmake --build $(BUILD)/check -j $(JOBS) --target $(PROOF_TARGETS)
	cd $(BUILD)/check && INI_SAVE_KILL_ROUNDS=100 VEXA_LOAD_FULL=1 VEXA_FAULT_ROUNDS=25 ctest --output-on-failure -V -R '$(PROOF_TESTS)'

# Every benchmark, then one table of all their rows against their peers.
bench:
	@scripts/deps.sh bench
	cmake -S . -B $(BUILD)/bench -DCMAKE_BUILD_TYPE=Release -DVEXA_TESTS=OFF -DVEXA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/bench -j $(JOBS)
	@rm -f $(BUILD)/bench/bench_summary.tsv
	@for b in $(BUILD)/bench/bin/bench_*; do echo "== $$b"; \
		VEXA_BENCH_SUMMARY=$(abspath $(BUILD))/bench/bench_summary.tsv $$b || exit 1; done
	@python3 scripts/bench_table.py $(BUILD)/bench/bench_summary.tsv

# Builds the libFuzzer programs with clang; run one with e.g.
#   build/fuzz/bin/fuzz_url fuzz/corpus/url -max_total_time=600
fuzz:
	@scripts/deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=Debug -DVEXA_FUZZ=ON -DVEXA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)/fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD)
