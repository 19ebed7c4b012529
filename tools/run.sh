#!/usr/bin/env bash
# Builds the program and starts it; arguments go to the program. Without
# arguments it plays the demo cartridge the build assembles.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Warnings stay warnings here, even in a tree the test command configured.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDLE_WERROR=OFF
cmake --build "$root/build" -j "$(nproc)" --target brindle brindle_demo_rom_image
if [ "$#" -eq 0 ]; then
  exec "$root/build/brindle" "$root/build/brindle_demo.sfc"
fi
exec "$root/build/brindle" "$@"
