// The demo's panel: a title with two page tabs over a "Kit" page (the waveform of the last pad
// struck, an XY pad on the kit's decay and tuning, the host's MIDI lamp and the MIDI-learn
// button, a pad per drum with its name under it, the wheels, a keyboard to play the kit, the
// tuning and the tempo) and a "Mix" page (the output level, the kit's send to the effects bus,
// the reverb's and the delay's mix, each knob on its host parameter with its value as text; the pan, the kit level,
// the output meter and its lamps, and a meter per group: the kit, the hat and the effects bus). The page last shown is kept in the install's settings ("editorPage"), so the
// editor opens on it again. The editor calls beginEdit and endEdit with the host parameter
// around every gesture, and whenClosed when it closes.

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

var pageNames = ["Kit", "Mix"];

function main() {
    var panel = new Panel("demoPanel");
    window.addItem(panel);

    // Both pages cover the whole editor, so their items sit where the skin places them.
    var pages = new TabbedPanel("pages");
    panel.addItem(pages);
    pages.layoutMode = 2;
    var kitPage = new Panel("kitPage");
    var mixPage = new Panel("mixPage");
    pages.addTab(kitPage);
    pages.addTab(mixPage);
    buildKitPage(kitPage);
    buildMixPage(mixPage);

    // The title and the tabs over the pages.
    panel.addItem(new TextBox("title"));
    var tabs = [new TextBox("kitTab"), new TextBox("mixTab")];
    var show = function (index) {
        pages.selectTab(index);
        for (var i = 0; i < tabs.length; ++i) tabs[i].value = i === index ? 1 : 0;
    };
    for (var i = 0; i < tabs.length; ++i) {
        tabs[i].page = i;
        tabs[i].whenClick = function () {
            show(this.page);
            plugin.setConfigurationProperty("editorPage", pageNames[this.page]);
            plugin.writeConfiguration();
            return true;
        };
        panel.addItem(tabs[i]);
    }
    var first = pageNames.indexOf(plugin.getConfigurationProperty("editorPage", pageNames[0]));
    show(first < 0 ? 0 : first);
}

// ---- Kit page

// The kit's drums and their notes.
var drums = [
    ["kick", 36], ["rim", 37], ["snare", 38], ["clap", 39], ["lowTom", 41],
    ["closedHat", 42], ["openHat", 46], ["midTom", 47], ["crash", 49], ["highTom", 50]
];

// The display of the last pad's sample.
var sampleView = null;

function buildKitPage(page) {
    // The sample of the last pad struck, on a dark frame: the sampler offers a waveform per note,
    // the host's notes choose it (the skin's "followsStruckPad") and so does a click on a pad.
    page.addItem(new Panel("sampleFrame"));
    sampleView = new Waveform("sampleView");
    sampleView.sampleSource = "sampler";
    sampleView.currentWaveform = drums[0][1];
    page.addItem(sampleView);
    page.addItem(new TextBox("sampleLabel"));

    // The kit's decay across, its tuning upwards.
    // On its page first, so that its hotspot joins the editor with it.
    var pad = new XYPad("macroPad", kitDecay, kitTuning);
    page.addItem(pad);
    for (var corner = 0; corner < 4; ++corner) pad.setBitmap(corner, "macroPad.corner" + corner);
    pad.hotspot = new Panel("macroSpot");
    page.addItem(new TextBox("macroLabel"));

    page.addItem(new MidiInputLed("midiLamp"));
    page.addItem(new TextBox("midiLabel"));
    page.addItem(new MidiLearnButton("midiLearn"));
    page.addItem(new TextBox("learnLabel"));

    addPads(page);
    page.addItem(new Modwheel("modWheel"));
    page.addItem(new Pitchwheel("pitchWheel"));
    page.addItem(new Keyboard("keyboard"));

    var tuning = new ParameterDisplayer("tuningDisplay");
    tuning.vstParameter = kitTuning;
    page.addItem(tuning);
    page.addItem(new TextBox("tuningLabel"));
    var tempo = new TextBox("tempoBox");
    tempo.rightTrim = 3;
    page.addItem(tempo);
    page.addItem(new TextBox("tempoLabel"));
}

// A pad plays its drum while held, on the plug-in's first channel.
function addPads(page) {
    for (var i = 0; i < drums.length; ++i) {
        var pad = new Pad(drums[i][0] + "Pad");
        pad.note = drums[i][1];
        pad.internalPad = drums[i][0];
        pad.activeBackground = "activeBitmap";
        pad.whenSet = function () {
            sampleView.currentWaveform = this.note;
            plugin.sendNoteOn(0, this.note, 100);
        };
        pad.whenUnset = function () {
            plugin.sendNoteOn(0, this.note, 0);
        };
        page.addItem(pad);
        // The drum's name under its pad (the skin gives the text).
        page.addItem(new TextBox(drums[i][0] + "Name"));
    }
}

// ---- Mix page

// A knob on a host parameter, its name above it and its value as text under it.
function addHostKnob(page, name, tag) {
    var knob = new Knob(name + "Knob");
    knob.vstParameter = tag;
    knob.endEditOnly = false;
    page.addItem(knob);
    page.addItem(new TextBox(name + "Name"));
    var value = new TextBox(name + "Label");
    page.addItem(value);
    knob.whenChanged = function (v) {
        value.text = plugin.getParameterDisplay(tag, v);
    };
    value.text = plugin.getParameterDisplay(tag, plugin.getParameter(tag));
    return knob;
}

function buildMixPage(page) {
    // Every knob is on a host parameter, so that a DAW can automate what the page mixes.
    addHostKnob(page, "level", outputLevel);
    addHostKnob(page, "send", fxSend);
    addHostKnob(page, "reverb", reverbMix);
    addHostKnob(page, "delay", delayMix);

    var pan = new Fader("panFader");
    pan.vstParameter = outputPan;
    page.addItem(pan);
    page.addItem(new TextBox("panName"));

    var kit = new DropDown("kitMenu");
    kit.prefix = "Kit ";
    kit.addEntry("quiet", 0.25);
    kit.addEntry("normal", 0.5);
    kit.addEntry("loud", 1);
    kit.vstParameter = kitLevel;
    page.addItem(kit);
    page.addItem(new TextBox("kitName"));

    var meter = new VuMeter("outputMeter");
    meter.provider = "plugin.output";
    page.addItem(meter);
    var left = new VuLed("outputLampLeft");
    var right = new VuLed("outputLampRight");
    page.addItem(left);
    page.addItem(right);
    page.addItem(new TextBox("outputName"));

    // A meter per group, each on the level meter closing its rack in the preset.
    var groups = [["kit", "kitMeter"], ["hat", "hatMeter"], ["fx", "fxMeter"]];
    page.addItem(new TextBox("groupsName"));
    for (var i = 0; i < groups.length; ++i) {
        var group = new VuMeter(groups[i][0] + "GroupMeter");
        group.provider = groups[i][1];
        page.addItem(group);
        page.addItem(new TextBox(groups[i][0] + "GroupName"));
    }
}
