#!/usr/bin/env bash
# Installs what Morvane needs on Debian 12, only what is missing. Safe to run
# again.
#
#   bash scripts/setup.sh          # building the plug-in and dlx: the first day
#   bash scripts/setup.sh --all    # also the tests, benchmarks, fuzzing, the studio
#                                # page's browser test and the Windows cross-builds
#
# Extra package names given as arguments are installed too.
set -euo pipefail

# The plug-in and the dlx tool (render, install, graph, studio server).
build_packages=(
  cmake ninja-build g++ pkg-config
  libsndfile1-dev nlohmann-json3-dev libcli11-dev libgraphviz-dev libcpp-httplib-dev
)

# Everything scripts/test.sh and CI run besides.
test_packages=(
  clang
  libgtest-dev googletest libgmock-dev
  libbenchmark-dev
  nodejs chromium
  qtractor
  libclang-rt-14-dev
  lv2-dev sordi lilv-utils
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
)

packages=("${build_packages[@]}")
extra=()
for argument in "$@"; do
  if [ "$argument" = "--all" ]; then
    packages+=("${test_packages[@]}")
  else
    extra+=("$argument")
  fi
done
packages+=(${extra[@]+"${extra[@]}"})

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
