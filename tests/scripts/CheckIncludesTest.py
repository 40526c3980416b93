#!/usr/bin/env python3
"""The include-direction check on small fixture trees (tests/data/scripts/include-check/<case>/):
each wrong include fails the check with its file and line; a tree that keeps the order passes."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(ROOT, "scripts", "check-includes.py")
FIXTURES = os.path.join(ROOT, "tests", "data", "scripts", "include-check")


def run(case):
    return run_tree(os.path.join(FIXTURES, case))


def run_tree(root):
    result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


def write_tree(root, files):
    """Writes {path: [included paths]} below root."""
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write(content if isinstance(content, str) else "".join(f'#include "{name}"\n' for name in content))


# The engine's folders used in their order: the instrument over the effects bus over the layers over
# the modules over engine/'s own files and engine/dsp/.
ENGINE_IN_ORDER = {
    "engine/Events.h": [],
    "engine/dsp/Fft.h": [],
    "engine/modules/Voice.h": ["engine/Events.h", "engine/dsp/Fft.h"],
    "engine/modules/Host.h": [],
    "engine/layers/Layer.h": ["engine/modules/Voice.h", "engine/modules/Host.h", "engine/Events.h"],
    "engine/effects/Bus.h": ["engine/layers/Layer.h", "engine/modules/Voice.h"],
    "engine/instrument/Instrument.h": ["engine/effects/Bus.h", "engine/layers/Layer.h", "engine/modules/Host.h",
                                       "engine/dsp/Fft.h"],
}


class CheckIncludesTest(unittest.TestCase):
    def test_each_wrong_include_fails_with_its_file_and_line(self):
        cases = {
            # an engine file including the plug-in above it, by root path and by relative path
            "upward": ['engine/instrument/Upward.cpp:3: includes "plugin/Hub.h": plugin/ stands above engine/',
                       'engine/instrument/Upward.cpp:4: includes "../../plugin/Hub.h": '
                       'plugin/ stands above engine/'],
            "beside": ['framework/Clock.h:3: includes "analytics/Session.h": '
                       'analytics/ stands beside framework/, not below it'],
            "dsp": ['dsp/foundation/Filter.h:3: includes "analytics/Event.h": '
                    'dsp/ may use only framework/ and platform/'],
            # the layers inside dsp/ upward, and the instrument's folders reaching for the library
            # code it never creates
            "dsplayers": [
                'dsp/effects/delays/Delay.h:3: includes "dsp/patch/PatchEngine.h": '
                'dsp/patch/ stands above dsp/effects/ inside dsp/',
                'dsp/foundation/Core.h:3: includes "dsp/effects/delays/Delay.h": '
                'dsp/effects/ stands above dsp/foundation/ inside dsp/',
                'dsp/patch/PatchEngine.h:4: includes "dsp/synthengines/Engine.h": '
                'dsp/synthengines/ stands above dsp/patch/ inside dsp/',
                'engine/instrument/Instrument.cpp:1: includes "dsp/patch/PatchEngine.h": '
                'dsp/patch/ is library code the instrument never creates; engine/ may not use it',
                'modules/adapters/Adapter.h:3: includes "dsp/synthengines/Engine.h": '
                'dsp/synthengines/ is library code the instrument never creates; modules/ may not use it',
                'plugin/Root.cpp:1: includes "dsp/synthengines/Engine.h": '
                'dsp/synthengines/ is library code the instrument never creates; plugin/ may not use it'],
        }
        for case, expected in cases.items():
            with self.subTest(case=case):
                status, lines = run(case)
                self.assertEqual(status, 1)
                self.assertEqual(lines, expected)

    def test_module_folders_that_include_each_other_in_a_circle_fail(self):
        status, lines = run("circle")
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 3)
        for where in ("modules/filters/Ladder.h:3:", "modules/effects/Drive.h:3:", "sampler/Kit.h:3:"):
            self.assertTrue(any(line.startswith(where) and "in a circle" in line for line in lines), where)

    def test_effect_families_that_include_each_other_in_a_circle_fail(self):
        status, lines = run("familycircle")
        self.assertEqual(status, 1)
        self.assertEqual(len(lines), 3)
        for where in ("dsp/effects/delays/Echo.h:3:", "dsp/effects/reverbs/Plate.h:3:",
                      "dsp/effects/dynamics/Squeeze.h:3:"):
            self.assertTrue(any(line.startswith(where) and "effect families" in line and "in a circle" in line
                                for line in lines), where)

    def test_engine_folders_keep_their_order(self):
        cases = {
            "engine/modules/Voice.cpp": ("engine/instrument/Instrument.h",
                                         "engine/instrument/ stands above engine/modules/ inside engine/"),
            "engine/modules/Mod.cpp": ("engine/layers/Layer.h",
                                       "engine/layers/ stands above engine/modules/ inside engine/"),
            "engine/layers/Layer.cpp": ("engine/effects/Bus.h",
                                        "engine/effects/ stands above engine/layers/ inside engine/"),
            "engine/effects/Bus.cpp": ("engine/instrument/Instrument.h",
                                       "engine/instrument/ stands above engine/effects/ inside engine/"),
            "engine/dsp/Fft.cpp": ("engine/Events.h", "engine/ stands beside engine/dsp/ inside engine/, not below it"),
            "engine/Events.cpp": ("engine/modules/Voice.h", "engine/modules/ stands above engine/ inside engine/"),
            "engine/racks/Rack.h": ("engine/modules/Voice.h", "engine/racks/ has no place in the order inside engine/"),
        }
        for path, (included, reason) in cases.items():
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                write_tree(root, dict(ENGINE_IN_ORDER, **{path: [included]}))
                self.assertEqual(run_tree(root), (1, [f'{path}:1: includes "{included}": {reason}']))

    def test_engine_folders_in_order_pass(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, ENGINE_IN_ORDER)
            self.assertEqual(run_tree(root), (0, []))

    def test_a_tree_in_order_passes(self):
        # module folders used one way, relative includes, system and generated headers; the dsp/
        # layers each using those before it, effect families one way, tools using the library
        self.assertEqual(run("clean"), (0, []))


if __name__ == "__main__":
    unittest.main()
