// The demo content's editor opened through the engine's AEffect with no parent window: it draws
// the golden image of each page, its tabs switch the pages and the editor opens again on the page
// last shown (a tab clicked under the mouse is drawn lit), turning its level knob writes the host
// parameter and a host change moves the knob, the mix knobs are host parameters on the preset's
// modules and show their values, the pads light on the host's
// notes, the display shows the sample of the last pad struck, and each group's meter reads its
// group.
#include "ProductEditorFixture.h"

#include "content/VuMetersUpdater.h"
#include "plugin/EngineVst.h"
#include "plugin/PlumeDarur.h"
#include "tests/support/InstalledContent.h"
#include "ui/controls/CustomPad.h"
#include "ui/controls/CustomVuItems.h"
#include "ui/controls/CustomWaveformDisplayer.h"
#include "ui/editor/CustomEditableVectorBox.h"
#include "ui/editor/CustomKnob.h"
#include "ui/editor/CustomTabContainer.h"
#include "ui/widgets/GuiProperties.h"

#include <array>
#include <map>
#include <string>
#include <vector>

using namespace ProductEditorTesting;

namespace
{
struct DemoEditor : ProductEditor
{
    void SetUp() override
    {
        if (std::string(PLUME_DEMO_CONTENT).empty()) GTEST_SKIP() << "no demo content in this build";
        installed = std::make_unique<TestSupport::InstalledContent>(PLUME_DEMO_CONTENT);
        ASSERT_TRUE(installed->isInstalled());
        effect = Reru::entryPoint_detailsFromJsonFiles(host.callback());
        ASSERT_NE(effect, nullptr);
        EngineTests::replayHostStartup(effect);
        // Resumed before the editor opens, as hosts do: the sampler loads its kit then.
        EngineTests::dispatch(effect, effMainsChanged, 0, 1);
        ASSERT_TRUE(open());
        ASSERT_NE(ui(), nullptr);
    }
    template <typename T> T& item(const std::string& name)
    {
        return dynamic_cast<T&>(*ui()->getControls(name).at(0));
    }
    /** A left click in the middle of the named item. */
    void click(const std::string& name)
    {
        CView& view = *ui()->getControls(name).at(0)->getView();
        CPoint at = view.getViewSize().getCenter();
        view.onMouseDown(at, CButtonState(kLButton));
        view.onMouseUp(at, CButtonState(kLButton));
    }
    int currentPage() { return item<Vuvazi::CustomTabContainer>("pages").getCurrentTab(); }
    /** Turns the knob from value 0 by a drag of 40 points upwards. */
    static void turn(Vuvazi::CustomKnob& knob)
    {
        knob.setValue(0.0f);
        CPoint at = knob.getViewSize().getCenter();
        knob.onMouseDown(at, CButtonState(kLButton));
        CPoint up{at.x, at.y - 40};
        knob.onMouseMoved(up, CButtonState(kLButton));
        knob.onMouseUp(up, {});
    }
    /** The host sends one MIDI message. */
    void hostSends(int status, int note, int velocity) { hostSendsNotes(status, {note}, velocity); }
    /** The host sends a message per note, in one block (at most two: the record's own slots).
        The messages stay the fixture's until the next block has read them, as hosts keep them. */
    void hostSendsNotes(int status, const std::vector<int>& notes, int velocity)
    {
        sent = {};
        sentEvents = {};
        sentEvents.numEvents = static_cast<VstInt32>(std::min<std::size_t>(notes.size(), 2));
        for (int i = 0; i < sentEvents.numEvents; ++i)
        {
            VstMidiEvent& message = sent[static_cast<std::size_t>(i)];
            message.type = kVstMidiType;
            message.byteSize = sizeof(VstMidiEvent);
            message.midiData[0] = static_cast<char>(status);
            message.midiData[1] = static_cast<char>(notes[static_cast<std::size_t>(i)]);
            message.midiData[2] = static_cast<char>(velocity);
            sentEvents.events[i] = reinterpret_cast<VstEvent*>(&message);
        }
        EngineTests::dispatch(effect, effProcessEvents, 0, 0, &sentEvents);
    }
    /** The engine's idle (its 50 ms timer), then the frame's repaint; the pixel at the middle of
        the named item. */
    std::uint32_t idleAndReadPixel(const std::string& name)
    {
        void* idleData = nullptr;
        engine().onIdle(idleData);
        frame()->refresh();
        const CPoint at = ui()->getControls(name).at(0)->getView()->getViewSize().getCenter();
        CPoint inFrame = at;
        ui()->getControls(name).at(0)->getView()->getParentView()->localToFrame(inFrame);
        const CColor c =
            frame()->getBackingBitmap()->getPixel(static_cast<int>(inFrame.x), static_cast<int>(inFrame.y));
        return std::uint32_t{c.alpha} << 24 | std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 |
               c.blue;
    }
    std::unique_ptr<TestSupport::InstalledContent> installed;
    std::array<VstMidiEvent, 2> sent{};
    VstEvents sentEvents{};
};

std::filesystem::path demoEditorMixGolden()
{
    return demoEditorGolden().replace_filename("demo-editor-mix.png");
}
} // namespace

