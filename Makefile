# The two entry points: `make run` and `make test`. Both install what is missing first.
BUILD := build
BIN   := $(BUILD)/bin

.PHONY: all setup configure build test run bench clean

all: build

setup:
	@scripts/setup.sh

configure: setup
	@[ -f $(BUILD)/build.ninja ] || cmake --preset default

build: configure
	cmake --build --preset default

test: build
	ctest --preset default

var/suite.ini: | build
	scripts/make-demo.sh var

run: build var/suite.ini
	scripts/run.sh var/suite.ini

bench: build
	scripts/bench.sh

clean:
	rm -rf $(BUILD)
