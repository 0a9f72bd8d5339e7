# Top-level commands. `make test` is what CI runs.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench

.PHONY: test build deps bench clean check-layers

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DCR_SANITIZE=ON -DCR_BUILD_TESTS=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Includes point down the layers that ARCHITECTURE.md draws.
check-layers:
	@bash scripts/check-layers

test: check-layers build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DCR_SANITIZE=OFF -DCR_BUILD_TESTS=OFF -DCR_BUILD_BENCH=ON
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@for b in $(BENCH_DIR)/bench/*; do \
	  if [ -f "$$b" ] && [ -x "$$b" ]; then echo "== $$b"; "$$b" || exit 1; fi; \
	done

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