TEST_F(DemoEditor, DrawsTheGoldenImageWithoutScriptErrors)
{
    EXPECT_NE(Vuvazi::GuiProperties::get().loadBitmap("knob.png"), nullptr);
    frame()->refresh();
    const CBitmap* image = frame()->getBackingBitmap();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->getWidth(), 480);
    EXPECT_EQ(image->getHeight(), 380);
    EXPECT_EQ(alerts.count(), 0u);
    expectMatchesGolden(*image, demoEditorGolden());
}

TEST_F(DemoEditor, TurningTheKnobWritesItsParameterAndAHostChangeMovesIt)
{
    auto& knob = item<Vuvazi::CustomKnob>("levelKnob");
    ASSERT_EQ(knob.getTag(), 0);
    host.clearCalls();
    turn(knob);
    const auto automated = host.callsOf(audioMasterAutomate);
    ASSERT_FALSE(automated.empty());
    EXPECT_EQ(automated.back().index, 0);
    EXPECT_NEAR(engine().getParameter(0), knob.getValue(), 1e-6);
    EXPECT_GT(knob.getValue(), 0.0f);
    EXPECT_EQ(eval("editing"), "-1");

    effect->setParameter(effect, 0, 0.2f);
    // The engine's idle (a 50 ms timer) hands host changes to the editor.
    void* idleData = nullptr;
    engine().onIdle(idleData);
    EXPECT_NEAR(knob.getValue(), 0.2f, 1e-6);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, ItsTabsSwitchThePagesAndItOpensAgainOnThePageLastShown)
{
    ASSERT_EQ(currentPage(), 0);
    EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>("kitTab").getValue(), 1.0f);
    EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>("mixTab").getValue(), 0.0f);

    click("mixTab");
    EXPECT_EQ(currentPage(), 1);
    EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>("kitTab").getValue(), 0.0f);
    EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>("mixTab").getValue(), 1.0f);
    // A click on a tab selects it; it never opens the box's text for editing.
    EXPECT_FALSE(item<Vuvazi::CustomEditableVectorBox>("mixTab").hasOpenField());
    frame()->refresh();
    const CBitmap* image = frame()->getBackingBitmap();
    ASSERT_NE(image, nullptr);
    expectMatchesGolden(*image, demoEditorMixGolden());

    close();
    ASSERT_TRUE(open());
    EXPECT_EQ(currentPage(), 1) << "the editor opens on the page last shown";
    click("kitTab");
    EXPECT_EQ(currentPage(), 0);
    close();
    ASSERT_TRUE(open());
    EXPECT_EQ(currentPage(), 0);
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, ATabClickedUnderTheMouseShowsTheOtherPageAsSelected)
{
    // The mouse comes onto a tab, clicks it and stays there, as it does in a DAW.
    const auto clickUnderTheMouse = [&](const std::string& name)
    {
        CView& view = *ui()->getControls(name).at(0)->getView();
        CPoint at = view.getViewSize().getCenter();
        view.onMouseEntered(at, CButtonState());
        click(name);
    };
    // The tab's fill, just inside its left edge (its text is in the middle).
    const auto fillOf = [&](const std::string& name)
    {
        CView& view = *ui()->getControls(name).at(0)->getView();
        CPoint at{view.getViewSize().left + 6, view.getViewSize().getCenter().y};
        view.getParentView()->localToFrame(at);
        const CColor c =
            frame()->getBackingBitmap()->getPixel(static_cast<int>(at.x), static_cast<int>(at.y));
        return std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
    };
    constexpr std::uint32_t lit = 0xE8B450;
    constexpr std::uint32_t unlit = 0x1E2229;
    for (const auto& [clicked, other] :
         {std::pair{"mixTab", "kitTab"}, std::pair{"kitTab", "mixTab"}, std::pair{"mixTab", "kitTab"}})
    {
        SCOPED_TRACE(clicked);
        clickUnderTheMouse(clicked);
        frame()->refresh();
        EXPECT_EQ(fillOf(clicked), lit);
        EXPECT_EQ(fillOf(other), unlit);
        CView& view = *ui()->getControls(clicked).at(0)->getView();
        CPoint away{0, 0};
        view.onMouseExited(away, CButtonState());
    }
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, TheMixKnobsAreHostParametersOnThePresetsModules)
{
    struct Case
    {
        const char* name;
        const char* id;
        const char* module;
        int index;
        const char* parameter;
    };
    const Case cases[] = {{"send", "fxSend", "send", 5, "Amount"},
                          {"reverb", "reverbMix", "plate", 18, "Dry/Wet Mix"},
                          {"delay", "delayMix", "echo", 13, "Mix"}};
    click("mixTab");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string module = std::string("plugin.getModule('") + c.module + "')";
        const std::string index = std::to_string(c.index);
        ASSERT_EQ(eval(module + ".getParameterName(" + index + ")"), c.parameter);
        const int tag = std::stoi(eval(c.id));
        ASSERT_GE(tag, 0);
        EXPECT_TRUE(engine().canParameterBeAutomated(tag)) << "a DAW can automate it";
        auto& knob = item<Vuvazi::CustomKnob>(std::string(c.name) + "Knob");
        EXPECT_EQ(knob.getTag(), tag);
        EXPECT_NEAR(std::stod(eval(module + ".getParameter(" + index + ")")), knob.getValue(), 1e-6)
            << "the knob starts at the preset's value";
        turn(knob);
        ASSERT_GT(knob.getValue(), 0.0f);
        EXPECT_NEAR(std::stod(eval(module + ".getParameter(" + index + ")")), knob.getValue(), 1e-6);
        EXPECT_NEAR(engine().getParameter(tag), knob.getValue(), 1e-6);
        const std::string shown =
            eval(module + ".getParameterDisplay(" + index + ", " + module + ".getParameter(" + index + "))");
        EXPECT_EQ(item<Vuvazi::CustomEditableVectorBox>(std::string(c.name) + "Label").getText(), shown);
        EXPECT_EQ(engine().getParameterDisplayText(tag, engine().getParameter(tag)), shown)
            << "the host shows what the knob shows";
    }
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, APadLightsOnTheHostsNoteAtTheNextIdleAndDarkensAFewIdlesLater)
{
    const std::uint32_t dark = idleAndReadPixel("snarePad");
    const std::uint32_t otherDark = idleAndReadPixel("kickPad");
    struct Case
    {
        const char* what;
        int status;
        int velocity;
        bool lights;
    };
    // Any channel's note-on with a velocity lights the pad; a note-off or a note-on at velocity 0
    // (a release) leaves it dark.
    const Case cases[] = {{"note-on, channel 1", 0x90, 100, true},
                          {"note-on, channel 10", 0x99, 1, true},
                          {"note-on at velocity 0", 0x90, 0, false},
                          {"note-off", 0x80, 64, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        hostSends(c.status, 38, c.velocity);
        EXPECT_EQ(idleAndReadPixel("snarePad") != dark, c.lights);
        EXPECT_EQ(item<Reru::CustomPad>("snarePad").isHostLit(), c.lights);
        EXPECT_EQ(idleAndReadPixel("kickPad"), otherDark) << "only the struck note's pad lights";
        // The kick's idle above was the snare's second; it stays lit until its last.
        for (int idle = 2; idle < Reru::CustomPad::hostLitIdles; ++idle)
            EXPECT_EQ(idleAndReadPixel("snarePad") != dark, c.lights) << "idle " << idle;
        EXPECT_EQ(idleAndReadPixel("snarePad"), dark) << "dark again after its last lit idle";
    }

    // A pad on the hidden page lights and darkens too, so it never shows a stale light later.
    click("mixTab");
    hostSends(0x90, 36, 100);
    void* idleData = nullptr;
    engine().onIdle(idleData);
    EXPECT_TRUE(item<Reru::CustomPad>("kickPad").isHostLit());
    for (int idle = 1; idle < Reru::CustomPad::hostLitIdles; ++idle)
        engine().onIdle(idleData);
    EXPECT_TRUE(item<Reru::CustomPad>("kickPad").isHostLit());
    engine().onIdle(idleData);
    EXPECT_FALSE(item<Reru::CustomPad>("kickPad").isHostLit());
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, TheXYPadDragsTheKitsDecayAcrossAndItsTuningUpwards)
{
    // Counts the script's gesture calls: one begin per axis, each once.
    eval("var begun = []; var plainBegin = beginEdit;"
         "beginEdit = function (tag) { begun.push(tag); plainBegin(tag); };");
    CView& pad = *ui()->getControls("macroPad").at(0)->getView();
    const CRect area = pad.getViewSize();
    struct Case
    {
        const char* corner;
        CPoint at;
        float decay;
        float tuning;
    };
    // Beyond the corners, so that the position clamps to the active rectangle's edge.
    const Case cases[] = {{"top right", {area.right + 10, area.top - 10}, 1.0f, 1.0f},
                          {"bottom left", {area.left - 10, area.bottom + 10}, 0.0f, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.corner);
        host.clearCalls();
        eval("begun = []");
        CPoint from = area.getCenter();
        CPoint to = c.at;
        pad.onMouseDown(from, CButtonState(kLButton));
        pad.onMouseMoved(to, CButtonState(kLButton));
        pad.onMouseUp(to, CButtonState(kLButton));
        EXPECT_FLOAT_EQ(engine().getParameter(4), c.decay) << "Kit Decay";
        EXPECT_FLOAT_EQ(engine().getParameter(3), c.tuning) << "Kit Tuning";
        EXPECT_EQ(eval("begun.sort().join(',')"), "3,4");
        EXPECT_EQ(host.countOf(audioMasterBeginEdit), 2u);
        EXPECT_EQ(host.countOf(audioMasterEndEdit), 2u);
    }
    EXPECT_EQ(eval("editing"), "-1");
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, TheDisplayShowsTheSampleOfTheLastPadStruck)
{
    auto& display = item<Reru::CustomWaveformDisplayer>("sampleView");
    // The display's columns, as drawn: one text of its pixels.
    const auto picture = [&]
    {
        void* idleData = nullptr;
        engine().onIdle(idleData);
        frame()->refresh();
        const CRect area = display.getViewSize();
        std::string pixels;
        for (int y = static_cast<int>(area.top); y < static_cast<int>(area.bottom); ++y)
            for (int x = static_cast<int>(area.left); x < static_cast<int>(area.right); ++x)
                pixels += static_cast<char>(frame()->getBackingBitmap()->getPixel(x, y).green);
        return pixels;
    };
    // It opens on the kick's sample; a flat line would show a single row lit.
    EXPECT_EQ(display.scriptGetCurrentWaveform(), 36);
    EXPECT_EQ(display.getWaveformName(), "kick_v3_rr1");
    std::map<int, std::string> seen{{36, picture()}};
    const std::string flat = [&]
    {
        eval("sampleView.currentWaveform = 60");
        std::string pixels = picture();
        eval("sampleView.currentWaveform = 36");
        return pixels;
    }();
    EXPECT_NE(seen[36], flat);
    EXPECT_EQ(picture(), seen[36]);

    struct Case
    {
        const char* what;
        int status;
        std::vector<int> notes;
        int velocity;
        int shown;
    };
    const Case cases[] = {{"the snare, from the host", 0x90, {38}, 100, 38},
                          {"a note no pad plays keeps the last pad", 0x90, {108}, 100, 38},
                          {"a release keeps it", 0x90, {36}, 0, 38},
                          {"two pads in one block: the later one", 0x99, {36, 39}, 100, 39},
                          {"the same two the other way round", 0x90, {39, 36}, 1, 36},
                          {"a pad, then a note no pad plays", 0x90, {41, 108}, 100, 41}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        hostSendsNotes(c.status, c.notes, c.velocity);
        const std::string now = picture();
        EXPECT_EQ(display.scriptGetCurrentWaveform(), c.shown);
        EXPECT_EQ(display.getWaveformName(),
                  eval("sampleView.getWaveformName(" + std::to_string(c.shown) + ")"));
        EXPECT_NE(display.getWaveformName(), "");
        // Each drum draws its own picture, the same each time it is shown.
        if (seen.count(c.shown))
            EXPECT_EQ(now, seen[c.shown]);
        else
            for (const auto& [note, pixels] : seen)
                EXPECT_NE(now, pixels) << "like note " << note;
        seen[c.shown] = now;
    }

    // A click on a pad shows its sample too.
    click("rimPad");
    EXPECT_EQ(display.scriptGetCurrentWaveform(), 37);
    EXPECT_EQ(display.getWaveformName(), "rim_v3_rr1");
    EXPECT_EQ(alerts.count(), 0u);
}

TEST_F(DemoEditor, EachGroupMeterReadsItsOwnGroup)
{
    click("mixTab");
    EngineTests::dispatch(effect, effStartProcess);
    const auto meter = [&](const char* group)
    { return &item<Reru::CustomChannelVuMeter>(std::string(group) + "GroupMeter"); };
    const auto peakDb = [&](const char* group) { return meter(group)->scriptGetPeakDb(); };
    // The host's note, then blocks of audio with the meters read as their timer does.
    const auto play = [&](int note, int blocks)
    {
        hostSends(0x90, note, 110);
        std::array<float, 512> left{}, right{};
        for (int block = 0; block < blocks; ++block)
        {
            float* outputs[] = {left.data(), right.data()};
            effect->processReplacing(effect, nullptr, outputs, 512);
            Vuvazi::VuMetersUpdater::get().tick();
        }
    };
    // Each meter is on its module: in decibels from -60, as the preset sets them.
    for (const char* group : {"kit", "hat", "fx"})
    {
        SCOPED_TRACE(group);
        EXPECT_EQ(meter(group)->scriptGetProvider(), std::string(group) + "Meter");
        EXPECT_EQ(peakDb(group), -1000.0) << "silent before any note";
    }

    // The snare: the kit's meter at once, the effects bus's once its send comes back through
    // the plate; the hat's stays down. Then the synthesised hat alone (a note no kit key plays).
    play(38, 2);
    EXPECT_GT(peakDb("kit"), -20.0);
    EXPECT_EQ(peakDb("hat"), -1000.0);
    play(60, 40); // no drum: the kit and the effects ring on
    EXPECT_GT(peakDb("fx"), -60.0);
    EXPECT_EQ(peakDb("hat"), -1000.0);
    play(108, 2);
    EXPECT_GT(peakDb("hat"), -40.0);
    EngineTests::dispatch(effect, effStopProcess);
    EXPECT_EQ(alerts.count(), 0u);
}
