#!/usr/bin/env python3
"""Renders the same MIDI with drumgizmo (Debian's package, its command-line renderer) and with
plume-render, from the same samples: the demo kit as plume-demo-kit writes it. Writes a drumgizmo
kit and MIDI map that point at those samples (one sample per drum, the hard velocity layer's first
round robin, which a velocity of 100 plays), and the MIDI files of two patterns, note-ons only:

  dense32     32 notes on every thirty-second at 120 bpm over the ten drums in turn, 60 s
  sixteenths  kick, rim, snare and closed hi-hat on every sixteenth at 120 bpm, 300 s

plume-render plays them twice: with "Drums Alone", the demo's initial preset with the parts a
drum sampler has no counterpart of bypassed (the synthesised hat, the send, the effects bus, the
glue compressor and the limiter: the engine render benchmark's "drum layer alone") and the drum
layer's polyphony at 512, from a copy of the demo content whose description gives the layers a
pool of 512 voices and whose kit keeps the first round robin alone, so that no hit is cut short
and both play the same samples for the same voice-frames; and with the
content as it ships, its initial preset whole (64 voices: dense32 then plays a fraction of the
hits' voice-frames, shown in the table).

Then times the renders in interleaved rounds (user + system CPU of each whole process, from
wait4) and prints the medians, with plume-render's own CPU time inside the plug-in's process calls
per voice-frame it played (the hits' voice-frames, with the oldest voice ending when a hit finds
the layer's voices all sounding, as the engine takes them).

Not a test: it measures, and other work on the machine skews the figures. Needs drumgizmo
(apt-get install drumgizmo) and a build tree with plume-render, plume-demo-kit, the bundle and the
packed demo content:
  cmake --build build --target plume-render plume-demo-kit plume_darur_VST3 plume_demo_content

usage: bench/peer/drumgizmo-compare.py [--build DIR] [--pairs N] [--pattern NAME]... [--keep DIR]
"""

import argparse
import array
import json
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave
from xml.sax.saxutils import quoteattr

RATE = 48000
VELOCITY = 100
# The demo kit's drums: (name in its file names, General MIDI note).
DRUMS = [
    ("kick", 36),
    ("snare", 38),
    ("rim", 37),
    ("clap", 39),
    ("hihat_closed", 42),
    ("hihat_open", 46),
    ("tom_low", 41),
    ("tom_mid", 47),
    ("tom_high", 50),
    ("crash", 49),
]
NOTE_OF = dict(DRUMS)
# The velocity layer a velocity of 100 plays (85 to 127) and its first round robin.
SAMPLE_STEM = "{}_v3_rr1"
# The parts of the demo's initial preset a drum sampler has no counterpart of, by module uid.
NOT_IN_A_DRUM_SAMPLER = {"synthHat", "send", "fxBus", "glue", "limiter"}
PEER_PRESET = "Drums Alone"
# Voices of the peer-equivalent drum layer: more than dense32 ever sounds at once (378). The
# content's description gives every layer a pool of maxPolyphony times 4 voices.
PEER_POLYPHONY = 512
SHIPPED_POLYPHONY = 64


def pattern_hits(name):
    """(frame, note) note-ons of a pattern, in time order, and its length in seconds."""
    if name == "dense32":
        seconds, step, hits, turn = 60, 3000, [], 0
        for at in range(0, seconds * RATE, step):
            for _ in range(32):
                hits.append((at, DRUMS[turn % len(DRUMS)][1]))
                turn += 1
        return hits, seconds
    if name == "sixteenths":
        seconds, step = 300, 6000
        notes = [NOTE_OF[d] for d in ("kick", "rim", "snare", "hihat_closed")]
        return [(at, n) for at in range(0, seconds * RATE, step) for n in notes], seconds
    raise ValueError(name)


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.append(0x80 | (value & 0x7F))
        value >>= 7
    return bytes(reversed(out))


def write_midi(path, hits):
    """A type-0 standard MIDI file at 120 bpm, 480 ticks a beat (a tick is 50 frames at 48 kHz:
    every hit of the patterns falls on a whole tick), note-ons on channel 10, no note-offs."""
    ticks_per_beat = 480
    frames_per_tick = RATE * 60 // 120 // ticks_per_beat  # 50
    track = bytearray()
    track += b"\x00\xff\x51\x03" + (500000).to_bytes(3, "big")
    last = 0
    for at, note in hits:
        tick = at // frames_per_tick
        track += variable_length(tick - last) + bytes([0x99, note, VELOCITY])
        last = tick
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as out:
        out.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks_per_beat))
        out.write(b"MTrk" + struct.pack(">I", len(track)) + track)


