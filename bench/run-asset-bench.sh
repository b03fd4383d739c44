#!/bin/sh
# The asset table benchmark, then the same files fetched from inside the
# running host (and the bare window). Arguments go to the table benchmark
# (Google Benchmark flags, e.g. --benchmark_filter=Resolve).
set -eu
root=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
build="${UVRA_BUILD_DIR:-$root/build}"

[ -f "$build/CMakeCache.txt" ] || { echo "error: $build is not configured: run ./scripts/setup.sh first" >&2; exit 1; }

status=$(dpkg-query -W -f='${Status}' libbenchmark-dev 2>/dev/null || true)
case "$status" in
  *"install ok installed"*) ;;
  *)
    echo "==> Installing libbenchmark-dev (Google Benchmark)"
    as_root=""
    [ "$(id -u)" -eq 0 ] || as_root=sudo
    $as_root apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $as_root apt-get install -y -qq --no-install-recommends libbenchmark-dev
    ;;
esac

# Configure again when the option is off or the library was found only now.
if ! grep -q '^UVRA_BUILD_BENCH:BOOL=ON$' "$build/CMakeCache.txt" ||
   ! grep -q '^benchmark_DIR:PATH=/' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DUVRA_BUILD_BENCH=ON >/dev/null
fi
cmake --build "$build" --target uvra-asset-table-bench uvra-desktop uvra-desktop-e2e uvra-bare-window uvra-service

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
strip -o "$stripped" "$build/host/uvra-desktop"

"$build/bench/uvra-asset-table-bench" --binary="$build/host/uvra-desktop" --stripped="$stripped" "$@"
UVRA_BUILD_DIR="$build" node "$root/bench/asset_fetch.mjs"
