# The two ways in: `make run` (the app against the development Gateway) and `make test`.
JOBS ?= $(shell nproc)
GENERATOR := -G Ninja

.PHONY: run test build-run build-test bootstrap clean

bootstrap:
	@scripts/bootstrap

build-run: bootstrap
	@cmake -S . -B build/run $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYLORA_BUILD_TESTS=OFF -DPYLORA_BUILD_BENCH=OFF >/dev/null
	@cmake --build build/run -j $(JOBS)

run: build-run
	@scripts/run-dev build/run

build-test: bootstrap
	@cmake -S . -B build/test $(GENERATOR) -DCMAKE_BUILD_TYPE=Debug -DPYLORA_SANITIZE=ON >/dev/null
	@cmake --build build/test -j $(JOBS)

test: build-test
	@scripts/run-tests build/test

clean:
	rm -rf build
