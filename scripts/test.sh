#!/bin/sh
# Sets everything up and runs every test suite: the C++ tests of host and
# service, the web build in Chromium, and the desktop host under WebDriver.
set -eu
. "$(dirname -- "$0")/lib.sh"
setup_all
cd "$UVRA_ROOT"

say "C++ tests (host and service)"
ctest --test-dir "$UVRA_BUILD" --output-on-failure -j "$(nproc)"

say "Page logic in node"
node --test tests/unit/*.test.mjs

say "Web build in Chromium"
node --test tests/web/*.test.mjs

# The desktop suites share the service port compiled into the test host,
# so they run one file at a time, inside a private session bus.
say "Desktop host under WebDriver"
for suite in tests/native/*.test.mjs; do
  dbus-run-session -- node --test "$suite"
done
say "All tests passed"
