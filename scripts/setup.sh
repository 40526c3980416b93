#!/bin/sh
# Installs, once and without questions, every Debian package the build, the tests
# and the demo render need. Does nothing slow when everything is already there.
set -eu

PACKAGES="build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  juce-modules-source fst-dev duktape-dev picojson-dev nlohmann-json3-dev libfmt-dev
  zlib1g-dev libminizip-dev libflac-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev sox sndfile-programs
  fonts-dejavu-core xvfb xauth libxtst6 matchbox-window-manager python3 openssl lld ardour"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    SUDO=""
    if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
fi
