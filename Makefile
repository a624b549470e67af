# make               build everything a plug-in developer needs, optimised: the
#                    product dist/zqkeepline.dll, the example dist/zqexample.dll,
#                    the validator's and the demo's host programs, keepline, and
#                    the framework's libraries; prints where each is
# make install       install the package (PREFIX=/usr/local, DESTDIR honoured)
# make test          build both 32-bit targets and run every test runner
# make demo          run the main job: ORVANE.EXE with zqkeepline.dll under Wine
# make demo NATIVE=1 the same, natively
# make demo PLUGIN=path.dll   the demo host with any plug-in
# make docs          API reference pages (build/docs/html/index.html)
# make bench         benchmarks: natively and under Wine on the optimised DLL
# make fuzz          keepline's two fuzz targets, each for FUZZ_SECONDS (300) seconds
# make validate      the plug-in validator at level 3 on the optimised DLL, and
#                    100,000 random documents natively under the sanitizers
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
NATIVE ?=
PLUGIN ?=
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all install test demo docs bench fuzz validate native asan win32 deps deps-native clean scratch

# $(call preset,PRESET,TARGETS): configure a tree and build those targets,
# the log in build-PRESET.log.
preset = cmake --preset $(1) >build-$(1).log 2>&1 || { cat build-$(1).log; exit 1; }; \
	cmake --build --preset $(1) -j $(JOBS) --target $(2) >>build-$(1).log 2>&1 || { tail -n 60 build-$(1).log; exit 1; }

# What the optimised trees build, and what make install takes from them
# (with the sanitizer tree's libraries).
RELEASE_WIN32 = zqkeepline zqexample orvane_validator demo keepline_runner orvaneframework
RELEASE_NATIVE = keepline orvaneframework orvanehost zq_platform_standin orvane_plugintests
ASAN_LIBRARIES = orvaneframework orvanehost zq_platform_standin orvane_plugintests

all: deps
	@$(call preset,release-win32,$(RELEASE_WIN32))
	@mkdir -p dist && cp build/release-win32/zqkeepline.dll build/release-win32/examples/zqexample.dll dist/
	@echo "built dist/zqkeepline.dll (the product: 32-bit Windows, optimised, $$(wc -c <dist/zqkeepline.dll) bytes)"
	@echo "built dist/zqexample.dll (the example plug-in, examples/plugin/)"
	@echo "built build/release-win32/validate/ORVANE.EXE (the validator's host) and build/release-win32/demo/ORVANE.EXE (the demo's)"
	@$(call preset,release,$(RELEASE_NATIVE))
	@echo "built build/release/keepline/keepline (MusicXML command line)"
	@$(call preset,asan,$(ASAN_LIBRARIES))
	@echo "built the framework's libraries: build/release-win32 (win32), build/release (native), build/asan (sanitizers)"
	@# The scripts of this checkout run the win32 tree's host programs.
	@$(call preset,win32,orvane_validator keepline_runner demo)
	@echo "built build/win32/validate/ORVANE.EXE, build/win32/keepline/ORVANE.EXE and build/win32/demo/ORVANE.EXE (what tools/validate/orvane-validate, keepline --dll and tools/orvane-demo run here)"

# The package: headers, CMake package, toolchain files, libraries for the
# three targets, orvane-validate, orvane-demo and keepline with their host
# programs. An earlier installation in the same place is replaced.
install: all
	@cmake/install-package.sh "$(DESTDIR)" "$(PREFIX)" build/release build/asan build/release-win32

# Tests, benchmarks, fuzzing and the demo keep their temporary files in
# the build tree, not in the machine's /tmp: what they make themselves goes
# into folders of their own there, and so do Wine's server folders (Wine
# puts them under TMPDIR, by a name its prefix keeps, and leaves them).
test bench fuzz validate demo: export TMPDIR := $(CURDIR)/build/tmp
scratch:
	@mkdir -p build/tmp

deps:
	@tools/deps.sh all

deps-native:
	@tools/deps.sh native

native asan win32:
	@cmake --preset $(@:-build=) >build-$@.log 2>&1 || { cat build-$@.log; exit 1; }
	@cmake --build --preset $(@:-build=) -j $(JOBS) >>build-$@.log 2>&1 || { tail -n 60 build-$@.log; exit 1; }
	@echo "built $@"

