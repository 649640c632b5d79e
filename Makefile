# make play  - build the game (release, no tests) and start a visit on the demo LORD directory
# make test  - set up, build everything with sanitizers and run every test
# make help  - every target
BUILD ?= build
RELEASE ?= build-release
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
# The build trees' own makes run below this one: no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all help deps build test play clean release install package bench screenshots loadtest fuzz uninstall clustertest

all: build

help:
	@echo "make play         build the game (release, no tests) and play a visit on demo/"
	@echo "make test         build everything with sanitizers (build/) and run every test"
	@echo "make build        build the test tree only"
	@echo "make loadtest     32 real nodes at once on one LORD directory (N=... to change)"
	@echo "make crashtest    scripted visits killed with SIGKILL at each file change; the figure last"
	@echo "make bench        what a node costs: visits on up to 10,000,000 records vs cat, locks, idle, memory, writes, rlogin callers"
	@echo "make fuzz         each libFuzzer target for FUZZ_SECONDS (default 60), built with clang"
	@echo "make screenshots  docs/screenshots/*.png from a scripted visit"
	@echo "make clustertest  as root: the LORD directory on a GlusterFS volume with two clients, fscheck and 32 nodes"
	@echo "make release      the release build ($(RELEASE)/)"
	@echo "make install      install into PREFIX (default /usr/local; PREFIX=... to change)"
	@echo "make uninstall    remove what make install put into PREFIX (the same PREFIX)"
	@echo "make package      a Debian package: $(RELEASE)/deedcroft_<version>_<arch>.deb"
	@echo "make deps         install every package the targets above need (clustertest installs its own)"
	@echo "make clean        remove every build tree ($(BUILD)/ $(RELEASE)/ $(FUZZ_BUILD)/); demo/ is kept"
	@echo "make help         this list"

deps:
	@tools/deps.sh build web test fuzz package lintian screenshots strace

# The test tree: debug, sanitizers, every test; a compiler warning in our
# own sources stops it (with the compiler the code is kept clean for).
define test_tree
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Debug -DDEED_SANITIZE=ON -DDEED_WERROR=ON >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
endef

build:
	@tools/deps.sh build test
	$(test_tree)

# The tests also build the fuzz targets with clang and check the Debian
# package with lintian: everything is installed before the tests start.
test:
	@tools/deps.sh build test fuzz package lintian
	$(test_tree)
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

loadtest: build
	@$(BUILD)/tests/loadtest $(or $(N),32)

.PHONY: crashtest
crashtest: build
	@$(BUILD)/tests/crashtest

# Not part of make test: it needs root, a GlusterFS daemon, FUSE and
# network namespaces, all of which it makes and removes itself.
clustertest: build
	@tools/deps.sh cluster
	@tools/clustertest.sh $(BUILD)

screenshots: build
	@tools/screenshots.sh $(BUILD)

# The release tree: what a visit, an installation or the package needs.
RELEASE_CONFIGURE = cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF

play:
	@tools/deps.sh build web
	@tools/quiet.sh $(RELEASE)/make-play.log "Building deedcr, lordsim and data files in $(RELEASE)/ (release, no tests)" \
	  sh -c '$(RELEASE_CONFIGURE) && cmake --build $(RELEASE) -j $(JOBS) --target deedcr lordsim shipped_data'
	@tools/play.sh $(RELEASE)

release:
	@tools/deps.sh build web
	@tools/quiet.sh $(RELEASE)/make-release.log "Building the release in $(RELEASE)/" \
	  sh -c '$(RELEASE_CONFIGURE) && cmake --build $(RELEASE) -j $(JOBS)'

install: release
	@cmake --install $(RELEASE) --prefix $(PREFIX)

uninstall: release
	@tools/uninstall.sh $(RELEASE) $(PREFIX)

package: release
	@tools/deps.sh package
	@tools/quiet.sh $(RELEASE)/make-package.log "Making the Debian package" sh -c 'cd $(RELEASE) && cpack -G DEB'
	@ls $(RELEASE)/deedcroft_*.deb

bench:
	@tools/deps.sh build web strace
	@cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DDEED_TESTS=OFF -DDEED_BENCH=ON >/dev/null
	@cmake --build $(RELEASE) -j $(JOBS)
	@$(RELEASE)/deedbench $(CURDIR)/$(RELEASE)/deedcr

# make fuzz  - build the libFuzzer targets with clang and run each one for
#              FUZZ_SECONDS (the figure comes last)
fuzz:
	@tools/deps.sh build web fuzz
	@sh fuzz/run.sh $(CURDIR)/$(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(RELEASE) $(FUZZ_BUILD)
