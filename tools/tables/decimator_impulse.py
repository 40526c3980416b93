#!/usr/bin/env python3
"""Writes dsp/effects/drive/DecimatorImpulseTable.cpp: the decimator's band-limited impulse.

A windowed-sinc low-pass of 16 taps sampled 64 times per sample period, centred on entry 510.5 of
its 1024 entries (so it spans entries 0 to 1021, with entries 1022 and 1023 zero), Blackman
windowed. Each of the 64 phases (entries 64k + j) is scaled to sum to 0.975, and the cut-off is
chosen so that the peak (entries 510 and 511) is 0.908; that puts its half-amplitude point near
0.93 and its half-power point near 0.88 of the Nyquist frequency. The table holds a leading and a
trailing 0 around the kernel: 1026 floats.

Run from the repository root: python3 tools/tables/decimator_impulse.py
"""
from windowed_sinc import kernel, solve_peak, write_table

PHASES = 64
TAPS = 16
CENTRE = 510.5
SPAN = 1022  # entries 0 .. 1021 carry the kernel
PEAK = 0.908
PHASE_SUM = 0.975


def make(cutoff):
    return kernel(TAPS * PHASES, TAPS, PHASES, CENTRE, cutoff,
                  lambda i: (i + 0.5) / SPAN if i < SPAN else None, PHASE_SUM)


def main():
    values = [0.0] + solve_peak(make, 510, PEAK) + [0.0]
    write_table("dsp/effects/drive/DecimatorImpulseTable.cpp", "decimator_impulse.py",
                "dsp/effects/drive/DecimatorImpulseTable.h", "const float decimatorImpulse[1026]", values)


if __name__ == "__main__":
    main()
