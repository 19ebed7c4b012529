#!/usr/bin/env bash
# Builds the program and starts it; arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Warnings stay warnings here, even in a tree the test command configured.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_WERROR=OFF
cmake --build "$root/build" -j "$(nproc)" --target brindle
exec "$root/build/brindle" "$@"
