#!/usr/bin/env bash
# Measures the time the Gateway launcher adds before the Gateway starts, in a Release build.
# Usage: bench/launcher/run-launcher-overhead.sh [build folder, default build/l1-release]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/l1-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPYLORA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target launcher_overhead PyloraGatewayLauncher >/dev/null
"$build/bench/launcher/launcher_overhead" "$build/src/launcher/PyloraGatewayLauncher"
