# The two entry points: `make run` and `make test`. Both install what is missing first.
BUILD := build
BIN   := $(BUILD)/bin

.PHONY: all setup configure build test run bench clean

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

var/suite.ini: | build
	scripts/make-demo.sh var

run: build var/suite.ini
	scripts/run.sh var/suite.ini

bench: build
	scripts/bench.sh

clean:
	rm -rf $(BUILD)