def sample_info(path):
    """(channels, frames) of a WAV or FLAC file."""
    if path.endswith(".wav"):
        with wave.open(path, "rb") as w:
            return w.getnchannels(), w.getnframes()
    with open(path, "rb") as f:
        data = f.read(42)
    # STREAMINFO follows "fLaC" and its 4-byte block header.
    info = int.from_bytes(data[18:26], "big")
    return ((info >> 41) & 0x7) + 1, info & ((1 << 36) - 1)


def write_drumgizmo_kit(folder, samples):
    """drumkit.xml, one instrument file per drum and midimap.xml, two output channels; a mono file
    feeds both channels, a stereo one its left and right; the instruments name their files relative
    to their own folder. Returns the kit's and the map's paths."""
    instruments = []
    for drum, note in DRUMS:
        path, channels = samples[drum]
        files = "".join(
            '      <audiofile channel="{}" file={} filechannel="{}"/>\n'.format(
                out, quoteattr(os.path.relpath(path, folder)), 1 if channels == 1 else index + 1
            )
            for index, out in enumerate(("Left", "Right"))
        )
        with open(os.path.join(folder, drum + ".xml"), "w") as f:
            f.write(
                '<?xml version="1.0" encoding="UTF-8"?>\n'
                '<instrument version="2.0" name="{0}">\n'
                "  <samples>\n"
                '    <sample name="{0}-1" power="1">\n{1}'
                "    </sample>\n"
                "  </samples>\n"
                "</instrument>\n".format(drum, files)
            )
        instruments.append(
            '    <instrument name="{0}" file="{0}.xml">\n'
            '      <channelmap in="Left" out="Left" main="true"/>\n'
            '      <channelmap in="Right" out="Right" main="true"/>\n'
            "    </instrument>\n".format(drum)
        )
    kit = os.path.join(folder, "drumkit.xml")
    with open(kit, "w") as f:
        f.write(
            '<?xml version="1.0" encoding="UTF-8"?>\n'
            '<drumkit name="Plume demo kit" version="2.0" samplerate="{}">\n'
            "  <metadata>\n"
            "    <version>1.0.0</version>\n"
            "    <title>Plume demo kit</title>\n"
            "    <license>the demo kit's own</license>\n"
            "    <author>plume-demo-kit</author>\n"
            "    <email>none</email>\n"
            "  </metadata>\n"
            "  <channels>\n"
            '    <channel name="Left"/>\n'
            '    <channel name="Right"/>\n'
            "  </channels>\n"
            "  <instruments>\n{}  </instruments>\n"
            "</drumkit>\n".format(RATE, "".join(instruments))
        )
    midimap = os.path.join(folder, "midimap.xml")
    with open(midimap, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<midimap>\n')
        for drum, note in DRUMS:
            f.write('  <map note="{}" instr="{}"/>\n'.format(note, drum))
        f.write("</midimap>\n")
    return kit, midimap


def played_voice_frames(hits, lengths, total, polyphony):
    """Voice-frames the hits play when at most polyphony voices sound and a hit that finds them all
    sounding ends the oldest."""
    sounding, played = [], 0
    for at, note in hits:
        still = []
        for start, end in sounding:
            if end <= at:
                played += end - start
            else:
                still.append((start, end))
        sounding = still
        if len(sounding) >= polyphony:
            start, _ = sounding.pop(0)
            played += at - start
        sounding.append((at, min(at + lengths[note], total)))
    return played + sum(end - start for start, end in sounding)


def pack_peer_content(build, stage, work):
    """The demo content staged in stage, changed there for the peer's work (a pool of
    PEER_POLYPHONY voices, one round robin per drum, the "Drums Alone" preset) and packed into
    work/peer-data/...; returns the XDG_DATA_HOME to render it from."""
    description_path = os.path.join(stage, "pluginDescription.json")
    with open(description_path) as f:
        description = json.load(f)
    description["maxPolyphony"] = PEER_POLYPHONY // 4
    with open(description_path, "w") as f:
        json.dump(description, f, indent=1)
    # One sample per drum and velocity layer: a velocity of 100 plays the very file drumgizmo does.
    multisample_path = os.path.join(stage, "multisamples", "Demo Kit.velmm")
    with open(multisample_path) as f:
        multisample = json.load(f)
    for region in multisample["regions"]:
        region["roundRobin"] = region["roundRobin"][:1]
    with open(multisample_path, "w") as f:
        json.dump(multisample, f, indent=1)
    with open(os.path.join(stage, "presets", "Init.velmp")) as f:
        preset = json.load(f)

    def strip(node):
        if isinstance(node, dict):
            if node.get("uid") in NOT_IN_A_DRUM_SAMPLER:
                node["parameters"][0] = 0.0  # the module's switch: off bypasses it
            if node.get("uid") == "drums":
                node["pluginSettings"]["polyphony"] = PEER_POLYPHONY
            for value in node.values():
                strip(value)
        elif isinstance(node, list):
            for value in node:
                strip(value)

    strip(preset)
    preset["programName"] = PEER_PRESET
    with open(os.path.join(stage, "presets", PEER_PRESET + ".velmp"), "w") as f:
        json.dump(preset, f, indent=1)
    data_home = os.path.join(work, "peer-data")
    install = os.path.join(data_home, "Fenwright", "Plume Darur")
    os.makedirs(install, exist_ok=True)
    subprocess.run([os.path.join(build, "tools", "plume-pack"), "--time", "0", stage,
                    os.path.join(install, "data.zodod")], check=True, stdout=subprocess.DEVNULL)
    return data_home


def first_sound_after(path, start):
    """The first frame from start on where a drumgizmo channel file (32-bit float WAV) is not
    silent, or None."""
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        if data[at:at + 4] == b"data":
            samples = array.array("f")
            samples.frombytes(data[at + 8:at + 8 + size - size % 4])
            return next((i for i in range(start, len(samples)) if abs(samples[i]) > 1e-6), None)
        at += 8 + size + size % 2
    return None


def drumgizmo_speed(drumgizmo, kit, midimap, work):
    """The midifile engine's speed that puts a hit where the MIDI file has it: renders the rim at
    0 and at 10 s and compares where the second one sounds. (drumgizmo 0.9.20 plays a file at half
    its tempo with the default speed.)"""
    midi = os.path.join(work, "calibration.mid")
    second = 10 * RATE
    write_midi(midi, [(0, NOTE_OF["rim"]), (second, NOTE_OF["rim"])])
    prefix = os.path.join(work, "calibration-")
    timed([drumgizmo, "-i", "midifile", "-I", "file={},midimap={}".format(midi, midimap), "-o", "wavfile",
           "-O", "file={},srate={}".format(prefix, RATE), "-e", str(3 * second), "-r", kit])
    heard = first_sound_after(prefix + "Left-0.wav", RATE)
    if heard is None:
        sys.exit("drumgizmo did not play the calibration's second hit")
    return heard / second


def timed(command, env=None, cwd=None):
    """Runs a command to its end: (user + system CPU seconds, wall seconds, its output)."""
    with tempfile.TemporaryFile() as log:
        start = time.monotonic()
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, env=env, cwd=cwd)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.monotonic() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        log.seek(0)
        output = log.read().decode(errors="replace")
    if process.returncode != 0:
        raise RuntimeError("{} failed ({}):\n{}".format(command[0], process.returncode, output[-2000:]))
    return usage.ru_utime + usage.ru_stime, wall, output


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", ".."))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(source, "build"))
    parser.add_argument("--pairs", type=int, default=5, help="interleaved rounds per pattern")
    parser.add_argument("--pattern", choices=("dense32", "sixteenths"), action="append")
    parser.add_argument("--keep", help="write the kit, MIDI and renders here and keep them")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    render = os.path.join(build, "tools", "plume-render")
    demo_kit = os.path.join(build, "tools", "plume-demo-kit")
    pack = os.path.join(build, "tools", "plume-pack")
    bundle = os.path.join(build, "plugin", "bridge", "plume_darur_artefacts", "RelWithDebInfo", "VST3",
                          "Plume Darur.vst3")
    shipped = os.path.join(build, "demo", "data.zodod")
    for path in (render, demo_kit, pack, bundle, shipped):
        if not os.path.exists(path):
            sys.exit("missing {}: build plume-render plume-demo-kit plume_darur_VST3 plume_demo_content".format(path))
    drumgizmo = shutil.which("drumgizmo")
    if drumgizmo is None:
        sys.exit("drumgizmo is not installed (apt-get install drumgizmo)")

    work = os.path.abspath(args.keep) if args.keep else tempfile.mkdtemp(prefix="drumgizmo-compare-")
    os.makedirs(work, exist_ok=True)
    try:
        # The demo content as the build stages it: its source and the generated kit, whose
        # samples the drumgizmo kit plays too.
        stage = os.path.join(work, "content")
        shutil.rmtree(stage, ignore_errors=True)
        shutil.copytree(os.path.join(source, "demo", "content"), stage)
        subprocess.run([demo_kit, stage], check=True, stdout=subprocess.DEVNULL)
        samples, lengths = {}, {}
        for drum, note in DRUMS:
            for ext in (".wav", ".flac"):
                path = os.path.join(stage, "samples", SAMPLE_STEM.format(drum) + ext)
                if os.path.exists(path):
                    channels, frames = sample_info(path)
                    samples[drum] = (path, channels)
                    lengths[note] = frames
                    break
            else:
                sys.exit("plume-demo-kit wrote no sample for " + drum)
        kit, midimap = write_drumgizmo_kit(work, samples)
        peer_data = pack_peer_content(build, stage, work)
        # plume-render finds the content in its install folder under XDG_DATA_HOME.
        shipped_data = os.path.join(work, "shipped-data")
        os.makedirs(os.path.join(shipped_data, "Fenwright", "Plume Darur"), exist_ok=True)
        shutil.copyfile(shipped, os.path.join(shipped_data, "Fenwright", "Plume Darur", "data.zodod"))

        speed = drumgizmo_speed(drumgizmo, kit, midimap, work)
        print("drumgizmo's midifile speed for the files' own tempo: {:.4f}".format(speed), file=sys.stderr)

        rows = []
        for name in args.pattern or ["dense32", "sixteenths"]:
            hits, seconds = pattern_hits(name)
            total = seconds * RATE
            midi = os.path.join(work, name + ".mid")
            write_midi(midi, hits)
            plume = [render, bundle, "--rate", str(RATE), "--seconds", str(seconds), "--midi", midi]
            sides = [
                ("drumgizmo", [drumgizmo, "-i", "midifile", "-I", "file={},midimap={},speed={:.6f}".format(midi, midimap, speed),
                               "-o", "wavfile", "-O",
                               "file={},srate={}".format(os.path.join(work, name + "-drumgizmo-"), RATE),
                               "-e", str(total), "-r", kit], None, 1 << 30),
                ("plume " + PEER_PRESET, plume + ["--preset", PEER_PRESET, "--out",
                                                  os.path.join(work, name + "-plume-drums.wav")],
                 peer_data, PEER_POLYPHONY),
                ("plume as shipped", plume + ["--out", os.path.join(work, name + "-plume.wav")], shipped_data,
                 SHIPPED_POLYPHONY),
            ]
            cpu = {side[0]: [] for side in sides}
            inside = {side[0]: [] for side in sides}
            for round_index in range(args.pairs):
                # Interleaved, the order turned every round, so that every side meets the same load.
                turn = round_index % len(sides)
                for who, command, data_home, _ in sides[turn:] + sides[:turn]:
                    env = dict(os.environ, XDG_DATA_HOME=data_home) if data_home else None
                    seconds_used, _, output = timed(command, env=env, cwd=work)
                    cpu[who].append(seconds_used)
                    found = re.search(r"processing: ([0-9.]+) s of CPU", output)
                    if found:
                        inside[who].append(float(found.group(1)))
                print("{} round {}: ".format(name, round_index + 1) +
                      ", ".join("{} {:.3f} s".format(who, cpu[who][-1]) for who, *_ in sides), file=sys.stderr)
            peer_cpu = statistics.median(cpu["drumgizmo"])
            whole = played_voice_frames(hits, lengths, total, 1 << 30)
            for who, _, _, polyphony in sides:
                frames = played_voice_frames(hits, lengths, total, polyphony)
                median = statistics.median(cpu[who])
                process = statistics.median(inside[who]) if inside[who] else None
                rows.append((name, who, frames / whole, median, median / peer_cpu, process,
                             process / frames * 1e9 if process is not None else None))

        print("\nmedians of {} interleaved rounds; CPU: user + system of the whole process".format(args.pairs))
        print("{:<11} {:<18} {:>12} {:>10} {:>9} {:>12} {:>11}".format(
            "pattern", "renderer", "voice-frames", "CPU", "x peer", "in process", "ns/v-frame"))
        for name, who, share, median, ratio, process, per_frame in rows:
            print("{:<11} {:<18} {:>11.1f}% {:>8.3f} s {:>9.2f} {:>12} {:>11}".format(
                name, who, share * 100.0, median, ratio,
                "{:.3f} s".format(process) if process is not None else "-",
                "{:.3f}".format(per_frame) if per_frame is not None else "-"))
        print("voice-frames: the share of the hits' whole samples each renderer plays (drumgizmo has no voice"
              " limit here)")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
