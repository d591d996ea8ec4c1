# Short names for the usual builds; CMake does the work.
#   make            the optimised program at build/release/occrank
#   make run        build it and run it on examples/a.in
#   make test       build and run every test
#   make test-sanitize  every test under ASan and UBSan
#   make fuzz       fuzz for FUZZ_SECONDS (60) with libFuzzer
#   make bench      measure against the I/O floor and the baseline (needs hyperfine, taskset)
#   make windows    build/windows/occrank.exe; make test-windows runs the suite under wine
# Variables: CXX (compiler), BUILD (build folder), WERROR=ON (warnings as errors).

CXX ?= g++
BUILD ?= build/release
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CXX) \
	-DOCCRANK_WERROR=$(WERROR)

.PHONY: all run test test-sanitize fuzz bench windows test-windows clean

all:
	$(CONFIGURE)
	$(CMAKE) --build $(BUILD) --target occrank -j $(JOBS)

run: all
	@echo "input (examples/a.in):"
	@cat examples/a.in
	@echo "output:"
	@$(BUILD)/occrank examples/a.in -
	@echo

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
# inputs go to a work folder; the committed seed corpus stays as it is.
FUZZ_SECONDS ?= 60
FUZZ_BUILD ?= build/fuzz
fuzz:
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DOCCRANK_WERROR=$(WERROR) -DOCCRANK_FUZZ=ON -DOCCRANK_TESTS=OFF
	$(CMAKE) --build $(FUZZ_BUILD) --target occrank_fuzz_run -j $(JOBS)
	mkdir -p $(FUZZ_BUILD)/corpus $(FUZZ_BUILD)/findings
	$(FUZZ_BUILD)/fuzz/occrank_fuzz_run -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
		-artifact_prefix=$(FUZZ_BUILD)/findings/ -jobs=1 -workers=1 $(FUZZ_BUILD)/corpus fuzz/corpus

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

# Whole-process timings against the I/O floor and the plain baseline, then micro-benchmarks.
bench:
	$(CONFIGURE) -DOCCRANK_BENCH=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

clean:
	rm -rf build
