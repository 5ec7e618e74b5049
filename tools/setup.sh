#!/usr/bin/env bash
# Installs what building and testing Morvane needs on Debian 12, only what is
# missing. Safe to run again. Extra package names given as arguments are
# installed too.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang pkg-config
  libgtest-dev googletest libgmock-dev
  libbenchmark-dev
  libsndfile1-dev nlohmann-json3-dev libcli11-dev libgraphviz-dev libcpp-httplib-dev
  nodejs chromium
  qtractor
  libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
