#!/usr/bin/env python3
"""A real DAW drives the bundle: Ardour 7, headless through its Lua interpreter.

A session with the bundle on a MIDI track and automation of "Output Level" is saved and reopened
twice (the plug-in's state must come back byte for byte from one save to the next, and the
automation must stay on the same parameter), then reopened without the content (with and without
the record of the parameters it declared) and again with it back: the state and the automation's
target must still be what the session saved.

Usage: ardour_session.py BUNDLE CONTENT   (exits 77, skipped, when ardour7-lua is not installed)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

SKIP = 77
LUA = shutil.which("ardour7-lua")
SCANNER = "/usr/lib/ardour7/ardour-vst3-scanner"

CREATE = r'''
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(SESSION_DIR, "session", 48000))
local info = nil
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "Plume Darur" then info = p end
end
assert(info, "Ardour does not list the bundle")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "Drums",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local proc = tracks:front():nth_plugin(0)
assert(not proc:isnil(), "no plug-in on the track")
local plugin = proc:to_insert():plugin(0)
local target = -1
for i = 0, plugin:parameter_count() - 1 do
  local _, t = plugin:get_parameter_descriptor(i, ARDOUR.ParameterDescriptor())
  if t[2].label == "Output Level" then target = i end
end
assert(target >= 0, "no Output Level parameter")
local _, list = ARDOUR.LuaAPI.plugin_automation(proc, target)
list:add(Temporal.timepos_t(0), 0.25, false, true)
list:add(Temporal.timepos_t(48000), 0.75, false, true)
proc:to_automatable():automation_control(
  Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, target), false)
  :set_automation_state(ARDOUR.AutoState.Play)
-- A second of audio through the plug-in before the first save.
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
Session:save_state("", false, false, false, false, false)
close_session()
quit()
'''

RESAVE = r'''
AudioEngine:set_backend("None (Dummy)", "", "")
assert(load_session(SESSION_DIR, "session"))
Session:save_state("", false, false, false, false, false)
close_session()
quit()
'''


def run_lua(home, session_dir, body):
    script = os.path.join(home, "step.lua")
    with open(script, "w") as f:
        f.write('SESSION_DIR = "%s"\n' % session_dir + body)
    env = dict(os.environ, HOME=home)
    env.pop("DISPLAY", None)
    out = subprocess.run([LUA, script], env=env, capture_output=True, text=True, timeout=240)
    if out.returncode != 0 or "Error:" in out.stdout + out.stderr:
        sys.exit("ardour7-lua failed (%d):\n%s\n%s" % (out.returncode, out.stdout, out.stderr))


def plugin_snapshot(session_dir):
    """The plug-in's state chunk and the names of the parameters its playing automation drives."""
    root = ET.parse(os.path.join(session_dir, "session.ardour")).getroot()
    procs = [p for p in root.iter("Processor") if p.get("type") == "vst3" and p.get("name") == "Plume Darur"]
    if len(procs) != 1:
        sys.exit("expected one Plume Darur processor in the session, found %d" % len(procs))
    proc = procs[0]
    chunk = proc.find("vst3/chunk")
    if chunk is None or not chunk.text or not chunk.text.strip():
        sys.exit("the session holds no state for the plug-in")
    names = {c.get("parameter"): c.get("name") for c in proc.findall("Controllable")}
    automated = []
    for lst in proc.iter("AutomationList"):
        if lst.get("state") == "Play":
            index = lst.get("automation-id").removeprefix("parameter-")
            events = (lst.findtext("events") or "").split()
            automated.append((index, names.get(index), events))
    return chunk.text.strip(), sorted(automated)


def main():
    if LUA is None or not os.path.exists(SCANNER):
        print("ardour7-lua is not installed: skipped")
        return SKIP
    bundle, content = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="plume-ardour-")
    try:
        copy = os.path.join(home, ".vst3", os.path.basename(bundle))
        shutil.copytree(bundle, copy, symlinks=True)
        # Ardour trusts its scan cache only when it is clearly newer than the module it describes:
        # a bundle built a moment ago would be passed over.
        an_hour_ago = time.time() - 3600
        for folder, _, files in os.walk(copy):
            for name in files + [""]:
                os.utime(os.path.join(folder, name), (an_hour_ago, an_hour_ago), follow_symlinks=False)
        install = os.path.join(home, ".local", "share", "Fenwright", "Plume Darur")
        os.makedirs(install)
        installed = os.path.join(install, "data.zodod")
        shutil.copy(content, installed)
        config = os.path.join(home, ".config", "ardour7")
        os.makedirs(config)
        with open(os.path.join(config, "config"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Ardour><Config>'
                    '<Option name="hide-dummy-backend" value="0"/></Config></Ardour>\n')
        env = dict(os.environ, HOME=home, LD_LIBRARY_PATH="/usr/lib/ardour7")
        env.pop("DISPLAY", None)
        subprocess.run([SCANNER, "-f", "-q", copy],
                       env=env, check=True, timeout=120)

        session_dir = os.path.join(home, "session")
        run_lua(home, session_dir, CREATE)
        first = plugin_snapshot(session_dir)
        if [a[1] for a in first[1]] != ["Output Level"]:
            sys.exit("the automation does not drive Output Level: %r" % (first[1],))

        # The first save holds the automated value where the transport stopped; reopened, the
        # session stands at its start. From then on every save must be the same.
        run_lua(home, session_dir, RESAVE)
        reference = plugin_snapshot(session_dir)
        if reference[1] != first[1]:
            sys.exit("reopened, the automation moved: %r" % (reference[1],))
        run_lua(home, session_dir, RESAVE)
        if plugin_snapshot(session_dir) != reference:
            sys.exit("the second reopening changed the plug-in's state or its automation")

        os.rename(installed, installed + ".away")
        run_lua(home, session_dir, RESAVE)
        chunk, automated = plugin_snapshot(session_dir)
        if chunk != reference[0]:
            sys.exit("saved without its content, the session lost the plug-in's state")
        if [a[0] for a in automated] != [a[0] for a in reference[1]]:
            sys.exit("without its content the automation moved to another parameter: %r" % (automated,))

        # Another machine, or a fresh install: neither the content nor the record of the
        # parameters it declared.
        os.remove(os.path.join(install, "lastLayout.json"))
        run_lua(home, session_dir, RESAVE)
        chunk, automated = plugin_snapshot(session_dir)
        if chunk != reference[0]:
            sys.exit("saved without its content or its record, the session lost the plug-in's state")
        if [a[0] for a in automated] != [a[0] for a in reference[1]]:
            sys.exit("without its content or its record the automation moved: %r" % (automated,))

        os.rename(installed + ".away", installed)
        run_lua(home, session_dir, RESAVE)
        if plugin_snapshot(session_dir) != reference:
            sys.exit("with the content back the session is not the one saved: %r" % (plugin_snapshot(session_dir)[1],))
        print("the session kept the plug-in state and its automation through every reopening")
        return 0
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
