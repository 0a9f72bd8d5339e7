# Top-level commands. `make test` is what CI runs.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
RELEASE_DIR ?= build-release
DEMO_DIR ?= build-demo
FUZZ_DIR ?= build-fuzz
# Warnings fail the build in the test targets (what CI runs); plain builds only report them.
WERROR ?= OFF

.PHONY: test build test-release build-release deps bench clean check-layers check-links check-format format demo demo-shot demo-build play-cpu fuzz fuzz-smoke

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DCR_SANITIZE=ON -DCR_BUILD_TESTS=ON -DCR_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Includes point down the layers that ARCHITECTURE.md draws.
check-layers:
	@bash scripts/check-layers

# Links point down the same layers: no object file needs a symbol that only a folder above
# it defines (nm over the engine's, the platform's and the viewer's objects of a build).
check-links:
	@bash scripts/check-links $(BUILD_DIR)

# Every C++ source follows .clang-format: check-format fails on any difference, format
# rewrites the files in place.
FORMAT_FILES = git ls-files -- '*.cpp' '*.h'
check-format: deps
	@$(FORMAT_FILES) | xargs -r clang-format --dry-run --Werror
format: deps
	@$(FORMAT_FILES) | xargs -r clang-format -i

test: WERROR = ON
test: check-layers build
	@bash scripts/check-links $(BUILD_DIR)
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same tests in an optimised build without sanitizers: the allocator reuses freed
# memory at once and the optimiser warns about what the Debug build lets pass.
build-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCR_SANITIZE=OFF -DCR_BUILD_TESTS=ON -DCR_WERROR=$(WERROR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test-release: WERROR = ON
test-release: check-layers build-release
	@bash scripts/check-links $(RELEASE_DIR)
	cd $(RELEASE_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	@bash scripts/install-deps bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DCR_SANITIZE=OFF -DCR_BUILD_TESTS=OFF -DCR_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b" || exit 1; fi; \
	done

# The demo work: the viewer built optimised, the demo content made by tools/mkdemo and
# packed onto the viewer as $(DEMO_DIR)/demo-viewer.
demo-build: deps
	cmake -S . -B $(DEMO_DIR) -DCMAKE_BUILD_TYPE=Release -DCR_SANITIZE=OFF -DCR_BUILD_TESTS=OFF -DCR_BUILD_BENCH=OFF
	cmake --build $(DEMO_DIR) -j $(JOBS) --target viewer mkdemo mkwork
	rm -rf $(DEMO_DIR)/demo-content
	$(DEMO_DIR)/tools/mkdemo $(DEMO_DIR)/demo-content
	$(DEMO_DIR)/tools/mkwork $(DEMO_DIR)/demo-viewer $(DEMO_DIR)/viewer/viewer $(DEMO_DIR)/demo-content

# Runs the demo on this desktop (X11, or XWayland on a Wayland session).
demo: demo-build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make demo: no display here; 'make demo-shot' runs it under Xvfb and writes $(DEMO_DIR)/demo-shot.png"; \
	else $(DEMO_DIR)/demo-viewer; fi

# Runs the demo under a private Xvfb and writes its screenshot to $(DEMO_DIR)/demo-shot.png.
demo-shot: demo-build
	bash scripts/demo-shot $(DEMO_DIR)/demo-viewer $(DEMO_DIR)/demo-shot.png

# The packed demo's CPU share of one core while its animation plays, over 20 s under a
# private Xvfb (scripts/play-cpu; scripts/idle-cpu measures it standing still).
play-cpu: demo-build
	bash scripts/play-cpu $(DEMO_DIR)/demo-viewer -

# The libFuzzer targets (fuzz/), built with Clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and their seed corpora, written by fuzz/make_seeds into
# $(FUZZ_DIR)/seeds/<target>. Warnings only report here: the project is kept clean for GCC.
FUZZ_TARGETS := document pose archive deftxt registry jpeg bmp views features filekind toolstrip editing
FUZZ_SMOKE_TARGETS := $(FUZZ_TARGETS)
fuzz:
	@bash scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=Debug -DCR_BUILD_FUZZ=ON -DCR_BUILD_TESTS=OFF -DCR_WERROR=OFF \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target make_seeds $(addprefix fuzz_,$(FUZZ_TARGETS))
	rm -rf $(FUZZ_DIR)/seeds
	$(FUZZ_DIR)/fuzz/make_seeds $(FUZZ_DIR)/seeds

# Each target over its seed corpus for a fixed number of inputs from a fixed random seed;
# what it adds to the corpus goes to a scratch folder, so the seeds stay as made. A
# sanitizer report, a crash, a leak or an input that runs out of time or memory fails.
FUZZ_RUNS ?= 500
fuzz-smoke: fuzz
	@export LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0; \
	for t in $(FUZZ_SMOKE_TARGETS); do \
	  rm -rf $(FUZZ_DIR)/smoke/$$t && mkdir -p $(FUZZ_DIR)/smoke/$$t && \
	  echo "== fuzz_$$t: $(FUZZ_RUNS) inputs" && \
	  $(FUZZ_DIR)/fuzz/fuzz_$$t -runs=$(FUZZ_RUNS) -seed=1 -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_DIR)/smoke/$$t- -print_final_stats=1 \
	    $(FUZZ_DIR)/smoke/$$t $(FUZZ_DIR)/seeds/$$t 2>$(FUZZ_DIR)/smoke/$$t.log || \
	  { tail -n 60 $(FUZZ_DIR)/smoke/$$t.log; exit 1; }; \
	  grep -E '^(Done|stat::average_exec_per_sec)' $(FUZZ_DIR)/smoke/$$t.log; \
	done

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(RELEASE_DIR) $(DEMO_DIR) $(FUZZ_DIR)
