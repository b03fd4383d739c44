#!/bin/sh
# Installs whatever is missing (Debian packages, npm packages) and builds
# everything. A second run only rebuilds what changed.
set -eu
. "$(dirname -- "$0")/lib.sh"
setup_all
say "Set up: $UVRA_BUILD/host/uvra-desktop, $UVRA_BUILD/service/uvra-service"
