# Corvane: the two everyday commands are `make run` and `make test`.
JOBS    ?= $(shell nproc)
SECONDS ?= 60
CMAKE   ?= cmake
PREFIX  ?= /usr/local
# WERROR=1 turns warnings into errors (CI and `make dev`); users never need it.
WERROR  ?= 0
CMAKE_WERROR := -DCORVANE_WERROR=$(if $(filter 1 ON on yes,$(WERROR)),ON,OFF)
DEPS    := bash scripts/install-deps.sh
# The build tool runs as a make of its own, not as part of this one (which would
# announce every folder it enters).
BUILD   := env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL $(CMAKE) --build

.PHONY: all deps build run test dev asan bench fuzz fuzz-build clang format format-check install package package-install-test clean

all: build

deps:
	@$(DEPS)

# Only the two programs, in Release, without the tests or what they need.
build: deps
	@$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build -j $(JOBS) --target corvane corvane-cli

run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "No display here: use 'build/corvane-cli export PICTURE TARGET.csv' (see README) for the same job."; \
	else \
	  ./build/corvane; \
	fi

test:
	@$(DEPS) test
	@$(CMAKE) -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build-test -j $(JOBS)
	@cd build-test && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# What a developer runs before pushing: the tests with warnings as errors.
dev:
	@$(MAKE) --no-print-directory test WERROR=1

asan:
	@$(DEPS) test
	@$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build-asan -j $(JOBS)
	@cd build-asan && QT_QPA_PLATFORM=offscreen \
	  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp:print_suppressions=0 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

bench:
	@$(DEPS) bench
	@$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON -DCORVANE_TESTS=OFF $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build-bench -j $(JOBS)
	@bash bench/run.sh build-bench

fuzz-build:
	@$(DEPS) test
	@CC=clang CXX=clang++ $(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVANE_FUZZ=ON -DCORVANE_TESTS=OFF $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build-fuzz -j $(JOBS)

fuzz: fuzz-build
	@bash fuzz/run.sh build-fuzz $(SECONDS)

# Every target (core, programs, tests, benchmarks) built with clang, then the tests.
clang:
	@$(DEPS) test bench
	@CC=clang CXX=clang++ $(CMAKE) -S . -B build-clang -DCMAKE_BUILD_TYPE=Release -DCORVANE_BENCH=ON \
	  $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build-clang -j $(JOBS)
	@cd build-clang && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

format:
	@$(DEPS) lint
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format -i

format-check:
	@$(DEPS) lint
	@git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
	@echo "format-check: $$(git ls-files '*.cpp' '*.h' | wc -l) files formatted as .clang-format says"

# PREFIX (default /usr/local) and DESTDIR as usual. An existing build is brought up
# to date without configuring it again, so `sudo make install` after `make build`
# leaves the build folder its owner's.
install:
	@if [ ! -f build/CMakeCache.txt ]; then $(MAKE) --no-print-directory build; fi
	@$(BUILD) build -j $(JOBS) --target corvane corvane-cli
	@DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" $(CMAKE) --install build --prefix "$(PREFIX)"

# A Debian package in build-package/: apt install ./build-package/corvane_*.deb
package:
	@$(DEPS) package
	@$(CMAKE) -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF $(CMAKE_WERROR) >/dev/null
	@$(BUILD) build-package -j $(JOBS)
	@cd build-package && cpack -G DEB >/dev/null
	@ls build-package/corvane_*.deb

# The package installed with apt into a fresh minimal Debian 12 root (needs root,
# debootstrap and the Debian archive; the root is cached in /var/cache/corvane).
package-install-test: package
	@bash scripts/package-install-test.sh build-package/corvane_*.deb

clean:
	rm -rf build build-test build-asan build-bench build-fuzz build-clang build-package
