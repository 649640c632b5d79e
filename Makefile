# make play  - set up, build and start a visit on the demo LORD directory
# make test  - set up, build with sanitizers and run every test
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test play clean release install package bench
PREFIX ?= /usr/local
RELEASE ?= build-release

all: build

deps:
	@tools/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DDEED_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

play: build
	@tools/play.sh $(BUILD)

clean:
	rm -rf $(BUILD)

release: deps
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

install: release
	@cmake --install $(RELEASE) --prefix $(PREFIX)

package: release
	@cd $(RELEASE) && cpack -G DEB

bench: deps
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF -DDEED_BENCH=ON >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)
	@$(RELEASE)/deedbench $(RELEASE)/deedcr
