# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
RELEASE ?= build-release
ASAN ?= build-asan
TSAN ?= build-tsan
FUZZBUILD ?= build-fuzz
BENCHBUILD ?= build-bench
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
# Tests of the parts that run threads: the runtime, the service client and
# the tool runner.
TSAN_TESTS = term_tests tea_tests service_tests tools_tests
FUZZ_TARGETS = $(patsubst fuzz/%_fuzz.cpp,%,$(wildcard fuzz/*_fuzz.cpp))

.PHONY: setup build release run demo test bench clean check check-asan check-tsan fuzz install \
  uninstall package

setup:
	@scripts/setup

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(RELEASE)/build.ninja: CMakeLists.txt
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=OFF -DVELMAR_BENCH=OFF

release: setup $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target velmar

run: release
	./$(RELEASE)/velmar

# Installing: the release program, its manual page, the bash and zsh
# completions and the README under $(PREFIX), below $(DESTDIR) when given
# (the CMake install rules; `cmake --install` does the same).
PREFIX ?= /usr/local

install: setup $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target velmar velmar_completions
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE) --prefix "$(PREFIX)"

# Removes exactly the files `make install` puts in place (give it the same
# PREFIX and DESTDIR).
uninstall:
	DESTDIR="$(DESTDIR)" cmake -DBUILD=$(RELEASE) -DPREFIX="$(PREFIX)" -P cmake/uninstall.cmake

# A Debian package of the release program: $(RELEASE)/velmar_<version>_<arch>.deb.
package: setup $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS) --target velmar velmar_completions
	cd $(RELEASE) && cpack -G DEB

# A full agent turn without network or account: the program against the
# stand-in service's demo conversation, in a temporary home and folder. Builds
# only the two programs it needs; no test runs.
demo: setup $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target velmar velmar-standin
	@scripts/demo $(BUILD)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# Every benchmark, built for release in its own folder: the styling and
# runtime benches, the screen bench (frames, cards, scroll clamp, streamed
# fragments, key presses) and the whole program in a pseudo-terminal.
# bench/README.md keeps a summary of the latest figures.
$(BENCHBUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMAR_TESTS=ON -DVELMAR_BENCH=ON

bench: setup $(BENCHBUILD)/build.ninja
	cmake --build $(BENCHBUILD) -j $(JOBS) --target velmar style_bench term_bench screen_bench diff_bench bytes_bench pty_bench
	$(BENCHBUILD)/bench/style_bench
	$(BENCHBUILD)/bench/term_bench
	$(BENCHBUILD)/bench/screen_bench
	$(BENCHBUILD)/bench/diff_bench
	$(BENCHBUILD)/bench/bytes_bench
	$(BENCHBUILD)/bench/pty_bench

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, then
# the threaded parts under ThreadSanitizer.
check: check-asan check-tsan

# Tests send SIGSEGV, SIGBUS and SIGFPE to programs on purpose, to see the
# program's own handler give the terminal back; the sanitizers' handlers for
# those signals would take over. Bad accesses are still caught by the
# instrumentation before they fault, and a real fault still fails its test.
ASAN_OPTIONS = detect_leaks=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0
LSAN_OPTIONS = suppressions=$(CURDIR)/tests/lsan.supp
TSAN_OPTIONS = halt_on_error=1:second_deadlock_stack=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0

$(ASAN)/build.ninja: CMakeLists.txt
	cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g -O1" \
	  -DVELMAR_BENCH=OFF "-DVELMAR_SANITIZE=address;undefined"

check-asan: setup $(ASAN)/build.ninja
	cmake --build $(ASAN) -j $(JOBS)
	cd $(ASAN) && ASAN_OPTIONS=$(ASAN_OPTIONS) LSAN_OPTIONS=$(LSAN_OPTIONS) \
	  UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) --timeout 300

$(TSAN)/build.ninja: CMakeLists.txt
	cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMAR_BENCH=OFF \
	  -DVELMAR_SANITIZE=thread

check-tsan: setup $(TSAN)/build.ninja
	cmake --build $(TSAN) -j $(JOBS) --target $(TSAN_TESTS)
	cd $(TSAN) && TSAN_OPTIONS=$(TSAN_OPTIONS) \
	  ctest --output-on-failure -j $(JOBS) --timeout 300 -L '^($(subst $(eval) ,|,$(TSAN_TESTS)))$$'

# Each libFuzzer target for FUZZ_SECONDS, starting from its seeds in
# fuzz/corpus/<name>/; new inputs and crashes stay in $(FUZZBUILD).
$(FUZZBUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMAR_FUZZ=ON -DVELMAR_TESTS=OFF -DVELMAR_BENCH=OFF

fuzz: setup $(FUZZBUILD)/build.ninja
	cmake --build $(FUZZBUILD) -j $(JOBS) --target fuzz_targets
	@set -e; for t in $(FUZZ_TARGETS); do \
	  echo "== $$t: $(FUZZ_SECONDS) s"; \
	  mkdir -p $(FUZZBUILD)/corpus/$$t $(FUZZBUILD)/artifacts/$$t; \
	  $(FUZZBUILD)/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=$(FUZZBUILD)/artifacts/$$t/ $(FUZZBUILD)/corpus/$$t fuzz/corpus/$$t; \
	done

clean:
	rm -rf $(BUILD) $(RELEASE) $(ASAN) $(TSAN) $(FUZZBUILD) $(BENCHBUILD)
