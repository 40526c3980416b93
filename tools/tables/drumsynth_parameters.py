#!/usr/bin/env python3
"""Writes dsp/synthengines/voicemanaged/drumsynth/DrumSynthParameterTable.inc: the 282 rows of the
synthesised drum's parameter table (id, display name, type object, group and default).

Rows 0 to 16 are the engine's own; rows 17 to 281 are the ten components' hidden rows, in the order
of their groups. The second modal and grain-noise groups repeat the first with their own prefix,
the three sample layers repeat one layout. The type names are the file-scope type objects of
DrumSynthParameters.cpp.

Run from the repository root: python3 tools/tables/drumsynth_parameters.py
"""
import os

OUT = "dsp/synthengines/voicemanaged/drumsynth/DrumSynthParameterTable.inc"

ENGINE = [
    ("Model", "Model", "kickModelListType", 0),
    ("Volume", "Volume", "percentType", 0.7),
    ("Velo", "Velocity", "percentType", 1),
    ("Velo2", "Velocity 2", "biPercentType", 0.5),
    ("Velo2Target", "Velocity 2 Target", "velocity2TargetType", 0),
    ("Oneshot", "One-Shot", "onOffType", 1),
    ("GlideTime", "Glide Time", "glideType", 0.3),
    ("Chromatic", "Chromatic", "onOffType", 1),
] + [("Macro%d" % (k + 1), "Parameter %d" % (k + 1), "percentType", 0.5) for k in range(8)] + [
    ("Instrument", "Instrument", "instrumentListType", 0),
]

# (id, display name or None for the id, type, default)
KICK = [
    ("KOn", "Kick On", "onOffType", 0),
    ("KLevel", "Kick Level", "dBType", 0.7),
    ("KHold", "Kick Hold", "ms500Type", 0.25),
    ("KDecay", "Kick Decay", "percentType", 0.5),
    ("KClick", None, "percentType", 0),
    ("KFreq", "Kick Freq", "hz80Type", 0.3),
    ("KStartFreq", "Kick Start Pitch", "exp14000Type", 1),
    ("KPitchSpeed", "Kick Pitch Speed", "percentType", 0.5),
    ("KPitchSpeedTweak", None, "percentType", 1),
    ("KAttack", "Kick Attach", "percentType", 0.6),
    ("KPunch", "Kick Punch", "percentType", 0.7),
    ("KRumble", "Kick Rumble", "percentType", 0),
    ("KDist", "Kick Dist", "percentType", 0),
    ("KDistType", "Kick Dist Alt", "onOffType", 0),
    ("KHarm", "Kick Harm", "percentType", 0),
    ("KHarmTrack", "Kick Harm Track", "onOffType", 0),
    ("KHarmDecay", "Kick Harm Decay", "percentType", 0.3),
    ("KClickNoizLev", "Kick Click-Noize Level", "percentType", 0.5),
    ("KClickNoizStyle", "Kick Click-Noize Style", "percentType", 1),
    ("KClickNoizFilt", "Kick Click-Noize Colour", "percentType", 0.9),
    ("KClickNoizDec", "Kick Click-Noize Decay", "percentType", 0.2),
    ("KClickNoizFiltDec", "Kick Click-Noize Filter Decay", "percentType", 0.5),
    ("KClickNoizPitch", "Kick Click-Noize Tune", "percentType", 0.5),
    ("KHarm05", None, "percentType", 0),
    ("KRumbleFadeIn", None, "ms100Type", 0),
    ("KStartDec", None, "ms50Type", 0),
    ("KReserved4", None, "percentType", 0.5),
    ("KReserved5", None, "percentType", 1),
]

