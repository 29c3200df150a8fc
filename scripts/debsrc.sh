#!/usr/bin/env bash
# Download Debian source packages of suite $SUITE without touching the system's apt state.
# The deb-src entry is derived from the machine's own apt sources (same URIs, same keyring);
# no archive host name is written anywhere.
# usage: debsrc.sh WORKDIR SUITE srcpkg[=version] ...
set -euo pipefail
WORK=$(realpath -m "$1"); SUITE=$2; shift 2
APTDIR=$WORK/apt
mkdir -p "$APTDIR/etc/sources.list.d" "$APTDIR/etc/preferences.d" "$APTDIR/lists/partial" \
         "$APTDIR/cache/archives/partial"
. /etc/os-release   # VERSION_CODENAME of this machine, e.g. bookworm

# 1. collect "uri<TAB>signed-by" of every enabled binary entry of the machine's release suite
{
  # one-line format (/etc/apt/sources.list, *.list)
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v cn="$VERSION_CODENAME" '
      /^[[:space:]]*deb[[:space:]]/ {
        line=$0; sub(/^[[:space:]]*deb[[:space:]]+/, "", line)
        sb=""
        if (line ~ /^\[/) { opts=substr(line, 2, index(line, "]")-2); line=substr(line, index(line, "]")+1)
          n=split(opts, o, /[[:space:]]+/); for (i=1;i<=n;i++) if (o[i] ~ /^signed-by=/) sb=substr(o[i], 11) }
        split(line, w, /[[:space:]]+/); k=1; while (w[k]=="") k++
        if (w[k+1]==cn) print w[k] "\t" sb
      }' "$f"
  done
  # deb822 format (*.sources)
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v cn="$VERSION_CODENAME" '
      function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " cn " ") && enabled != "no")
                           { n=split(uris, u, / +/); for (i=1;i<=n;i++) if (u[i]!="") print u[i] "\t" sb }
                         types=uris=suites=sb=enabled="" }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      { key=tolower($1); val=$0; sub(/^[^:]*:[[:space:]]*/, "", val); gsub(/[[:space:]]+/, " ", val)
        if (key=="types:") types=val; else if (key=="uris:") uris=val; else if (key=="suites:") suites=val
        else if (key=="signed-by:") sb=val; else if (key=="enabled:") enabled=tolower(val) }
      END { flush() }' "$f"
  done
} | sort -u > "$APTDIR/uris.txt"
[ -s "$APTDIR/uris.txt" ] || { echo "no '$VERSION_CODENAME' apt entry found" >&2; exit 1; }

# 2. private deb-src list for $SUITE
: > "$APTDIR/etc/sources.list.d/src.sources"
while IFS=$'\t' read -r uri sb; do
  { echo "Types: deb-src"; echo "URIs: $uri"; echo "Suites: $SUITE"; echo "Components: main"
    [ -n "$sb" ] && echo "Signed-By: $sb"; echo; } >> "$APTDIR/etc/sources.list.d/src.sources"
done < "$APTDIR/uris.txt"

APT_OPTS=(
  -o "Dir::Etc::SourceList=$APTDIR/etc/sources.list"          # (does not exist: empty)
  -o "Dir::Etc::SourceParts=$APTDIR/etc/sources.list.d"
  -o "Dir::Etc::PreferencesParts=$APTDIR/etc/preferences.d"
  -o "Dir::State::Lists=$APTDIR/lists"
  -o "Dir::Cache=$APTDIR/cache"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  -o "APT::Sandbox::User=root"                                 # temp dirs need not be readable by _apt
  -o "Acquire::Languages=none" -o "Acquire::IndexTargets::deb::Packages::DefaultEnabled=false"
)
apt-get "${APT_OPTS[@]}" -qq update
mkdir -p "$WORK/src"
cd "$WORK/src"
for p in "$@"; do
  # --tar-only: only the .orig tarball (jpeg-xl's .dsc and .debian.tar.xz answer 404);
  # --download-only: no dpkg-source unpack (the caller unpacks the tarball)
  apt-get "${APT_OPTS[@]}" -q source --download-only --tar-only "$p" || {
    echo "apt-get source $p failed" >&2; exit 1; }
done
ls -la "$WORK/src"
