# make play  - set up, build and start a visit on the demo LORD directory
# make test  - set up, build with sanitizers and run every test
# make loadtest - the same build, then 32 nodes at once on one LORD directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test play clean release install package bench screenshots loadtest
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

loadtest: build
	@$(BUILD)/tests/loadtest $(or $(N),32)

play: build
	@tools/play.sh $(BUILD)

screenshots: build
	@tools/screenshots.sh $(BUILD)

clean:
	rm -rf $(BUILD)

release: deps
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)

install: release
	@cmake --install $(RELEASE) --prefix $(PREFIX)

package: release
	@cd $(RELEASE) && cpack -G DEB

bench:
	@tools/deps.sh strace
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF -DDEED_BENCH=ON >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)
	@$(RELEASE)/deedbench $(CURDIR)/$(RELEASE)/deedcr

# make fuzz  - build the libFuzzer targets with clang and run each one for
#              FUZZ_SECONDS (the figure comes last)
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build-fuzz
.PHONY: fuzz
fuzz: deps
	@sh fuzz/run.sh $(CURDIR)/$(FUZZ_BUILD) $(FUZZ_SECONDS)
