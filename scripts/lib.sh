# Shared by the set-up, run and test scripts. POSIX sh.

UVRA_ROOT=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
UVRA_BUILD="${UVRA_BUILD_DIR:-$UVRA_ROOT/build}"

# Everything the project builds, runs and tests with, from Debian 12.
UVRA_PACKAGES="build-essential cmake ninja-build pkg-config \
libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev libsodium-dev libsecret-1-dev nlohmann-json3-dev \
libcpp-httplib-dev libsqlite3-dev libgtest-dev libstb-dev \
xvfb xauth xdotool openbox webkit2gtk-driver chromium dbus dbus-x11 gnome-keyring libsecret-tools \
libreoffice-calc-nogui fonts-noto-cjk ca-certificates"

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else die "installing packages needs root: run as root or install sudo"
  fi
}

missing_packages() {
  missing=""
  for package in $UVRA_PACKAGES "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    case "$status" in *"install ok installed"*) ;; *) missing="$missing $package" ;; esac
  done
  printf '%s' "$missing"
}

install_packages() {
  extra=""
  # Node.js 18 or newer drives the page tests; Debian's own is fine.
  if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then extra="nodejs npm"; fi
  missing=$(missing_packages $extra)
  if [ -n "$missing" ]; then
    say "Installing Debian packages:$missing"
    as_root apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends $missing
  fi
  node_major=$(node -p 'process.versions.node.split(".")[0]')
  [ "$node_major" -ge 18 ] || die "Node.js 18 or newer is needed (found $(node --version))"
}

install_node_modules() {
  stamp="$UVRA_ROOT/node_modules/.uvra-lock"
  wanted=$(sha256sum "$UVRA_ROOT/package-lock.json" | cut -d' ' -f1)
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
    say "Installing page libraries and test tools (npm ci)"
    (cd "$UVRA_ROOT" && npm ci --no-audit --no-fund --loglevel=error)
    printf '%s\n' "$wanted" > "$stamp"
  fi
  node "$UVRA_ROOT/scripts/copy-vendor.mjs" >/dev/null
}

build_all() {
  if [ ! -f "$UVRA_BUILD/build.ninja" ]; then
    say "Configuring the build in $UVRA_BUILD"
    cmake -S "$UVRA_ROOT" -B "$UVRA_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  say "Building"
  cmake --build "$UVRA_BUILD" || die "the build failed"
}

setup_all() {
  install_packages
  install_node_modules
  # The page and the host's asset table load the combined kit sheet; keep it current.
  node "$UVRA_ROOT/scripts/build-ui-kit-bundle.mjs" >/dev/null
  build_all
}
