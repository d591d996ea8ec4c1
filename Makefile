# Short names for the usual builds; CMake does the work.
#   make            the optimised program at build/release/occrank
#   make run        build it and run it on examples/a.in
#   make test       build and run every test
#   make bench      measure against the baseline (needs hyperfine)
# Variables: CXX (compiler), BUILD (build folder), WERROR=ON (warnings as errors).

CXX ?= g++
BUILD ?= build/release
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CXX) \
	-DOCCRANK_WERROR=$(WERROR)

.PHONY: all run test bench clean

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

# Whole-process timings against the plain baseline, then micro-benchmarks.
bench:
	$(CONFIGURE) -DOCCRANK_BENCH=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

clean:
	rm -rf build