# Modal rows after the on switch; "@" stands for the prefix.
MODAL = [
    ("@Level", None, "percentType", 0.5),
    ("@Freq", None, "hz1000Type", 0.1),
    ("@FreqX10", None, "onOffType", 0),
    ("@Decay", None, "percentType", 0.45),
    ("@Release", None, "percentType", 0.5),
    ("@Attack", None, "ms10Type", 0.5),
    ("@Spike", None, "percentType", 0),
    ("@SpikeDecay", None, "percentType", 0.2),
    ("@HarmLevel", None, "percentType", 0.8),
    ("@HarmDamp", "@HarmDecay", "percentType", 0.7),
    ("@HarmHigh", None, "percentType", 0.7),
    ("@HarmWidth", None, "percentType", 0.5),
    ("@Spectrum", None, "modalSpectrumListType", 0),
    ("@HarmonizeSpeed", "HARMONIZE", "percentType", 0),
    ("@Pitch", None, "percentType", 0.15),
    ("@PitchDecay", None, "percentType", 0.3),
    ("@FM", None, "percentType", 0),
    ("@FMModFreq", None, "expModType", 0.2),
    ("@FMModShape", None, "percentType", 0),
    ("@FMDecay", None, "percentType", 1),
    ("@FMModPitchTrack", None, "onOffType", 0),
    ("@FM2", None, "percentType", 0),
    ("@FM2ModFreq", None, "expModType", 0.2),
    ("@FM2ModShape", None, "percentType", 0),
    ("@FM2Decay", None, "percentType", 1),
    ("@FM2ModPitchTrack", None, "onOffType", 0),
    ("@FM2ToFM1", None, "onOffType", 0),
    ("@Dist", None, "percentType", 0),
    ("@DistDecay", None, "percentType", 1),
    ("@Hold", None, "ms500Type", 0),
    ("@Reserved2", None, "percentType", 0),
    ("@Reserved3", None, "percentType", 0),
    ("@Reserved4", None, "percentType", 0.5),
    ("@Reserved5", None, "percentType", 1),
]

GRAIN = [
    ("@Level", None, "dBType", 0.5),
    ("@Width", None, "percentType", 1),
    ("@Hold", None, "ms500Type", 0.25),
    ("@Decay", None, "percentType", 0.5),
    ("@Release", None, "percentType", 0.5),
    ("@MidFreq", None, "percentType", 0.5),
    ("@BandWidth", None, "percentType", 1),
    ("@FilterReso", None, "percentType", 0),
    ("@FilterDecay", None, "percentType", 0.5),
    ("@FilterEnvDepth", None, "percentType", 0),
    ("@GrainSmooth", None, "percentType", 0),
    ("@GrainDecay", None, "percentType", 0.5),
    ("@GrainSpeed", None, "exp1000Type", 1),
    ("@GrainSpeedVari", None, "percentType", 0.5),
    ("@GrainSpeedEnvDepth", None, "percentType", 0),
    ("@GrainSpeedDecay", None, "percentType", 0.5),
    ("@Density", None, "percentType", 1),
    ("@DensityEnvDepth", None, "percentType", 0),
    ("@DensityDecay", None, "percentType", 0.75),
    ("@Tune", None, "biPercentType", 0.5),
    ("@AntiBoost", None, "percentType", 0),
    ("@Unused", None, "percentType", 0.3),
    ("@Spike", None, "percentType", 0.5),
    ("@SpikeLen", None, "percentType", 0.5),
    ("@Spektrum", None, "spectrumListType", 0),
    ("@Start", None, "ms200Type", 0),
    ("@Bandpass", None, "bandPassListType", 0),
    ("@TweakVol", None, "percentType", 0.5),
    ("@GrainMode", None, "grainModeListType", 1),
]

LAYER = [
    ("@Sample", None, "sampleListType", 0),
    ("@Tune", None, "biPercentType", 0.5),
    ("@Level", None, "dBType", 0.5),
    ("@FadeIn", None, "expFadeType", 0),
    ("@Spike", None, "percentType", 0),
    ("@SpikeDec", None, "percentType", 0.5),
    ("@Hold", None, "ms500Type", 0.5),
    ("@Decay", None, "percentType", 0.5),
    ("@HoldDecay", None, "percentType", 0.5),
    ("@Release", None, "percentType", 0.5),
    ("@Width", None, "percentType", 1),
    ("@FilterFreq", None, "percentType", 0),
    ("@FilterReso", None, "percentType", 0),
    ("@LevelTweak", None, "percentType", 0.5),
    ("@Clip", None, "clipListType", "CLIP"),
    ("@ClipLPFreq", None, "percentType", 0),
    ("@ClipLPMode", None, "slopeListType", 1),
    ("@ClipLPReso", None, "percentType", 1),
]

RESONATOR = [
    ("MRmOn", None, "onOffType", 0),
    ("MRmFreq1", None, "hz4000Type", 0.0305),
    ("MRmFreq2", None, "ratio20Type", 0.067),
    ("MRmFreq3", None, "ratio20Type", 0.1865),
    ("MRmAtt", None, "percentType", 0),
    ("MRmLev1", None, "percentType", 0.51),
    ("MRmLev2", None, "percentType", 0.56),
    ("MRmLev3", None, "percentType", 0.7),
    ("MRmDec1", None, "percentType", 0.375),
    ("MRmDec2", None, "percentType", 0.345),
    ("MRmDec3", None, "percentType", 0.115),
    ("MRmClip", None, "percentType", 0.185),
    ("MRmLP", None, "percentType", 0.67),
    ("MRmLinDec", None, "percentType", 0.215),
    ("MRmHP", None, "percentType", 0.5),
    ("MRmNoise", None, "percentType", 0),
    ("MRmFadeIn", None, "percentType", 0),
    ("MRmFlam", None, "percentType", 0),
    ("MRmFreq05", None, "onOffType", 0),
    ("MRmReserved5", None, "percentType", 1),
    ("MRmReserved6", None, "percentType", 0.5),
    ("MRmReserved7", None, "percentType", 0.5),
]

