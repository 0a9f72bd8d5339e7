# Top-level commands. `make test` is what CI runs.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
RELEASE_DIR ?= build-release
DEMO_DIR ?= build-demo
# Warnings fail the build in the test targets (what CI runs); plain builds only report them.
WERROR ?= OFF

.PHONY: test build test-release build-release deps bench clean check-layers demo demo-shot demo-build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DCR_SANITIZE=ON -DCR_BUILD_TESTS=ON -DCR_WERROR=$(WERROR)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Includes point down the layers that ARCHITECTURE.md draws.
check-layers:
	@bash scripts/check-layers

test: WERROR = ON
test: check-layers build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The same tests in an optimised build without sanitizers: the allocator reuses freed
# memory at once and the optimiser warns about what the Debug build lets pass.
build-release: deps
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DCR_SANITIZE=OFF -DCR_BUILD_TESTS=ON -DCR_WERROR=$(WERROR)
	cmake --build $(RELEASE_DIR) -j $(JOBS)

test-release: WERROR = ON
test-release: check-layers build-release
	cd $(RELEASE_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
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

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(RELEASE_DIR) $(DEMO_DIR)
