#!/usr/bin/env python3
"""Checks that every #include of the source folders points down the stack of folders.

Usage: check-includes.py [root]   (default: the repository this script lives in)

Lowest first: platform/ -> framework/ (analytics/ beside it) -> dsp/ -> content/ -> engine/ ->
the module folders (sampler/, modules/<family>/) -> ui/ -> plugin/ -> tools/. A file may include
from its own folder and from the folders below it; dsp/ only from framework/ and platform/.
Module folders may include each other's headers, never in a circle. Inside dsp/ the order is
foundation/ -> effects/ -> patch/ -> synthengines/, each using only those before it; the effect
families (dsp/effects/<family>/) may use each other, never in a circle. Inside engine/ the order is
engine/ itself (its top-level files) and engine/dsp/ -> engine/modules/ -> engine/layers/ ->
engine/effects/ -> engine/instrument/: a module never reaches the layer or the instrument that holds
it; what it needs from them is passed down to it (an interface in its own folder or below). Nothing the
instrument is built from (content/, engine/, the module folders, ui/, plugin/) includes dsp/patch/ or
dsp/synthengines/: library code the instrument never creates. tests/, bench/ and demo/ stand above
everything and are not checked. Every offending include is printed as
"file:line: message"; the exit status is 1 when there is one, else 0.
"""

import os
import re
import sys

RANKS = {
    "platform": 0,
    "framework": 1,
    "analytics": 1,
    "dsp": 2,
    "content": 3,
    "engine": 4,
    "sampler": 5,
    "modules": 5,
    "ui": 6,
    "plugin": 7,
    "tools": 8,
}
# Folders that may use only the ones named, whatever their rank says.
ONLY = {"dsp": {"framework", "platform"}}
# The layers inside dsp/, lowest first; each uses only those before it.
DSP_LAYERS = {"dsp/foundation": 0, "dsp/effects": 1, "dsp/patch": 2, "dsp/synthengines": 3}
# The dsp/ layers only the library's own code and the tools may use; the instrument never creates
# what they hold.
LIBRARY_ONLY = ("dsp/patch", "dsp/synthengines")
# The folders inside engine/, lowest first; each uses only those before it ("engine" stands for the
# top-level files). Two folders of one rank stand beside each other.
ENGINE_LAYERS = {"engine": 0, "engine/dsp": 0, "engine/modules": 1, "engine/layers": 2, "engine/effects": 3,
                 "engine/instrument": 4}
INSTRUMENT = {"content", "engine", "sampler", "modules", "ui", "plugin"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".cc", ".mm", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """The checked folder a repository path belongs to (modules/<family> for a module family,
    dsp/<layer> inside dsp/, dsp/effects/<family> for an effect family), or None outside the
    checked folders."""
    parts = path.split("/")
    top = parts[0]
    if top not in RANKS:
        return None
    if top == "modules":
        return "/".join(parts[:2]) if len(parts) > 2 else None
    if top == "engine" and len(parts) > 2:
        return "/".join(parts[:2])
    if top == "dsp" and len(parts) > 2:
        if parts[1] == "effects" and len(parts) > 3:
            return "/".join(parts[:3])
        return "/".join(parts[:2])
    return top


def dsp_layer(folder):
    """dsp/<layer> of a folder inside dsp/ (an effect family belongs to dsp/effects), or None."""
    parts = folder.split("/")
    return "/".join(parts[:2]) if parts[0] == "dsp" and len(parts) > 1 else None


def is_effect_family(folder):
    return folder.startswith("dsp/effects/")


def is_module_folder(folder):
    return folder == "sampler" or folder.startswith("modules/")


def resolve(root, including, name):
    """The repository path an include names: next to the including file first, then from the
    root, as the compiler looks. None for anything else (system and generated headers)."""
    beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
    if not beside.startswith("..") and os.path.isfile(os.path.join(root, beside)):
        return beside.replace(os.sep, "/")
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name).replace(os.sep, "/")
    return None


def sources(root):
    for top in sorted(RANKS):
        base = os.path.join(root, top)
        for directory, folders, files in os.walk(base):
            folders.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/")


