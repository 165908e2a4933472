#!/bin/sh
# Every C++ file of ours as the project's .clang-format lays it out; prints the places that
# differ and fails on any.
set -eu
cd "$(dirname "$0")/.."
files=$(find appserver bench data fuzz host module platform report schema screen tests \
    -name '*.cpp' -o -name '*.h' | grep -v '/JSONTestSuite/' | sort)
# shellcheck disable=SC2086
clang-format --dry-run --Werror $files
