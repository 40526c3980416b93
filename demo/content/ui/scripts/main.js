// The demo's panel: the title, a level knob, a pan fader, the kit tuning as text and a menu of
// kit levels, each following its host parameter and writing it; the output level, a lamp of
// the host's MIDI and the MIDI-learn button; a pad per drum with its name under it, the wheels
// and a keyboard to play the kit. The editor calls beginEdit and
// endEdit with the host parameter around every gesture, and whenClosed when it closes.

// The host parameter being edited, -1 when none.
var editing = -1;

function beginEdit(tag) {
    editing = tag;
}

function endEdit(tag) {
    if (editing === tag) editing = -1;
}

function whenClosed() {
    editing = -1;
}
function main() {
    var panel = new Panel("demoPanel");
    window.addItem(panel);
    panel.addItem(new TextBox("title"));

    var level = new Knob("levelKnob");
    level.vstParameter = outputLevel;
    level.endEditOnly = false;
    panel.addItem(level);
    var levelLabel = new TextBox("levelLabel");
    panel.addItem(levelLabel);
    level.whenChanged = function (value) {
        levelLabel.text = "Level " + Math.round(value * 100);
    };

    var pan = new Fader("panFader");
    pan.vstParameter = outputPan;
    panel.addItem(pan);

    var tuning = new ParameterDisplayer("tuningDisplay");
    tuning.vstParameter = kitTuning;
    panel.addItem(tuning);

    var kit = new DropDown("kitMenu");
    kit.prefix = "Kit ";
    kit.addEntry("quiet", 0.25);
    kit.addEntry("normal", 0.5);
    kit.addEntry("loud", 1);
    kit.vstParameter = kitLevel;
    panel.addItem(kit);

    var tempo = new TextBox("tempoBox");
    tempo.rightTrim = 3;
    panel.addItem(tempo);

    var meter = new VuMeter("outputMeter");
    meter.provider = "plugin.output";
    panel.addItem(meter);
    panel.addItem(new MidiInputLed("midiLamp"));
    panel.addItem(new TextBox("midiLabel"));
    panel.addItem(new MidiLearnButton("midiLearn"));
    panel.addItem(new TextBox("learnLabel"));

    addPads(panel);
    panel.addItem(new Modwheel("modWheel"));
    panel.addItem(new Pitchwheel("pitchWheel"));
    panel.addItem(new Keyboard("keyboard"));
}

// The kit's drums and their notes.
var drums = [
    ["kick", 36], ["rim", 37], ["snare", 38], ["clap", 39], ["lowTom", 41],
    ["closedHat", 42], ["openHat", 46], ["midTom", 47], ["crash", 49], ["highTom", 50]
];

// A pad plays its drum while held, on the plug-in's first channel.
function addPads(panel) {
    for (var i = 0; i < drums.length; ++i) {
        var pad = new Pad(drums[i][0] + "Pad");
        pad.note = drums[i][1];
        pad.internalPad = drums[i][0];
        pad.activeBackground = "activeBitmap";
        pad.whenSet = function () {
            plugin.sendNoteOn(0, this.note, 100);
        };
        pad.whenUnset = function () {
            plugin.sendNoteOn(0, this.note, 0);
        };
        panel.addItem(pad);
        // The drum's name under its pad (the skin gives the text).
        panel.addItem(new TextBox(drums[i][0] + "Name"));
    }
}
