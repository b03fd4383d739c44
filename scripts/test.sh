#!/bin/sh
# Sets everything up and runs every test suite: the C++ tests of host and
# service, the web build in Chromium, and the desktop host under WebDriver.
# Prints how long each phase took at the end (also when a phase fails).
set -eu
. "$(dirname -- "$0")/lib.sh"

# Each web suite starts its own service on an ephemeral port and its own
# browser, so several run at once. Two at a time is what a 2-core machine
# takes without tests slowing into their limits; set UVRA_WEB_CONCURRENCY
# to try another number.
WEB_CONCURRENCY="${UVRA_WEB_CONCURRENCY:-2}"
# Restarts its service on one port again and again: a suite started beside
# it could take that port in between, so it runs on its own afterwards.
WEB_SERIAL="tests/web/stream-reliability.test.mjs"

timings=""
phase_started=$(date +%s)
phase_name="Set-up"
begin_phase() {
  now=$(date +%s)
  timings="$timings$(printf '  %-10s %5d s' "$phase_name" $((now - phase_started)))
"
  phase_name=$1
  phase_started=$now
}
report_timings() {
  begin_phase ""
  printf 'Time per phase:\n%s' "$timings"
}
trap report_timings EXIT

setup_all
cd "$UVRA_ROOT"

begin_phase "C++"
say "C++ tests (host and service)"
# A test that hangs fails on its own instead of holding the whole run.
ctest --test-dir "$UVRA_BUILD" --output-on-failure -j "$(nproc)" --timeout 300

begin_phase "Node"
say "Page logic in node"
node --test tests/unit/*.test.mjs

begin_phase "Web"
say "Web build in Chromium ($WEB_CONCURRENCY suites at a time)"
parallel=""
for suite in tests/web/*.test.mjs; do
  case " $WEB_SERIAL " in *" $suite "*) ;; *) parallel="$parallel $suite" ;; esac
done
# shellcheck disable=SC2086
node --test --test-concurrency="$WEB_CONCURRENCY" $parallel
# shellcheck disable=SC2086
node --test $WEB_SERIAL

# The desktop suites share the service port compiled into the test host,
# so they run one file at a time, inside a private session bus.
begin_phase "Desktop"
say "Desktop host under WebDriver"
for suite in tests/native/*.test.mjs; do
  dbus-run-session -- node --test "$suite"
done
say "All tests passed"
