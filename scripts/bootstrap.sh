#!/usr/bin/env bash
# Installs the Debian packages that the developer commands (npm test, npm run
# demo, CI) need, when they are missing: with apt-get as root, through sudo
# otherwise, or else names the packages to install and fails. The add-on
# itself needs only cmake and a compiler (its libraries are built from
# deps/); `npm install` never runs this.
set -euo pipefail

PACKAGES=(
  cmake make g++
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  clang-19 lld-19 wasi-libc libc++-19-dev-wasm32 libc++abi-19-dev-wasm32 libclang-rt-19-dev-wasm32
)

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "quarnel: not a Debian system; install cmake, a C++20 compiler, GoogleTest and Google Benchmark yourself" >&2
  exit 0
fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  if [[ "$status" != *"install ok installed"* ]]; then
    missing+=("$pkg")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

echo "quarnel: installing missing system packages: ${missing[*]}" >&2
if [[ $(id -u) -eq 0 ]]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo -n)
else
  echo "quarnel: cannot install system packages without root." >&2
  echo "Please run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
# A fresh machine has empty package lists until the first update.
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
