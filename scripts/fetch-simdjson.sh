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
version=$(dpkg-query -W -f='${source:Version}' libsimdjson-dev 2>/dev/null || true)
if [[ -z "$version" ]]; then
  echo "quarnel: libsimdjson-dev is not installed" >&2
  exit 1
fi
if [[ -f "$dest/$version/simdjson.cpp" ]]; then
  echo "$dest/$version"
  exit 0
fi
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial"
printf 'deb-src http://deb.debian.org/debian %s main\n' "$suite" "$suite-updates" >"$work/sources.list"
printf 'deb-src http://deb.debian.org/debian-security %s-security main\n' "$suite" >>"$work/sources.list"
apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o Dir::State::Lists="$work/lists" -o Debug::NoLocking=1 -qq)
apt-get "${apt_opts[@]}" update >&2
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "simdjson=$version" >&2 2>/dev/null)
orig=$(ls "$work"/simdjson_*.orig.tar.* | head -n 1)
mkdir -p "$work/unpacked"
tar -xf "$orig" -C "$work/unpacked"
src=$(dirname "$(ls "$work"/unpacked/*/singleheader/simdjson.cpp | head -n 1)")
mkdir -p "$dest/$version"
cp "$src/simdjson.cpp" "$src/simdjson.h" "$dest/$version/"
echo "$dest/$version"
