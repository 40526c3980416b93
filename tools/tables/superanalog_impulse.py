#!/usr/bin/env python3
"""Writes dsp/synthengines/voiceuser/SuperAnalogImpulseTable.cpp: the band-limited impulse the
super-analogue voice places at each oscillator step before integrating it into a saw or square.

A Blackman-windowed sinc 32 samples long, sampled 64 times per sample period: 2048 entries, entry
64t + k being tap t of the impulse delayed by k/64 of a sample, and one closing 0 so that
interpolation past phase 63 of the last tap reads inside the table. The kernel is centred between
entries 1023 and 1024 and its cut-off sits at 0.45 of the sample rate; each phase's 32 taps are
scaled to sum to 1, so that an integrated impulse steps by exactly its amplitude.

Run from the repository root: python3 tools/tables/superanalog_impulse.py
"""
from windowed_sinc import kernel, write_table

PHASES = 64
TAPS = 32
CENTRE = 1023.5
LAST = 2047  # entries 0 .. 2047 carry the kernel, both ends at zero
CUTOFF = 0.45


def main():
    values = kernel(TAPS * PHASES + 1, TAPS, PHASES, CENTRE, CUTOFF, lambda i: i / LAST if 0 < i < LAST else None, 1.0)
    write_table("dsp/synthengines/voiceuser/SuperAnalogImpulseTable.cpp", "superanalog_impulse.py",
                "dsp/synthengines/voiceuser/SuperAnalogImpulseTable.h",
                "const float superAnalogImpulseTable[superAnalogImpulseSize]", values)


if __name__ == "__main__":
    main()
