"""What the band-limited impulse tables share: a Blackman-windowed sinc sampled at sub-sample
phases, each phase scaled to a given sum, a cut-off found for a given peak, and the C++ file that
holds the table."""
import math
import os


def kernel(size, taps, phases, centre, cutoff, window_position, phase_sum):
    """size entries; entry i is the sinc of cut-off `cutoff` (of the sample rate) at (i - centre)
    / phases samples, times the Blackman window at window_position(i) (0 .. 1, None for no
    value); then each phase j (entries phases * k + j) is scaled to sum to phase_sum."""
    values = [0.0] * size
    for i in range(size):
        u = window_position(i)
        if u is None:
            continue
        x = 2.0 * cutoff * (i - centre) / phases
        sinc = 1.0 if x == 0.0 else math.sin(math.pi * x) / (math.pi * x)
        window = 0.42 - 0.5 * math.cos(2.0 * math.pi * u) + 0.08 * math.cos(4.0 * math.pi * u)
        values[i] = sinc * window
    for j in range(phases):
        total = sum(values[phases * k + j] for k in range(taps))
        for k in range(taps):
            values[phases * k + j] *= phase_sum / total
    return values


def solve_peak(make, peak_index, peak):
    """The kernel make(cutoff) whose entry peak_index is peak, for a cut-off between 0.3 and 0.5."""
    low, high = 0.3, 0.5
    for _ in range(100):
        mid = 0.5 * (low + high)
        if make(mid)[peak_index] < peak:
            low = mid
        else:
            high = mid
    return make(0.5 * (low + high))


def write_table(relative_path, script, header, declaration, values):
    """Writes the table as a C++ source file under the repository root."""
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    lines = [
        "// Written by tools/tables/%s; edit the script, not this file." % script,
        '#include "%s"' % header,
        "",
        "namespace Duzar::Ruzave",
        "{",
        "%s = {" % declaration,
    ]
    for i in range(0, len(values), 8):
        lines.append("    " + " ".join("%.8ff," % v for v in values[i:i + 8]))
    lines += ["};", "} // namespace Duzar::Ruzave", ""]
    with open(os.path.join(root, relative_path), "w") as f:
        f.write("\n".join(lines))
