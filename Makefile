# The two user commands are `make run` and `make test`; the rest are helpers for developers.
SHELL := /bin/bash
.DEFAULT_GOAL := run

PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: run test setup build format format-check lint sanitize fuzz bench screenshots clean

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j$$(nproc)

run: build
	@scripts/run.sh

test: setup
	@scripts/test.sh

format: setup
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
	@npx prettier --write . >/dev/null

format-check:
	@git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
	@npx prettier --check .

lint:
	@npx tsc --noEmit -p tsconfig.json
	@npx eslint .

sanitize: setup
	@scripts/test-sanitizers.sh

fuzz: setup
	@scripts/fuzz.sh

bench: build
	@scripts/bench.sh

screenshots: build
	@scripts/screenshots.sh

clean:
	rm -rf build
