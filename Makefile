# Front door: configures and drives the CMake build.
#   make            build the programs
#   make demo       build, then issue a tag and check it
#   make check      build and run every test
#   make check-sanitize   the same under AddressSanitizer and UBSan
#   make check-users      root replacing secrets where other users live, against an
#                         attacker (root; makes and removes a user of its own)
#   make check-mail       delivery through real Postfix and Exim (root; installs them,
#                         so it stops on a machine that has either, unless
#                         TOVRIN_REPLACE_MTA=yes)
#   make bench      micro-benchmarks and the process benchmark (N=2000)
#   make bench-mail what the check costs the RCPT rate of Postfix and of Exim (root;
#                   installs Postfix, then Exim, as make check-mail does)
#   make package    the Debian package, in $(BUILD)/tovrin_VERSION_ARCH.deb
#   make install PREFIX=/usr/local     (default /usr/local)
#   make uninstall PREFIX=/usr/local   removes what make install put there

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
# The programs built from C++, from the one list of them, tools/programs.
PROGRAMS := $(shell scripts/programs kind=c++)
# Against the system C library (CMAKE_ARGS=-DTOVRIN_LIBC=system) the build
# needs no musl.
BUILD_NEED := $(if $(findstring TOVRIN_LIBC=system,$(CMAKE_ARGS)),build-system,build)
# ctest, then the reason of each test it skipped; ctest's status.
CTEST = ctest --test-dir $(1) --output-on-failure -j $(JOBS); status=$$?; scripts/skipped-tests $(1); exit $$status

.PHONY: all deps configure demo bench bench-mail package check check-sanitize check-users check-mail install-build install uninstall clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@scripts/ensure-deps $(BUILD_NEED)

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS) >/dev/null

demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS) >/dev/null
	@scripts/demo $(BUILD)

N ?= 2000
POLICY_N ?= 20000
# Forty short repetitions of each micro-benchmark in random order, so
# that the machine's drift over a run reaches every benchmark alike
# instead of the ones that happen to run last.
MICRO_BENCH_ARGS = --benchmark_repetitions=40 --benchmark_min_time=0.05 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

bench: deps
	@scripts/ensure-deps bench
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTOVRIN_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target micro_bench spawn_bench service_bench service-floor do-nothing do-nothing-musl $(PROGRAMS)
	$(BUILD)/bench/micro_bench $(MICRO_BENCH_ARGS)
	$(BUILD)/bench/spawn_bench $(BUILD)/bench/do-nothing $(BUILD)/bench/do-nothing-musl $(BUILD)/tools/tovrin-create $(BUILD)/tools/tovrin-check $(N)
	$(BUILD)/bench/service_bench $(BUILD)/tools/tovrin-policy $(BUILD)/tools/tovrin-tagmap $(BUILD)/bench/service-floor $(POLICY_N)
	tests/budget_test.sh $(BUILD)/bench/do-nothing-musl $(BUILD)/tools

check: all
	@scripts/ensure-deps check
	@$(call CTEST,$(BUILD))

check-sanitize: deps
	@scripts/ensure-deps check
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVRIN_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@$(call CTEST,$(SANITIZE_BUILD))

# Alone, outside ctest -j: it makes a user of its own.
check-users: all
	tests/replace_race_test.sh $(BUILD)/tools $(BUILD)/tests/race_swapper

check-mail: all
	scripts/mail-systems $(BUILD)

bench-mail: all
	scripts/mail-systems --bench $(BUILD)

# dpkg-buildpackage in a copy of the tree; the .deb lands in $(BUILD).
package: deps
	@scripts/ensure-deps package
	@scripts/build-package $(BUILD)

# Its own build without the tests, for PREFIX: the installed pages, recipe,
# ACL and example lines name the paths under PREFIX. The programs are
# installed stripped. Uninstalling removes what installing puts there.
INSTALL_BUILD ?= build-install
install-build: deps
	@cmake -S . -B $(INSTALL_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOVRIN_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS) >/dev/null
	cmake --build $(INSTALL_BUILD) -j $(JOBS)

install: install-build
	cmake --install $(INSTALL_BUILD) --strip

uninstall: install-build
	@scripts/uninstall $(INSTALL_BUILD) $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(INSTALL_BUILD)
