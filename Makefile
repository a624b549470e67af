# make               build the product: dist/zqkeepline.dll (optimised, stripped)
# make test          build both 32-bit targets and run every test runner
# make demo          run the main job: ORVANE.EXE with zqkeepline.dll under Wine
# make demo NATIVE=1 the same, natively
# make bench         benchmarks: natively and under Wine on the optimised DLL
# make validate      the plug-in validator at level 3 on the optimised DLL, and
#                    100,000 random documents natively under the sanitizers
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
NATIVE ?=

.PHONY: all test demo bench validate native asan win32 deps deps-native clean

# The product: the win32 tree builds zqkeepline.dll optimised whatever its
# build type (the DLL that the win32 tests load is this very file).
# Also the keepline tool (native) and its win32 runner for --dll.
all: deps
	@cmake --preset win32 >build-product.log 2>&1 || { cat build-product.log; exit 1; }
	@cmake --build --preset win32 -j $(JOBS) --target zqkeepline keepline_runner >>build-product.log 2>&1 || { tail -n 60 build-product.log; exit 1; }
	@mkdir -p dist && cp build/win32/zqkeepline.dll dist/zqkeepline.dll
	@echo "built dist/zqkeepline.dll (32-bit Windows, optimised, $$(wc -c <dist/zqkeepline.dll) bytes)"
	@cmake --preset native >>build-product.log 2>&1 || { cat build-product.log; exit 1; }
	@cmake --build --preset native -j $(JOBS) --target keepline >>build-product.log 2>&1 || { tail -n 60 build-product.log; exit 1; }
	@echo "built build/native/keepline/keepline (MusicXML command line; its --dll runner: build/win32/keepline/ORVANE.EXE)"

deps:
	@tools/deps.sh all

deps-native:
	@tools/deps.sh native

native asan win32:
	@cmake --preset $(@:-build=) >build-$@.log 2>&1 || { cat build-$@.log; exit 1; }
	@cmake --build --preset $(@:-build=) -j $(JOBS) >>build-$@.log 2>&1 || { tail -n 60 build-$@.log; exit 1; }
	@echo "built $@"

test: deps
	@$(MAKE) --no-print-directory -j3 native asan win32
	@status=0; \
	echo "== native"; tools/run-tests.sh build/native || status=1; \
	echo "== native, AddressSanitizer + UndefinedBehaviorSanitizer"; tools/run-tests.sh build/asan || status=1; \
	echo "== win32, under Wine"; tools/run-tests.sh build/win32 wine || status=1; \
	if [ $$status -eq 0 ]; then echo "make test: all runners passed"; else echo "make test: FAILED"; fi; \
	exit $$status

# After the host's own job, the keepline tool on the sample score in
# tools/keepline/samples: the note names before and after, and two pictures.
KEEPLINE_DEMO = @mkdir -p build/demo && echo && echo "== keepline top on tools/keepline/samples/sample.musicxml" && \
	build/native/keepline/keepline top tools/keepline/samples/sample.musicxml -o build/demo/sample.top.musicxml \
	--show --render build/demo/sample

ifeq ($(NATIVE),)
demo: deps
	@$(MAKE) --no-print-directory win32 native
	@tools/run-demo.sh build/win32/demo wine
	$(KEEPLINE_DEMO)
else
demo: deps
	@$(MAKE) --no-print-directory native
	@tools/run-demo.sh build/native/demo
	$(KEEPLINE_DEMO)
endif

bench: deps
	@cmake --preset bench >build-bench.log 2>&1 || { cat build-bench.log; exit 1; }
	@cmake --build --preset bench -j $(JOBS) --target keepline_bench keepline >>build-bench.log 2>&1 || { tail -n 60 build-bench.log; exit 1; }
	@cmake --preset win32 >>build-bench.log 2>&1 || { cat build-bench.log; exit 1; }
	@cmake --build --preset win32 -j $(JOBS) --target keepline_bench >>build-bench.log 2>&1 || { tail -n 60 build-bench.log; exit 1; }
	@status=0; build/bench/bench/keepline_bench || status=1; echo; \
	tools/run-wine.sh build/win32/bench ORVANE.EXE || status=1; echo; \
	bench/keepline_tool.sh build/bench/keepline/keepline build/bench/scores || status=1; exit $$status

# Our reliability figures: the validator at level 3 on the product, then
# the same kind of random documents through the command natively under
# AddressSanitizer and UndefinedBehaviorSanitizer.
validate: deps
	@$(MAKE) --no-print-directory -j2 win32 asan
	@status=0; tools/validate/orvane-validate build/win32/zqkeepline.dll --level 3 || status=1; echo; \
	echo "== 100,000 random documents natively, AddressSanitizer + UndefinedBehaviorSanitizer"; \
	ZQ_RANDOM_DOCUMENTS=100000 build/asan/tests/random_documents_tests --gtest_brief=1 || status=1; exit $$status

clean:
	rm -rf build build-*.log dist
