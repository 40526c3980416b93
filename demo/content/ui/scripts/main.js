// The demo's panel: the title, a level knob, a pan fader, the kit tuning as text and a menu of
// kit levels, each following its host parameter and writing it. The editor calls beginEdit and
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
}
