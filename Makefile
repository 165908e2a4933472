# The two entry points: `make run` and `make test`. Both install what is missing first.
BUILD := build
BIN   := $(BUILD)/bin

.PHONY: all setup configure build test test-sanitize fuzz run bench clean

all: build

setup:
	@scripts/setup.sh

# Configuring every time is cheap and takes in files added or removed since the last build.
configure: setup
	@cmake --preset default > /dev/null
	@scripts/refresh-autogen.sh $(BUILD)

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

# The whole suite again under AddressSanitizer and UBSan (leaks included), in build-sanitize/.
test-sanitize: setup
	@cmake --preset sanitize > /dev/null
	@scripts/refresh-autogen.sh build-sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# Every fuzz target for FUZZ_SECONDS at once (clang, libFuzzer), in build-fuzz/.
FUZZ_SECONDS ?= 60
fuzz: setup
	@cmake --preset fuzz > /dev/null
	@scripts/refresh-autogen.sh build-fuzz
	cmake --build --preset fuzz
	scripts/fuzz.sh $(FUZZ_SECONDS)

var/suite.ini: | build
	scripts/make-demo.sh var

run: build var/suite.ini
	scripts/run.sh var/suite.ini

bench: build
	scripts/bench.sh

clean:
	rm -rf $(BUILD) build-sanitize build-fuzz
