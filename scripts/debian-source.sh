# Sourced by the fetch-*.sh scripts: downloads the upstream tarball of a
# Debian source package at the version installed on this machine, through a
# private source list (the system's apt configuration is left alone), and
# unpacks it.
#
#   installed_source_version BINARY_PACKAGE   prints the source version, or fails
#   unpack_debian_source SOURCE VERSION WORK   unpacks into WORK/unpacked

installed_source_version() {
  local version
  version=$(dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null || true)
  if [[ -z "$version" ]]; then
    echo "quarnel: $1 is not installed" >&2
    return 1
  fi
  echo "$version"
}

unpack_debian_source() {
  local package=$1 version=$2 work=$3 suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-stable}")
  mkdir -p "$work/lists/partial"
  printf 'deb-src http://deb.debian.org/debian %s main\n' "$suite" "$suite-updates" >"$work/sources.list"
  printf 'deb-src http://deb.debian.org/debian-security %s-security main\n' "$suite" >>"$work/sources.list"
  local apt_opts=(-o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
                  -o Dir::State::Lists="$work/lists" -o Debug::NoLocking=1 -qq)
  apt-get "${apt_opts[@]}" update >&2
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only "$package=$version" >&2 2>/dev/null)
  local orig
  orig=$(ls "$work/${package}"_*.orig.tar.* | head -n 1)
  mkdir -p "$work/unpacked"
  tar -xf "$orig" -C "$work/unpacked"
}
