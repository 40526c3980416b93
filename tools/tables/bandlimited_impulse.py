#!/usr/bin/env python3
"""Writes dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.cpp: the band-limited impulse
the voice-managed engines' oscillators place at their waveform steps.

A windowed-sinc low-pass 16 samples long, sampled 64 times per sample period: 1025 entries, entry
64t + k being tap t of the impulse delayed by k/64 of a sample. The kernel is centred between
entries 511 and 512, so entries 0 .. 1023 are symmetric (h[n] = h[1023 - n]) with zeros at entries
0 and 1023 (the Blackman window spans entries 0 .. 1023); entry 1024 is 0 so that interpolation
between phase 63 and the next tap never reads past the end. Each of the 64 phases is scaled to sum
to 0.97512 and the cut-off is chosen so that the peak (entries 511 and 512) is 0.908135.

Run from the repository root: python3 tools/tables/bandlimited_impulse.py
"""
from windowed_sinc import kernel, solve_peak, write_table

PHASES = 64
TAPS = 16
CENTRE = 511.5
LAST = 1023  # entries 0 .. 1023 carry the kernel, both ends at zero
PEAK = 0.908135
PHASE_SUM = 0.97512


def make(cutoff):
    values = kernel(TAPS * PHASES + 1, TAPS, PHASES, CENTRE, cutoff,
                    lambda i: i / LAST if 0 < i < LAST else None, PHASE_SUM)
    return values


def main():
    write_table("dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.cpp", "bandlimited_impulse.py",
                "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h",
                "const float bandLimitedImpulseTable[bandLimitedImpulseSize]", solve_peak(make, 512, PEAK))


if __name__ == "__main__":
    main()
