#!/usr/bin/env bash
# Configures and builds the whole tree.
#   scripts/build.sh [--sanitize]
# The plain build goes to build/, the AddressSanitizer + UBSan build to build-sanitize/.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=OFF
build_dir=build
for arg in "$@"; do
    case "$arg" in
        --sanitize) sanitize=ON; build_dir=build-sanitize ;;
        *) echo "build: unknown option $arg" >&2; exit 2 ;;
    esac
done

benchmarks=ON
[[ $sanitize == ON ]] && benchmarks=OFF

cmake -S . -B "$build_dir" -G Ninja -DQVN_SANITIZE=$sanitize -DQVN_BENCHMARKS=$benchmarks >/dev/null
cmake --build "$build_dir"
echo "$build_dir"
