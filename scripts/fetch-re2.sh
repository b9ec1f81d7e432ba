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
. "$(dirname "$0")/debian-source.sh"
version=$(installed_source_version libre2-dev)
if [[ -f "$dest/$version/re2/re2.h" ]]; then
  echo "$dest/$version"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unpack_debian_source re2 "$version" "$work"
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
