// plume-sanitize: address
// Level lamps and bar meters: the decay of falls, the held peak on an injected clock, the level
// sources chosen by name and forgotten when their module goes, the bar's geometry and the
// lamp's cross-fade.
#include "PanelShellFixture.h"

#include "ui/controls/CustomVuItems.h"

#include <cmath>

using namespace PanelTesting;
using Reru::CustomChannelVuLed;
using Reru::CustomChannelVuMeter;

namespace
{
// Registers the strips before a test places an item. Frames are stacked downwards, two to a strip
// by default: tall.png at 30 by 40 gives a 30 by 20 view, and wide.png at 40 by 30 gives a 40 by
// 15 view.
struct Meters : PanelShell
{
    Meters()
    {
        registerStrip("tall.png", 30, 40);
        registerStrip("wide.png", 40, 30);
        registerStrip("lamp.png", 12, 24);
        registerStrip("peak.png", 30, 20);
    }

    /** A meter named name, its provider set to source before it is placed, on the root. */
    CustomChannelVuMeter& placeMeter(const std::string& source = "plugin.output",
                                     const std::string& skin = "meter.backgroundBitmap = tall.png\n")
    {
        merge(skin);
        meter = new CustomChannelVuMeter("meter");
        // The test clock replaces real time, so the hold period moves only when a test advances
        // it.
        meter->setClock(clock.source());
        // Off a panel the meter just keeps the name; adding it to the root below is what looks the
        // source up.
        meter->setProvider(source);
        ui().addItem(meter);
        dukglue::registerGlobal(ctx, meter, "meter");
        return *meter;
    }

    Vuvazi::VuMeterProvider& output() { return *shell->getOutputVuMeter(); }

    /** The provider shows level, then one refresh of every display. */
    void refreshAt(float level, Vuvazi::VuMeterProvider* provider = nullptr)
    {
        // The level has to be fed before the tick, since the tick is what makes the displays read
        // it.
        feed(provider ? *provider : output(), level);
        Vuvazi::VuMetersUpdater::get().tick();
    }

