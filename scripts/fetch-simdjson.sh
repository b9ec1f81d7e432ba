#!/usr/bin/env bash
# Fetches the source of the simdjson version installed on this machine from
# the Debian archive (as scripts/fetch-re2.sh does for re2) and unpacks it
# into DEST.
#
# Why: Debian ships simdjson as a shared library only; the self-contained
# add-on compiles the same release's single-file amalgamation itself, as
# position-independent code, and links it statically.
#
#   scripts/fetch-simdjson.sh DEST     prints the folder holding simdjson.cpp
set -euo pipefail
dest=${1:?usage: fetch-simdjson.sh DEST}
. "$(dirname "$0")/debian-source.sh"
version=$(installed_source_version libsimdjson-dev)
if [[ -f "$dest/$version/simdjson.cpp" ]]; then
  echo "$dest/$version"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpack_debian_source simdjson "$version" "$work"
src=$(dirname "$(ls "$work"/unpacked/*/singleheader/simdjson.cpp | head -n 1)")
mkdir -p "$dest/$version"
cp "$src/simdjson.cpp" "$src/simdjson.h" "$dest/$version/"
echo "$dest/$version"
