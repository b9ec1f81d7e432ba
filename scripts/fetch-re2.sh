#!/usr/bin/env bash
# Fetches the source of the re2 version installed on this machine from the
# Debian archive (apt-get source, with a private source list so that the
# system's apt configuration is left alone) and unpacks it into DEST.
#
# Why: Debian's libre2.a uses the local-exec TLS model, which cannot go into
# a shared object, so the add-on compiles the same re2 release itself, as
# position-independent code, and links it statically.
#
#   scripts/fetch-re2.sh DEST     prints the unpacked source folder
set -euo pipefail
dest=${1:?usage: fetch-re2.sh DEST}
version=$(dpkg-query -W -f='${source:Version}' libre2-dev 2>/dev/null || true)
if [[ -z "$version" ]]; then
  echo "quarnel: libre2-dev is not installed" >&2
  exit 1
fi
if [[ -f "$dest/$version/re2/re2.h" ]]; then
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
(cd "$work" && apt-get "${apt_opts[@]}" source --download-only "re2=$version" >&2 2>/dev/null)
orig=$(ls "$work"/re2_*.orig.tar.* | head -n 1)
mkdir -p "$work/unpacked"
tar -xf "$orig" -C "$work/unpacked"
src=$(dirname "$(ls -d "$work"/unpacked/*/re2/re2.h | head -n 1)")
# The Debian source leaves out the generated tables; generate them as the
# Debian build does, from the machine's Unicode data (unicode-data).
sed -i 's|^_UNICODE_DIR = .*|_UNICODE_DIR = "/usr/share/unicode"|' "$src/unicode.py"
(cd "$src" && perl make_perl_groups.pl >perl_groups.cc &&
  /usr/bin/python3 make_unicode_casefold.py >unicode_casefold.cc &&
  /usr/bin/python3 make_unicode_groups.py >unicode_groups.cc)
mkdir -p "$dest"
rm -rf "$dest/$version"
mv "$(dirname "$src")" "$dest/$version"
echo "$dest/$version"
