// The MIDI input lamp driven by the shell's idle call from host event blocks only, and the
// MIDI-learn button relaying the hub's learn notices to its script.
#include "PanelShellFixture.h"

#include "framework/shell/ShellEditor.h"
#include "ui/controls/CustomMidiItems.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

using namespace PanelTesting;
using Reru::CustomMidiInputLed;
using Reru::CustomMidiLearnButton;

namespace
{
// A plug-in shell with an editor, in which a lamp or learn button can be placed and fed as a host
// would do it.
struct MidiItems : PanelShell
{
    MidiItems()
    {
        // One picture serves both items. The lit lamp shows frame 1, so the strip must hold more
        // than a single frame.
        registerStrip("led.png", 14, 28);
        merge("led.backgroundBitmap = led.png\nlearn.backgroundBitmap = led.png\n");
        shell->setEditor(new Vuvazi::ShellEditor(shell.get()));
    }
    CustomMidiInputLed& placeLed()
    {
        led = new CustomMidiInputLed("led");
        ui().addItem(led);
        dukglue::registerGlobal(ctx, led, "led");
        return *led;
    }
    /** A host block of events of these status bytes, then one idle call. */
    void hostBlock(std::vector<unsigned char> statuses)
    {
        // Sized once and not grown afterwards, because the event list below keeps pointers into
        // it. The data bytes not set stay zero.
        std::vector<VstMidiEvent> midi(statuses.size());
        // VstEvents ends in a short array of pointers that callers extend by allocating more. Room
        // for one pointer per event on top of the struct is enough for any count, zero included.
        std::vector<char> storage(sizeof(VstEvents) + statuses.size() * sizeof(VstEvent*));
        auto* events = reinterpret_cast<VstEvents*>(storage.data());
        events->numEvents = static_cast<VstInt32>(statuses.size());
        for (std::size_t i = 0; i < statuses.size(); ++i)
        {
            midi[i].type = kVstMidiType;
            midi[i].byteSize = sizeof(VstMidiEvent);
            midi[i].midiData[0] = static_cast<char>(statuses[i]);
            events->events[i] = reinterpret_cast<VstEvent*>(&midi[i]);
        }
        // The events live in local storage, so they are valid only until this function returns.
        shell->getAeffect()->dispatcher(shell->getAeffect(), effProcessEvents, 0, 0, events, 0.0f);
    }
    void idle()
    {
        void* none = nullptr;
        shell->onIdle(none);
    }
    CustomMidiInputLed* led = nullptr;
};

TEST_F(MidiItems, AnyHostEventBlockLightsTheLampAtTheNextIdle)
{
    placeLed();
    struct Case
    {
        const char* label;
        std::vector<unsigned char> statuses;
    };
    const Case cases[] = {
        {"a note", {0x90}},
        {"only a controller", {0xB0}},
        {"only pitch bend", {0xE3}},
        {"several", {0xB0, 0x90, 0x80}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        hostBlock(c.statuses);
        // The event block alone changes nothing; the lamp is updated from the idle call.
        EXPECT_EQ(led->getValue(), 0.0f) << "nothing before the idle call";
        idle();
        EXPECT_EQ(led->getValue(), 1.0f);
        EXPECT_EQ(led->getCurrentFrame(), 1);
        // No block has arrived since the last idle call, so this one turns the lamp off and leaves
        // it dark for the next case.
        idle();
        EXPECT_EQ(led->getValue(), 0.0f) << "dark one idle call after the input stops";
    }
}

TEST_F(MidiItems, ContinuousInputKeepsTheLampLitWithoutFurtherEvents)
{
    placeLed();
    int fired = 0;
    // Counts how often the hub announces activity, whichever way it changed.
    hub().midiActivity.connect([&fired](bool) { ++fired; });
    for (int block = 0; block < 5; ++block)
    {
        hostBlock({0x90});
        idle();
        EXPECT_EQ(led->getValue(), 1.0f);
    }
    // Five blocks with input give one notice, because only a change from quiet to active is
    // announced.
    EXPECT_EQ(fired, 1);
    hostBlock({});
    idle();
    EXPECT_EQ(led->getValue(), 0.0f) << "an empty block is no input";
    // The second notice is the change back to quiet.
    EXPECT_EQ(fired, 2);
}

TEST_F(MidiItems, NotesFromTheScreenDoNotLightTheLamp)
{
    placeLed();
    // Requests marked as meant for the host and one that is not are both tried, since neither is
    // input from the host.
    hub().noteOnRequest.fire(60, 100, 255, true);
    hub().noteOnRequest.fire(60, 100, 255, false);
    hub().controlChangeRequest.fire(1, 64, 255, true);
    VstPluginTesting::Block block(32);
    // Runs an audio block so that the requests can pass through processing before the idle call
    // looks for activity.
    shell->getAeffect()->processReplacing(shell->getAeffect(), block.inPointers.data(),
                                          block.outPointers.data(), 32);
    idle();
    EXPECT_EQ(led->getValue(), 0.0f);
}

TEST_F(MidiItems, ClickingTheLampDoesNothing)
{
    merge("led.position = 20,20\n");
    placeLed();
    eval("var calls = 0; led.whenClick = function() { ++calls; }; led.whenSet = led.whenClick;"
         "led.whenChanged = led.whenClick;");
    EXPECT_FALSE(led->getMouseEnabled());
    // The lamp starts at 20,20, so this point lies inside it and the click would reach it if it
    // took the mouse.
    CPoint at{25, 25};
    EXPECT_EQ(frame->onMouseDown(at, CButtonState(kLButton)), kMouseEventNotHandled);
    frame->onMouseUp(at, CButtonState(kLButton));
    EXPECT_EQ(led->getValue(), 0.0f);
    EXPECT_EQ(eval("calls"), "0");
}

TEST_F(MidiItems, TheLampFollowsOneHubAndLetsGoWhenDestroyed)
{
    placeLed();
    Reru::PluginEvents other(nullptr);
    // Watching a second hub replaces the first; the lamp does not listen to both.
    led->watch(other);
    hub().midiActivity.fire(true);
    EXPECT_EQ(led->getValue(), 0.0f) << "the earlier hub was let go";
    other.midiActivity.fire(true);
    EXPECT_EQ(led->getValue(), 1.0f);
    ui().removeItem(led);
    // Taking the lamp off the panel is not enough, as the script global still refers to it.
    // Clearing that and collecting garbage lets it be destroyed, after which the fixture's own
    // pointer must not be used.
    eval("led = null; Duktape.gc();");
    other.midiActivity.fire(false); // nothing left to hear it
    // The lamp has to disconnect itself when destroyed, or the hub would go on calling an object
    // that is gone.
    EXPECT_EQ(other.midiActivity.size(), 0u);
}

TEST_F(MidiItems, TheLearnButtonRelaysBothNoticesToItsScript)
{
    auto* learn = new CustomMidiLearnButton("learn");
    ui().addItem(learn);
    dukglue::registerGlobal(ctx, learn, "learn");
    // Fired before any callback exists, to show that a missing one does no harm.
    hub().midiNoteFilterMinNoteLearned.fire("C1");
    hub().midiNoteFilterMaxNoteLearned.fire("G8");
    EXPECT_EQ(eval("typeof learn.whenMidiNoteFilterMinNoteLearned"), "undefined")
        << "a script defining neither callback ignores both";

    // One callback records its text and the other throws, so a single pass covers both a normal
    // call and an error inside a script.
    eval("var heard = '';"
         "learn.whenMidiNoteFilterMinNoteLearned = function(t) { heard += 'min ' + t + '|'; };"
         "learn.whenMidiNoteFilterMaxNoteLearned = function(t) { throw new Error('no'); };");
    hub().midiNoteFilterMinNoteLearned.fire("C1");
    hub().midiNoteFilterMaxNoteLearned.fire("G8");
    EXPECT_EQ(eval("heard"), "min C1|") << "a throwing callback is swallowed";
    EXPECT_EQ(learn->getValue(), 0.0f) << "the notices change nothing else";
}

TEST_F(MidiItems, BothAnswerEveryButtonMember)
{
    eval("var a = new MidiInputLed('led'); var b = new MidiLearnButton('learn');");
    for (const char* member : {"value", "setValue", "vstParameter", "name"})
    {
        SCOPED_TRACE(member);
        // Both types are compared with a plain Button made in the same context, so the test
        // follows Button if the kind of a member changes there.
        EXPECT_EQ(eval(std::string("typeof a.") + member),
                  eval(std::string("typeof (new Button('x')).") + member));
        EXPECT_EQ(eval(std::string("typeof b.") + member),
                  eval(std::string("typeof (new Button('y')).") + member));
    }
    EXPECT_EQ(eval("a instanceof Button && b instanceof Button"), "true");
}
} // namespace
