#!/usr/bin/env bash
# The committed sounds, music and font are exactly what resources/generate_assets.py makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
/usr/bin/python3 "$root/resources/generate_assets.py" "$scratch"
status=0
while IFS= read -r file; do
  rel=${file#"$scratch"/}
  cmp -s "$file" "$root/$rel" || { echo "differs from the generator: $rel"; status=1; }
done < <(find "$scratch" -type f)
[ "$(find "$root/resources/sounds" -type f | wc -l)" = "$(find "$scratch/resources/sounds" -type f | wc -l)" ] \
  || { echo "resources/sounds holds files the generator does not make"; status=1; }
[ "$status" = 0 ] && echo "generated assets: up to date"
exit "$status"
