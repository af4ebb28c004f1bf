# One entry point for setting up, building, running, testing and measuring Tessary.
BUILD ?= build
BUNDLE := $(BUILD)/bundle
JOBS ?= 2

CLIENT_SOURCES := $(shell find client -path client/node_modules -prune -o -path client/dist -prune -o -type f -print)

.PHONY: all deps build run lint test bench client native clean

all: build

# Debian packages (with sudo when not root) and npm packages; quick when everything is present.
deps:
	@tools/deps.sh

# The 3D asset viewer, compiled to WebAssembly; the client's build copies it from public/ into dist/.
VIEWER_MODULE := client/public/asset-viewer/tessary_asset_viewer.mjs
$(VIEWER_MODULE): $(wildcard viewer/src/*) viewer/build_module.sh
	viewer/build_module.sh client/public/asset-viewer

client/dist/index.html: $(CLIENT_SOURCES) $(VIEWER_MODULE) package-lock.json templates/catalogue.json
	npm run build -w client
	@touch $@

client: deps client/dist/index.html

native: client
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j$(JOBS)

build: native

run: build
	@tools/run.sh

# Formatting and type checks; `make test` starts with them and stops at the first finding.
lint: client
	@tools/lint.sh

test: build
	@tools/lint.sh
	@tools/test.sh

bench: build
	node bench/chunks.mjs
	node bench/startup.mjs
	$(BUILD)/bench/tessary-bench-run-stream
	node bench/runs_memory.mjs
	BUILD=$(BUILD) viewer/fuzz/long_fuzz.sh
	cd e2e && npx vitest run --config vitest.bench.config.ts

clean:
	rm -rf $(BUILD) client/dist
