# The two user commands are `make run` and `make test`; the rest are helpers for developers.
SHELL := /bin/bash
.DEFAULT_GOAL := run

PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: run test setup build package format format-check lint sanitize fuzz bench screenshots clean

setup:
	@scripts/setup.sh

build: setup
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) -j$$(nproc)

run:
	@if [ -z "$${DISPLAY:-}" ] && [ -z "$${WAYLAND_DISPLAY:-}" ]; then \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it from a desktop session" >&2; exit 1; fi
	@$(MAKE) --no-print-directory build
	@scripts/run.sh

# The Debian package of the release build, signed-update key from KIVO_RELEASE_PUBKEY_FILE (the
# environment or `make package KIVO_RELEASE_PUBKEY_FILE=...`), else the project's release key.
package: setup
	@cmake --preset package $(if $(KIVO_RELEASE_PUBKEY_FILE),-DKIVO_RELEASE_PUBKEY_FILE=$(abspath $(KIVO_RELEASE_PUBKEY_FILE))) >/dev/null
	@cmake --build --preset package -j$$(nproc)
	@cd build/package && cpack -G DEB >/dev/null
	@echo "package: $$(ls build/package/kivo-messenger_*.deb)"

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
	@node scripts/check-ui-imports.mjs

sanitize: setup
	@scripts/test-sanitizers.sh

fuzz: setup
	@scripts/fuzz.sh

bench: build
	@scripts/bench.sh

screenshots: build
	@KIVO_E2E_APP_BINARY=$(CURDIR)/$(BUILD_DIR)/kivo-messenger scripts/screenshots.sh

clean:
	rm -rf build
