# make test   build everything in all presets and run every test
# make demo   decode the bundled sample recording
# make bench  run the benchmarks       make fuzz  fuzz the reader (FUZZ_SECONDS=600)
# make release  the setup program, the Windows zip, the Debian package and SHA256SUMS in dist/
.PHONY: deps bench-deps test demo bench fuzz release clean
FUZZ_SECONDS ?= 600

deps:
	@scripts/setup-deps.sh
bench-deps:
	@scripts/setup-deps.sh bench

test: deps
	@scripts/run-tests.sh

demo: deps
	@scripts/demo.sh

bench: bench-deps
	@scripts/bench.sh

fuzz: deps
	@cmake --preset native-asan >/dev/null && cmake --build --preset native-asan -j $$(nproc) --target fuzz_reader
	@mkdir -p build/fuzz-corpus && build/native-asan/bin/fuzz_reader -max_total_time=$(FUZZ_SECONDS) \
	  -timeout=10 -rss_limit_mb=2048 build/fuzz-corpus fuzz/corpus/reader

release: deps
	@scripts/release.sh

clean:
	rm -rf build dist
