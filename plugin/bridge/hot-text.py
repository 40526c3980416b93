#!/usr/bin/env python3
"""Lists the functions of a binary that a run executes, for plume_order_hot_text.

    hot-text.py BINARY [--keep LIST] RECORDING... > LIST

BINARY is the program or module as built (its symbols name the functions). A RECORDING is either
a callgrind profile of a run (valgrind --tool=callgrind --dump-instr=yes), which sees every
function the run executes, or the text of a page-fault recording of a native run (perf record -e
page-faults -c 1 -d, then perf script -F ip,addr --show-mmap-events), which sees only the first
function that touches each 64 KB of text, but does see the paths that only a run at full speed
takes (idle timers, a message thread racing the audio thread). --keep starts from an earlier
list, so that a fault recording made with the list in place adds to it. Names keep the order in
which the runs first reach them.

The lists of the bundle (plugin/bridge/hot-text.txt) and of plume-render
(tools/RenderHost/hot-text.txt) come from callgrind profiles of the demo render, of "Kit FX" and
of a MIDI file render at another rate and block length, then from fault recordings of the same
renders natively, relinking and recording again until no name is added. Stale names only cost
memory, so the lists need making again only when much of the code a render runs has changed.
"""
import bisect
import os
import re
import subprocess
import sys


def read_symbols(binary):
    out = subprocess.run(["nm", "-S", "--defined-only", binary], capture_output=True, text=True, check=True)
    symbols = []
    for line in out.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and fields[2] in "tTwW":
            symbols.append((int(fields[0], 16), int(fields[1], 16), fields[3]))
    symbols.sort()
    return symbols


class Namer:
    def __init__(self, symbols):
        self.symbols = symbols
        self.starts = [s[0] for s in symbols]
        self.order = []
        self.seen = set()

    def add_name(self, name):
        if name.endswith(".localalias"):
            name = name[: -len(".localalias")]
        if name not in self.seen:
            self.seen.add(name)
            self.order.append(name)

    def add_address(self, address):
        # Every symbol over the address: aliases and thunks share their function's section.
        i = bisect.bisect_right(self.starts, address) - 1
        while i >= 0 and self.symbols[i][0] > address - (1 << 20):
            start, size, name = self.symbols[i]
            if start <= address < start + size:
                self.add_name(name)
            i -= 1


def read_callgrind(path, binary_name, namer):
    objects = {}
    current = None
    address = 0
    with open(path) as profile:
        for line in profile:
            if line.startswith(("ob=", "cob=")):
                match = re.match(r"c?ob=\((\d+)\)\s*(.*)", line.strip())
                if match.group(2):
                    objects[match.group(1)] = match.group(2)
                if line[0] == "o":
                    current = objects.get(match.group(1))
                continue
            if not line or line[0] not in "0123456789+-*":
                continue
            token = line.split()[0]
            if token.startswith("0x"):
                address = int(token, 16)
            elif token[0] == "+":
                address += int(token[1:])
            elif token[0] == "-":
                address -= int(token[1:])
            elif token != "*":
                continue
            if current is not None and os.path.basename(current) == binary_name:
                namer.add_address(address)


def read_faults(path, binary_name, namer):
    mappings = []
    mmap = re.compile(r"PERF_RECORD_MMAP2 .*\[(0x[0-9a-f]+)\((0x[0-9a-f]+)\) @ (0x[0-9a-f]+|0) .*\]: (\S+) (.*)$")
    with open(path) as recording:
        for line in recording:
            match = mmap.search(line)
            if match:
                if os.path.basename(match.group(5)) == binary_name and "x" in match.group(4):
                    mappings.append((int(match.group(1), 16), int(match.group(2), 16), int(match.group(3), 16)))
                continue
            fields = line.split()
            if len(fields) != 2 or fields[0] != fields[1]:
                continue  # a data access, not an instruction fetch
            ip = int(fields[0], 16)
            for start, length, offset in mappings:
                if start <= ip < start + length:
                    # The text segment's addresses equal its file offsets in these binaries.
                    namer.add_address(ip - start + offset)


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    binary = argv[1]
    namer = Namer(read_symbols(binary))
    rest = argv[2:]
    if rest[0] == "--keep":
        with open(rest[1]) as kept:
            for line in kept:
                if line.strip() and not line.startswith("#"):
                    namer.add_name(line.strip())
        rest = rest[2:]
    name = os.path.basename(binary)
    for path in rest:
        with open(path) as probe:
            head = probe.read(64)
        if head.startswith("# callgrind format") or head.startswith("version:"):
            read_callgrind(path, name, namer)
        else:
            read_faults(path, name, namer)
    print("# Functions a render runs, in the order runs first reach them: made by")
    print("# plugin/bridge/hot-text.py (see there); a name that no longer exists is harmless.")
    for n in namer.order:
        print(n)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