KICK9 = [
    ("MK9On", None, "onOffType", 0),
    ("MK9Level", None, "dBType", 0.7),
    ("MK9BodyLevel", None, "percentType", 0.7),
    ("MK9Hold", None, "ms500Type", 0.25),
    ("MK9Decay", None, "percentType", 0.5),
    ("MK9Freq", None, "hz80Type", 0.3),
    ("MK9PostSatSoft", None, "percentType", 0.1),
    ("MK9StartFreq", None, "exp14000Type", 1),
    ("MK9PitchSpeed", None, "percentType", 0.5),
    ("MK9PitchSpeedTweak", None, "percentType", 1),
    ("MK9HiLev", None, "percentType", 0.6),
    ("MK9MidLev", None, "percentType", 0.7),
    ("MK9Sat", None, "percentType", 0.5),
    ("MK9SatShape", None, "percentType", 0.5),
    ("MK9NoiseLev", None, "percentType", 0.5),
    ("MK9NoiseLP", None, "percentType", 0.5),
    ("MK9NoiseReso", None, "percentType", 0.2),
    ("MK9PostSat", None, "percentType", 0),
    ("MK9NoiseDec", None, "percentType", 0.5),
    ("MK9NoiseAtt", None, "us5000Type", 0.4),
    ("MK9PulseLev", None, "percentType", 0.5),
    ("MK9PulseDec", None, "percentType", 0.5),
    ("MK9AttackFromStartFreq", None, "percentType", 0),
    ("MK9StartPhase", None, "percentType", 0),
    ("MK9Alpha", None, "percentType", 0.5),
    ("MK9AlphaDec", None, "percentType", 1),
    ("MK9NineMode", None, "nineModeListType", 1),
    ("MK9PostSatUnbalanced", None, "percentType", 0),
]


def group(prefix, rows, harmonize=None, clip_default=0):
    out = []
    for ident, name, kind, default in rows:
        i = ident.replace("@", prefix)
        if name == "HARMONIZE":
            n = harmonize if harmonize else i
        elif name:
            n = name.replace("@", prefix)
        else:
            n = i
        out.append((i, n, kind, clip_default if default == "CLIP" else default))
    return out


def rows():
    table = [(i, n, t, d, 0) for i, n, t, d in ENGINE]
    groups = [
        [(i, n or i, t, d) for i, n, t, d in KICK],
        [("MKtOn", "MKtOn", "onOffType", 0)] + group("MKt", MODAL, "Harmonize Speed"),
        [("MGnOn", "MGnOn", "onOffType", 0)] + group("MGn", GRAIN),
        [("MKt2On", "MKt2On", "onOffType", 0)] + group("MKt2", MODAL),
        [("MGn2On", "MGn2On", "onOffType", 0)] + group("MGn2", GRAIN),
    ]
    for layer in (1, 2, 3):
        p = "MSm%d" % layer
        groups.append([(p + "On", p + "On", "onOffType", 0)] + group(p, LAYER, clip_default=0.5 if layer == 3 else 0))
    groups.append([(i, n or i, t, d) for i, n, t, d in RESONATOR])
    groups.append([(i, n or i, t, d) for i, n, t, d in KICK9])
    for number, g in enumerate(groups, start=1):
        table += [(i, n, t, d, number) for i, n, t, d in g]
    return table


def number(x):
    text = repr(float(x))
    return text + "f"


def main():
    table = rows()
    assert len(table) == 282, len(table)
    lines = ["// Written by tools/tables/drumsynth_parameters.py; edit the script, not this file.",
             "// Included by DrumSynthParameters.cpp inside the table's initialiser: id, display name, type,",
             "// description, index, group, default, style."]
    for index, (ident, name, kind, default, grp) in enumerate(table):
        lines.append('{"%s", "%s", &%s, nullptr, %d, %d, %s, 0},' % (ident, name, kind, index, grp, number(default)))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
