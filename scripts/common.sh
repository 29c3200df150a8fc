# Shared settings of the build and test scripts; sourced, never run.
# The dependency cache lives outside the source tree and is keyed by the versions it holds, so a clean clone on a
# machine that already built them reuses the work.
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DEPS_KEY=$(tr -d '[:space:]' < "$ROOT/cmake/deps-version.txt")
if [ -z "${NORVALE_DEPS_CACHE:-}" ]; then
  if [ "$(id -u)" = 0 ]; then NORVALE_DEPS_CACHE=/var/cache/norvale-deps; else NORVALE_DEPS_CACHE=$HOME/.cache/norvale-deps; fi
fi
export NORVALE_DEPS_DIR=${NORVALE_DEPS_DIR:-$NORVALE_DEPS_CACHE/$DEPS_KEY}
JOBS=${JOBS:-$(nproc)}
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

log() { printf '\n== %s\n' "$*"; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }
# The compiler cache keys sources by their path below the checkout, not by the checkout's own folder, so a fresh
# clone elsewhere (CI) reuses what an earlier build of the same sources compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