    CustomChannelVuMeter* meter = nullptr;
};

TEST_F(Meters, RisesShowAtOnceAndFallsDecayByAQuarterPerRefreshOnLampAndMeter)
{
    merge("lamp.backgroundBitmap = lamp.png\n");
    auto* lamp = new CustomChannelVuLed("lamp");
    ui().addItem(lamp);
    placeMeter();
    // Lamp and meter listen to the same provider, so each refresh below drives both from one fed
    // level.
    ASSERT_EQ(output().getNumClients(), 2);
    struct Case
    {
        float level;
        float shown;
    };
    // A fall moves a quarter of the way to the new level. From 1.0 towards 0 that is 0.25 * 0 +
    // 0.75 * 1.0 = 0.75, then 0.75 * 0.75 = 0.5625. The last case, 0.9, lies above 0.5625 and so
    // shows at once. The order of the cases matters, as each starts from the value the one before
    // left.
    const Case cases[] = {{0.5f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.75f}, {0.0f, 0.5625f}, {0.9f, 0.9f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        refreshAt(c.level);
        EXPECT_FLOAT_EQ(meter->getValue(), c.shown);
        EXPECT_FLOAT_EQ(lamp->getValue(), c.shown);
        EXPECT_FLOAT_EQ(meter->getRawLevel(), c.level) << "each reading is the peak since the last";
    }
}

TEST_F(Meters, PeakInDecibels)
{
    placeMeter();
    struct Case
    {
        float level;
        double db;
    };
    // Decibels are 20 * log10(level): 0.5 gives -6.0206 and 0.1 gives -20. By that formula 1e-6
    // would be -120, but it reads the same floor of -1000 as silence does.
    const Case cases[] = {{0.0f, -1000.0}, {1e-6f, -1000.0}, {1.0f, 0.0}, {0.5f, -6.0206}, {0.1f, -20.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        refreshAt(c.level);
        EXPECT_NEAR(std::stod(eval("meter.peakDb")), c.db, 1e-3);
        // The script's peak is the undecayed reading. Going from 1.0 to 0.5 the shown value would
        // be 0.875, while peak must already read 0.5.
        EXPECT_NEAR(std::stod(eval("meter.peak")), c.level, 1e-6);
    }
    EXPECT_NE(eval("meter.peak = 1").find("error"), std::string::npos) << "peak is read-only";
}

// The hold period runs from the refresh at 5000 ms. The higher value at 5500 ms raises the held
// peak but does not restart the period, so the peak still holds at 6000 ms and drops at 6001 ms.
TEST_F(Meters, APeakIsHeldForTheHoldTimeThenDropsToTheLevelShown)
{
    placeMeter();
    EXPECT_EQ(eval("meter.peakHoldTime"), "1000");
    clock.advanceMs(5000); // the period started at construction is long over
    refreshAt(0.9f);
    const auto peak = [this] { return std::stod(eval("meter.peakHold")); };
    EXPECT_NEAR(peak(), 0.9, 1e-6);
    clock.advanceMs(500);
    refreshAt(0.95f);
    EXPECT_NEAR(peak(), 0.95, 1e-6) << "a higher value raises the held peak at once";
    clock.advanceMs(500);
    refreshAt(0.0f);
    EXPECT_NEAR(peak(), 0.95, 1e-6) << "1000 ms after the peak time it still holds";
    clock.advanceMs(1);
    refreshAt(0.0f);
    EXPECT_NEAR(peak(), meter->getValue(), 1e-6) << "a refresh more than 1000 ms after drops it";
    // Two refreshes at level 0 have decayed the shown value from 0.95 to 0.7125 and then to about
    // 0.534, which is what the held peak falls to.
    EXPECT_LT(peak(), 0.9);
    EXPECT_NEAR(std::stod(eval("meter.peakHoldDb")), Vuvazi::levelToDb(meter->getHeldPeak()), 1e-4);
}

TEST_F(Meters, TheSourceIsResolvedWhenAttachedAndAnUnknownNameReadsEmpty)
{
    merge("meter.backgroundBitmap = tall.png\n");
    meter = new CustomChannelVuMeter("meter");
    meter->setProvider("plugin.output");
    EXPECT_EQ(meter->getProviderName(), "plugin.output") << "kept while off a panel";
    EXPECT_EQ(meter->getVuMeterProvider(), nullptr);
    // A meter off a panel must not count as a listener, or the provider would go on serving an
    // item nobody shows.
    EXPECT_EQ(output().getNumClients(), 0);
    ui().addItem(meter);
    dukglue::registerGlobal(ctx, meter, "meter");
    EXPECT_EQ(meter->getVuMeterProvider(), &output());
    EXPECT_EQ(output().getNumClients(), 1);

    struct Case
    {
        const char* name;
        const char* reads;
        Vuvazi::VuMeterProvider* provider;
    };
    addMeterModule("fx1");
    auto* module = dynamic_cast<MeterModule*>(instrument->findModule("fx1"));
    ASSERT_NE(module, nullptr);
    addMeterModule("fx2");
    instrument->addEffect("@Gain", "plain");
    const Case cases[] = {
        {"plugin.input", "plugin.input", shell->getInputVuMeter()},
        {"nothing", "", nullptr},
        {"fx1", "fx1", &module->provider},
        {"plain", "", nullptr}, // a module without a meter
        {"", "", nullptr},
        {"plugin.output", "plugin.output", &output()},
    };
    // The cases run on one meter, so each change of name must also let go of the source before it.
    // A name that finds no meter reads back empty rather than as it was written.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        eval(std::string("meter.provider = '") + c.name + "'");
        EXPECT_EQ(eval("meter.provider"), c.reads);
        EXPECT_EQ(meter->getVuMeterProvider(), c.provider);
        // Exactly one of the three providers has a listener when a source was found, and none has
        // when it was not.
        for (auto* p : {&output(), shell->getInputVuMeter(), &module->provider})
            EXPECT_EQ(p->getNumClients(), p == c.provider ? 1 : 0);
    }
    // The meter is not used after this line; the listener count is read from the provider, which
    // belongs to the shell.
    ui().removeItem(meter);
    EXPECT_EQ(output().getNumClients(), 0) << "the listener count returns to 0 after detach";
}

TEST_F(Meters, AChannelBeyondTheProviderOrNegativeReadsZeroAndMarksNothing)
{
    placeMeter();
    struct Case
    {
        int channel;
        float shown;
    };
    // The provider has channels 0 and 1. Indices on either side of them must read as silence, and
    // the closing return to channel 0 shows that they left the meter working.
    const Case cases[] = {{1, 0.5f}, {2, 0.0f}, {-1, 0.0f}, {-64, 0.0f}, {0, 0.5f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channel);
        eval("meter.channel = " + std::to_string(c.channel));
        // Starts each case from 0. Otherwise the fall from 0.5 on channel 1 would decay to 0.375
        // on channel 2 and hide the zero reading.
        meter->setValue(0.0f);
        refreshAt(0.5f);
        EXPECT_FLOAT_EQ(meter->getValue(), c.shown);
    }
}

/** How the meter's module goes: each must leave the meter without a source, never reading the
    freed one. */
TEST_F(Meters, AModuleThatGoesEmptiesTheSourceWithoutAReadOfTheOldProvider)
{
    const std::string chunk = R"({"path": "@ReruInstrument", "uid": "Instrument", "programName": "Chunk"})";
    struct Case
    {
        const char* how;
        std::function<void(Meters&)> remove;
    };
    const Case cases[] = {
        {"a script removes it", [](Meters& t) { t.hub().deleteModule.fire("fx"); }},
        {"a host chunk replaces every module",
         [&chunk](Meters& t) { ASSERT_TRUE(t.instrument->setState(chunk)); }},
        {"a preset load",
         [&chunk](Meters& t)
         {
             // Follows the order of a preset load: sources are let go first, the state is replaced
             // while presetChanged is switched off, and listeners are told once the new modules
             // are in place.
             t.hub().presetLoadStarting.fire();
             t.hub().presetChanged.enabled = false;
             ASSERT_TRUE(t.instrument->setState(chunk));
             t.hub().presetChanged.enabled = true;
             t.hub().presetChanged.fire();
         }},
    };
    placeMeter("");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        // Each way of removal takes the module with it, so every round adds a new one under the
        // same uid and names it again.
        MeterModule* module = addMeterModule("fx");
        ASSERT_NE(module, nullptr);
        eval("meter.provider = 'fx'");
        ASSERT_EQ(meter->getVuMeterProvider(), &module->provider);
        // Leaves 0.8 on the meter, so that the zero checked after the removal has to come from a
        // reset.
        refreshAt(0.8f, &module->provider);
        // Counted just before the removal. A drop of exactly one proves that the module was really
        // destroyed, so a later read of its provider would touch freed memory.
        const int live = EngineTest::TestEffect::liveModules.load();
        c.remove(*this);
        EXPECT_EQ(EngineTest::TestEffect::liveModules.load(), live - 1) << "the module is gone";
        EXPECT_EQ(eval("meter.provider"), "");
        EXPECT_EQ(meter->getVuMeterProvider(), nullptr);
        Vuvazi::VuMetersUpdater::get().tick();
        // Without the reset, the first tick after a shown 0.8 would still show 0.75 * 0.8 = 0.6.
        EXPECT_FLOAT_EQ(meter->getValue(), 0.25f * 0.0f + 0.75f * 0.0f) << "reset to 0 and falls to 0";
        EXPECT_EQ(meter->getRawLevel(), 0.0f);
    }
}

TEST_F(Meters, APresetLoadKeepsTheNameAndFindsTheSameSourceAgain)
{
    placeMeter("plugin.output");
    hub().presetLoadStarting.fire();
    // Between the two events the meter listens to nothing but keeps the name. That name is what
    // presetChanged looks up again, so the two events must come as a pair and in this order.
    EXPECT_EQ(output().getNumClients(), 0);
    EXPECT_EQ(eval("meter.provider"), "plugin.output");
    hub().presetChanged.fire();
    EXPECT_EQ(output().getNumClients(), 1);
    EXPECT_EQ(meter->getVuMeterProvider(), &output());
}

TEST_F(Meters, TallBitmapsFillFromTheBottomWideOnesFromTheLeft)
{
    struct Case
    {
        const char* bitmap;
        CRect view;
        // At 0.25 the tall view lights 5 of its 20 rows, from 35 to 40, and the wide view lights
        // 10 of its 40 columns, from 10 to 20.
        CRect lit;
        // Where the lit part is read from in the strip. For the tall bitmap it is the second
        // frame, at 20, plus the 15 unlit rows, so 35. The wide bitmap's second frame starts at 15
        // and is read from its left edge.
        CPoint offset;
        // One pixel thick at the held peak of 0.5: ten rows up from the tall view's bottom edge at
        // 40 gives row 30, and twenty columns into the wide view gives column 29.
        CRect marker;
    };
    // The meter sits at 10,20; value 0.25, held peak 0.5.
    const Case cases[] = {
        {"tall.png", {10, 20, 40, 40}, {10, 35, 40, 40}, {0, 35}, {10, 30, 40, 31}},
        {"wide.png", {10, 20, 50, 35}, {10, 20, 20, 35}, {0, 15}, {29, 20, 30, 35}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.bitmap);
        // Items of one name share their bitmap: one name per case.
        const std::string name = std::string("meter_") + c.bitmap[0];
        merge(name + ".backgroundBitmap = " + c.bitmap + "\n" + name + ".position = 10,20\n" + name +
              ".peakColor = #FF0000\n");
        auto* item = new CustomChannelVuMeter(name);
        ui().addItem(item);
        EXPECT_EQ(item->getViewSize(), c.view);
        item->setValue(0.5f);
        // Lowering the value leaves the held peak at 0.5, so the marker and the edge of the lit
        // part fall in different places.
        item->setValue(0.25f);
        DrawLog log;
        item->draw(&log);
        // Asserted rather than expected, because the lines below index both entries.
        ASSERT_EQ(log.bitmaps.size(), 2u);
        EXPECT_EQ(log.bitmaps[0].rect, c.view) << "the unlit frame over the whole view";
        EXPECT_EQ(log.bitmaps[0].offset, (CPoint{0, 0}));
        EXPECT_EQ(log.bitmaps[1].rect, c.lit);
        EXPECT_EQ(log.bitmaps[1].offset, c.offset);
        ASSERT_EQ(log.outlines.size(), 1u);
        EXPECT_EQ(log.outlines[0].first, c.marker);
        EXPECT_EQ(log.outlines[0].second, (CColor{255, 0, 0, 255}));
        ui().removeItem(item);
    }
}

TEST_F(Meters, ThePeakMarkerComesFromThePeakBitmapOrIsNotDrawn)
{
    placeMeter("", "meter.backgroundBitmap = tall.png\nmeter.peakBitmap = peak.png\n");
    meter->setValue(0.5f);
    meter->setValue(0.0f);
    DrawLog log;
    meter->draw(&log);
    ASSERT_EQ(log.bitmaps.size(), 2u) << "no lit part at 0, then the marker";
    // The meter is 20 rows high, so a held peak of 0.5 lies on row 10. The marker takes the same
    // row out of peak.png, which has the size of one frame.
    EXPECT_EQ(log.bitmaps[1].rect, (CRect{0, 10, 30, 11}));
    EXPECT_EQ(log.bitmaps[1].offset, (CPoint{0, 10}));
    EXPECT_TRUE(log.outlines.empty());

    merge("bare.backgroundBitmap = tall.png\n");
    auto* bare = new CustomChannelVuMeter("bare");
    ui().addItem(bare);
    bare->setValue(0.5f);
    DrawLog plain;
    bare->draw(&plain);
    EXPECT_EQ(plain.bitmaps.size(), 2u);
    EXPECT_TRUE(plain.outlines.empty()) << "no colour and no bitmap: no marker";
}

TEST_F(Meters, TheLampCrossFadesItsFramesWithTheLevel)
{
    struct Case
    {
        const char* skin;
        float value;
        std::vector<std::pair<double, float>> drawn; // offset y, opacity
    };
    // The lamp's place in the strip is value * (frames - 1). With three frames of 8 rows, 0.75
    // gives 1.5: frame 1 at offset 8 is drawn in full and frame 2 at offset 16 over it at 0.5. A
    // value that lands exactly on a frame draws that one alone, and a count of 0 or 1 leaves the
    // first frame at any level.
    const Case cases[] = {
        {"lamp.backgroundBitmap = lamp.png\n", 0.0f, {{0, 1.0f}}},
        {"lamp.backgroundBitmap = lamp.png\n", 0.3f, {{0, 1.0f}, {12, 0.3f}}},
        {"lamp.backgroundBitmap = lamp.png\n", 1.0f, {{12, 1.0f}}},
        {"lamp.backgroundBitmap = lamp.png\nlamp.numFrames = 0\n", 0.7f, {{0, 1.0f}}},
        {"lamp.backgroundBitmap = lamp.png\nlamp.numFrames = 1\n", 0.7f, {{0, 1.0f}}},
        {"lamp.backgroundBitmap = lamp.png\nlamp.numFrames = 3\n", 0.75f, {{8, 1.0f}, {16, 0.5f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.skin) + std::to_string(c.value));
        // Without this, a numFrames line from one case would still apply in the next. The strip
        // and the skin text are then put in again before the lamp is built.
        skin().clear();
        registerStrip("lamp.png", 12, 24);
        merge(c.skin);
        auto* lamp = new CustomChannelVuLed("lamp");
        ui().addItem(lamp);
        lamp->setValue(c.value);
        DrawLog log;
        lamp->draw(&log);
        ASSERT_EQ(log.bitmaps.size(), c.drawn.size());
        for (std::size_t i = 0; i < c.drawn.size(); ++i)
        {
            EXPECT_EQ(log.bitmaps[i].offset.y, c.drawn[i].first);
            EXPECT_NEAR(log.bitmaps[i].alpha, c.drawn[i].second, 1e-5);
        }
        ui().removeItem(lamp);
    }
}

TEST_F(Meters, NeitherItemTakesTheMouse)
{
    placeMeter();
    // The script handler is installed to show that a click does not reach it either, besides both
    // mouse handlers declining the event.
    eval("var clicks = 0; meter.whenClick = function() { ++clicks; };");
    CPoint at{5, 5};
    EXPECT_EQ(meter->onMouseDown(at, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(meter->onMouseUp(at, CButtonState(kLButton)), kMouseEventNotHandled);
    EXPECT_EQ(eval("clicks"), "0");
}
} // namespace

namespace
{
TEST_F(Meters, ScriptMisuseIsAScriptErrorAndMakesNoItem)
{
    const auto before = ui().getItems().size();
    for (const char* code : {"VuMeter('m')", "new VuMeter()", "VuLed('l')", "new VuMeter('m').peakHold = 1"})
    {
        SCOPED_TRACE(code);
        // rfind with position 0 tests for a prefix, so the result has to begin with the word
        // error.
        EXPECT_EQ(eval(code).rfind("error", 0), 0u);
    }
    EXPECT_EQ(ui().getItems().size(), before);
    // In script && yields its last operand, so this reads function only if the instanceof test
    // held; otherwise it would read false.
    EXPECT_EQ(eval("var m = new VuMeter('m'); m instanceof VuMeter && typeof m.setValue"), "function");
}
} // namespace
