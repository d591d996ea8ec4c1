# Short names for the usual builds; CMake does the work.
#   make            the optimised program at build/release/occrank
#   make run        build it and run it on examples/a.in
#   make test       build and run every test
#   make test-sanitize  every test under ASan and UBSan
#   make fuzz       fuzz for FUZZ_SECONDS (60) with libFuzzer
#   make bench      measure against the I/O floor and the baseline (needs hyperfine, taskset)
#   make windows    build/windows/occrank.exe; make test-windows runs the suite under wine
#   make install    the program, man page and library under PREFIX (/usr/local), staged under DESTDIR
#   make uninstall  remove what the last install (make install or cmake --install) put in place
#   make package    the Debian package, in build/release/package/
#   make test-cross the unit tests built for s390x and 32-bit ARM, run under qemu-user
# Variables: CXX (compiler), BUILD (build folder), WERROR=ON (warnings as errors),
# VERBOSE=1 (show the build's own output in make run).

CXX ?= g++
BUILD ?= build/release
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake
PREFIX ?= /usr/local
DESTDIR ?=

CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CXX) \
	-DOCCRANK_WERROR=$(WERROR)

.PHONY: all run test test-sanitize fuzz bench windows test-windows test-cross install uninstall package clean

all:
	$(CONFIGURE)
	$(CMAKE) --build $(BUILD) --target occrank -j $(JOBS)

# $(call quietly,COMMANDS): COMMANDS with their output kept in the build
# folder and shown only if they fail, or always with VERBOSE=1.
ifeq ($(VERBOSE),1)
quietly = $(1)
else
quietly = mkdir -p $(BUILD) && { $(1); } >$(BUILD)/make-run.log 2>&1 || { cat $(BUILD)/make-run.log >&2; exit 1; }
endif

# The result goes between brackets: each value is followed by a space and
# there is no line break, which would not show otherwise.
RUN_COMMAND = $(BUILD)/occrank examples/a.in -
run:
	@$(call quietly,$(CONFIGURE) && $(CMAKE) --build $(BUILD) --target occrank -j $(JOBS))
	@echo "input (examples/a.in):"
	@cat examples/a.in
	@echo "command: $(RUN_COMMAND)"
	@echo "output, between [ and ]: each value followed by a space, no line break:"
	@printf '['; status=0; $(RUN_COMMAND) || status=$$?; printf ']\n'; exit $$status

test:
	$(CONFIGURE)
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
SANITIZE_BUILD ?= build/sanitize
test-sanitize:
	$(CMAKE) -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(CXX) \
		-DOCCRANK_WERROR=$(WERROR) -DOCCRANK_SANITIZE=address,undefined
	$(CMAKE) --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# libFuzzer against the plain model, for FUZZ_SECONDS (clang++ only). New
# inputs go to a work folder; the committed seed corpus stays as it is. It
# runs in the build folder, so that whatever libFuzzer writes lands there.
# ASan keeps three frames of each allocation's stack, not thirty: unwinding
# them cost a tenth of the executions, and a finding replays in full.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build/fuzz
fuzz:
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DOCCRANK_WERROR=$(WERROR) -DOCCRANK_FUZZ=ON -DOCCRANK_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) --target occrank_fuzz_run -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/findings
	cd $(FUZZ_BUILD) && ASAN_OPTIONS=malloc_context_size=3:$$ASAN_OPTIONS ./fuzz/occrank_fuzz_run -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-artifact_prefix=findings/ corpus $(CURDIR)/fuzz/corpus

# 64-bit Windows, cross-compiled with MinGW-w64 (package g++-mingw-w64-x86-64);
# the tests run under wine (package wine64).
WINDOWS_BUILD ?= build/windows
WINDOWS_TEST_BUILD ?= build/windows-tests
WINDOWS_CONFIGURE = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
	-DOCCRANK_WERROR=$(WERROR)
windows:
	$(CMAKE) -S . -B $(WINDOWS_BUILD) $(WINDOWS_CONFIGURE) -DOCCRANK_TESTS=OFF
	$(CMAKE) --build $(WINDOWS_BUILD) --target occrank -j $(JOBS)

test-windows: all windows
	$(CMAKE) -S . -B $(WINDOWS_TEST_BUILD) $(WINDOWS_CONFIGURE)
	$(CMAKE) --build $(WINDOWS_TEST_BUILD) -j $(JOBS)
	cd $(WINDOWS_TEST_BUILD) && ctest --output-on-failure -j $(JOBS)
	tests/compare_builds.sh $(BUILD)/occrank $(WINDOWS_BUILD)/occrank.exe

# The unit tests on a big-endian and a 32-bit target, cross-compiled with
# Debian's compilers (packages g++-s390x-linux-gnu, g++-arm-linux-gnueabihf)
# and run under qemu-user (package qemu-user). Each entry is triplet:qemu-cpu.
CROSS_TARGETS ?= s390x-linux-gnu:s390x arm-linux-gnueabihf:arm
test-cross:
	set -e; for entry in $(CROSS_TARGETS); do \
	  target=$${entry%%:*}; cpu=$${entry##*:}; \
	  $(CMAKE) -S . -B build/cross-$$target -DCMAKE_TOOLCHAIN_FILE=cmake/$$target.cmake \
	    -DCMAKE_BUILD_TYPE=Release -DOCCRANK_WERROR=$(WERROR); \
	  $(CMAKE) --build build/cross-$$target --target occrank_unit_tests -j $(JOBS); \
	  echo "== unit tests, $$target under qemu-$$cpu"; \
	  qemu-$$cpu build/cross-$$target/tests/occrank_unit_tests --gtest_brief=1; \
	done

# Whole-process timings against the I/O floor and the plain baseline, then micro-benchmarks.
bench:
	$(CONFIGURE) -DOCCRANK_BENCH=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

# The program, its man page and the library. The install, like any whole
# `cmake --install` of this build folder, keeps its DESTDIR, prefix and
# files in $(BUILD)/install_record.txt, which make uninstall reads.
install:
	$(CONFIGURE)
	$(CMAKE) --build $(BUILD) --target occrank occrank_core -j $(JOBS)
	DESTDIR="$(DESTDIR)" $(CMAKE) --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	DESTDIR="$(DESTDIR)" $(CMAKE) -DRECORD=$(BUILD)/install_record.txt -P cmake/uninstall.cmake

package:
	$(CONFIGURE)
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && cpack

clean:
	rm -rf build
