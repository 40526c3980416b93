#!/bin/sh
# The main job: installs what is missing, builds, packs the demo content into a temporary
# install folder (never the user's own, unless PLUME_INSTALL_HOME names one) and renders the
# demo groove through the real "Plume Darur.vst3" with the render host, which fails when the
# output is silent in the 0.5 s after the last hit (the effects bus's reverb and delay ring on).
# Usage: scripts/render-demo.sh [output.wav]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=${1:-"$here/plume-darur-demo.wav"}

"$here/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target plume_darur_VST3 plume-render plume_demo_content

bundle="$here/build/plugin/bridge/plume_darur_artefacts/RelWithDebInfo/VST3/Plume Darur.vst3"
data_home=${PLUME_INSTALL_HOME:-$(mktemp -d)}
install="$data_home/Fenwright/Plume Darur"
mkdir -p "$install"
cp "$here/build/demo/data.zodod" "$install/data.zodod"

echo "rendering the demo groove through $bundle (content in $install)"
XDG_DATA_HOME="$data_home" "$here/build/tools/plume-render" "$bundle" --rate 48000 --block 512 --check-tail 0.5 \
    --out "$out"
echo "wrote $out"