test: scratch deps
	@$(MAKE) --no-print-directory -j3 native asan win32
	@status=0; \
	echo "== native"; tools/run-tests.sh build/native || status=1; \
	echo "== native, AddressSanitizer + UndefinedBehaviorSanitizer"; tools/run-tests.sh build/asan || status=1; \
	echo "== win32, under Wine"; tools/run-tests.sh build/win32 wine || status=1; \
	echo "== keepline's fuzz targets, every seed once through each"; \
	if tools/keepline/fuzz/fuzz.sh --seeds >build/fuzz-seeds.log 2>&1; then \
	  echo "ok    fuzz seeds (keepline_fuzz, xmltree_fuzz): $$(tail -n 1 build/fuzz-seeds.log | sed 's/^fuzz: //')"; \
	else echo "FAIL  fuzz seeds (keepline_fuzz, xmltree_fuzz):"; tail -n 40 build/fuzz-seeds.log; status=1; fi; \
	if [ $$status -eq 0 ]; then echo "make test: all runners passed"; else echo "make test: FAILED"; fi; \
	exit $$status

# After the host's own job, the keepline tool on the sample score in
# tools/keepline/samples: the note names before and after, and two pictures.
KEEPLINE_DEMO = @mkdir -p build/demo && echo && echo "== keepline top on tools/keepline/samples/sample.musicxml" && \
	build/native/keepline/keepline top tools/keepline/samples/sample.musicxml -o build/demo/sample.top.musicxml \
	--show --render build/demo/sample

ifneq ($(PLUGIN),)
demo: scratch deps
	@$(call preset,win32,demo)
	@tools/orvane-demo --plugin "$(PLUGIN)"
else ifeq ($(NATIVE),)
demo: scratch deps
	@$(MAKE) --no-print-directory win32 native
	@tools/run-demo.sh build/win32/demo wine
	$(KEEPLINE_DEMO)
else
demo: scratch deps
	@$(MAKE) --no-print-directory native
	@tools/run-demo.sh build/native/demo
	$(KEEPLINE_DEMO)
endif

# API reference pages from the headers; fails on undocumented public members
# of the classes a command works with.
docs:
	@tools/deps.sh docs
	@docs/make-docs.sh build/docs

bench: scratch deps
	@cmake --preset bench >build-bench.log 2>&1 || { cat build-bench.log; exit 1; }
	@cmake --build --preset bench -j $(JOBS) --target keepline_bench keepline xmlfloor >>build-bench.log 2>&1 || { tail -n 60 build-bench.log; exit 1; }
	@cmake --preset win32 >>build-bench.log 2>&1 || { cat build-bench.log; exit 1; }
	@cmake --build --preset win32 -j $(JOBS) --target keepline_bench keepline_runner zqkeepline >>build-bench.log 2>&1 || { tail -n 60 build-bench.log; exit 1; }
	@status=0; build/bench/bench/keepline_bench || status=1; echo; \
	tools/run-wine.sh build/win32/bench ORVANE.EXE || status=1; echo; \
	bench/keepline_tool.sh build/bench/keepline/keepline build/bench/scores || status=1; echo; \
	bench/keepline_dll.sh build/bench/keepline/keepline build/win32/keepline/ORVANE.EXE build/win32/zqkeepline.dll build/bench/scores || status=1; echo; \
	bench/keepline_floor.py build/bench/keepline/keepline build/bench/bench/xmlfloor build/bench/scores || status=1; exit $$status

# keepline's libFuzzer targets, each for a bounded time (FUZZ_SECONDS) in
# turn, from their seeds and the fixtures; what they find stays in
# build/fuzz/corpus and build/fuzz/corpus-xmltree.
FUZZ_SECONDS ?= 300
fuzz: scratch deps
	@tools/keepline/fuzz/fuzz.sh --seconds $(FUZZ_SECONDS)

# Our reliability figures: the validator at level 3 on the product, then
# the same kind of random documents through the command natively under
# AddressSanitizer and UndefinedBehaviorSanitizer.
validate: scratch deps
	@$(MAKE) --no-print-directory -j2 win32 asan
	@status=0; tools/validate/orvane-validate build/win32/zqkeepline.dll --level 3 || status=1; echo; \
	echo "== 100,000 random documents natively, AddressSanitizer + UndefinedBehaviorSanitizer"; \
	ZQ_RANDOM_DOCUMENTS=100000 build/asan/tests/random_documents_tests --gtest_brief=1 || status=1; exit $$status

clean:
	rm -rf build build-*.log dist