def why_not(source, target):
    """Why source may not include from target, or None when it may."""
    if source == target:
        return None
    src_top, dst_top = source.split("/")[0], target.split("/")[0]
    target_layer = dsp_layer(target)
    if target_layer in LIBRARY_ONLY and src_top in INSTRUMENT:
        return f"{target_layer}/ is library code the instrument never creates; {src_top}/ may not use it"
    if src_top == "dsp" and dst_top == "dsp":
        source_layer = dsp_layer(source)
        if source_layer == target_layer:
            return None  # effect families: checked for circles below
        rank_of = lambda layer: DSP_LAYERS.get(layer, len(DSP_LAYERS))
        if source_layer is None or target_layer is None or rank_of(target_layer) < rank_of(source_layer):
            return None
        return f"{target_layer}/ stands above {source_layer}/ inside dsp/"
    if src_top == "engine" and dst_top == "engine":
        if source not in ENGINE_LAYERS or target not in ENGINE_LAYERS:
            unplaced = source if source not in ENGINE_LAYERS else target
            return f"{unplaced}/ has no place in the order inside engine/"
        if ENGINE_LAYERS[target] < ENGINE_LAYERS[source]:
            return None
        if ENGINE_LAYERS[target] == ENGINE_LAYERS[source]:
            return f"{target}/ stands beside {source}/ inside engine/, not below it"
        return f"{target}/ stands above {source}/ inside engine/"
    # Outside engine/ its folders count as one.
    source = src_top if src_top == "engine" else source
    target = dst_top if dst_top == "engine" else target
    if src_top in ONLY:
        if dst_top == src_top or dst_top in ONLY[src_top]:
            return None
        return f"{src_top}/ may use only {' and '.join(f + '/' for f in sorted(ONLY[src_top]))}"
    if src_top == dst_top and src_top != "modules":
        return None
    if RANKS[dst_top] < RANKS[src_top]:
        return None
    if RANKS[dst_top] == RANKS[src_top] and is_module_folder(source) and is_module_folder(target):
        return None  # checked for circles below
    if RANKS[dst_top] == RANKS[src_top]:
        return f"{target}/ stands beside {source}/, not below it"
    return f"{target}/ stands above {source}/"


def find_cycles(edges):
    """Circles in a graph of folders: a list of folder lists, each closing on its first."""
    graph = {}
    for (a, b) in edges:
        graph.setdefault(a, set()).add(b)
    cycles, seen = [], set()

    def walk(node, path, on_path):
        for nxt in sorted(graph.get(node, ())):
            if nxt in on_path:
                cycle = path[path.index(nxt):]
                key = frozenset(cycle)
                if key not in seen:
                    seen.add(key)
                    cycles.append(cycle)
            elif nxt not in done:
                walk(nxt, path + [nxt], on_path | {nxt})
        done.add(node)

    done = set()
    for start in sorted(graph):
        if start not in done:
            walk(start, [start], {start})
    return cycles


def check(root):
    problems = []
    module_edges = {}
    family_edges = {}
    for path in sources(root):
        source = folder_of(path)
        if source is None:
            continue
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = resolve(root, path, match.group(1))
                target = folder_of(included) if included else None
                if target is None:
                    continue
                reason = why_not(source, target)
                if reason:
                    problems.append(f'{path}:{number}: includes "{match.group(1)}": {reason}')
                elif source != target and is_module_folder(source) and is_module_folder(target):
                    module_edges.setdefault((source, target), f"{path}:{number}")
                elif source != target and is_effect_family(source) and is_effect_family(target):
                    family_edges.setdefault((source, target), f"{path}:{number}")
    for edges, what in ((module_edges, "module folders"), (family_edges, "effect families")):
        for cycle in find_cycles(edges):
            closed = cycle + [cycle[0]]
            for a, b in zip(closed, closed[1:]):
                problems.append(f"{edges[(a, b)]}: includes from {b}/: the {what} "
                                f"{' -> '.join(f + '/' for f in closed)} include each other in a circle")
    return problems


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) against the folder order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
