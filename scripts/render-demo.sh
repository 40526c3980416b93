#!/bin/sh
# The main job: installs what is missing, builds, packs the demo content into a temporary
# install folder (never the user's own, unless PLUME_INSTALL_HOME names one) and renders the
# demo groove through the real "Plume Darur.vst3" with the render host, which renders on after the
# groove until the effects bus's reverb and delay have faded below -80 dBFS (so that the WAV ends
# in silence, not a cut) and fails when the output is silent in the 0.5 s after the last hit.
# It also saves a PNG of the editor beside the WAV, opened through the bundle in a window: on the
# X display when DISPLAY is set, else on a private Xvfb display started for the run. A second,
# short run pictures the editor's Mix page beside it ("-mix.png").
# The second demo preset, "Kit FX", plays the same groove into a WAV of its own beside the first
# (output-kit-fx.wav), under the same checks.
# Usage: scripts/render-demo.sh [output.wav]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
out=${1:-"$here/plume-darur-demo.wav"}
png="${out%.wav}.png"
fx_out="${out%.wav}-kit-fx.wav"

"$here/scripts/setup.sh"
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs" --target plume_darur_VST3 plume-render plume_demo_content

bundle="$here/build/plugin/bridge/plume_darur_artefacts/RelWithDebInfo/VST3/Plume Darur.vst3"
data_home=${PLUME_INSTALL_HOME:-$(mktemp -d)}
install="$data_home/Fenwright/Plume Darur"
mkdir -p "$install"
cp "$here/build/demo/data.zodod" "$install/data.zodod"

xvfb_pid=""
stop_xvfb() {
    if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
}
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
    # A display of our own, from :100 up (never :0); Xvfb writes the number once it takes clients.
    number=""
    n=100
    while [ -z "$number" ] && [ "$n" -lt 200 ]; do
        if [ ! -e "/tmp/.X$n-lock" ]; then
            fifo=$(mktemp -u)
            mkfifo "$fifo"
            Xvfb ":$n" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
            xvfb_pid=$!
            number=$(head -n 1 "$fifo" || true)
            rm -f "$fifo"
            if [ -z "$number" ]; then xvfb_pid=""; fi
        fi
        n=$((n + 1))
    done
    if [ -z "$number" ]; then
        echo "Xvfb did not start" >&2
        exit 1
    fi
    DISPLAY=":$number"
    export DISPLAY
    echo "started Xvfb on $DISPLAY"
fi

echo "rendering the demo groove through $bundle (content in $install)"
XDG_DATA_HOME="$data_home" "$here/build/tools/plume-render" "$bundle" --rate 48000 --block 512 --check-tail 0.5 \
    --out "$out" --editor-png "$png"
echo "wrote $out and $png"

echo "rendering the demo groove on the preset \"Kit FX\""
XDG_DATA_HOME="$data_home" "$here/build/tools/plume-render" "$bundle" --rate 48000 --block 512 --check-tail 0.5 \
    --preset "Kit FX" --out "$fx_out"
echo "wrote $fx_out"

# The editor's Mix page: a short run on a copy of the content whose install settings open the
# editor on that page (the user's own settings, under PLUME_INSTALL_HOME, stay untouched).
mix_png="${out%.wav}-mix.png"
mix_home=$(mktemp -d)
mix_install="$mix_home/Fenwright/Plume Darur"
mkdir -p "$mix_install"
cp "$here/build/demo/data.zodod" "$mix_install/data.zodod"
printf '{"editorPage": "Mix"}\n' >"$mix_install/config.json"
XDG_DATA_HOME="$mix_home" "$here/build/tools/plume-render" "$bundle" --seconds 0.1 \
    --out "$mix_home/page.wav" --editor-png "$mix_png"
rm -rf "$mix_home"
echo "wrote $mix_png"
