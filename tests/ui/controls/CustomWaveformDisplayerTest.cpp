// plume-sanitize: address
// The "Waveform" item: its own data, zoom and scroll, the active area and play head, sources in
// a real instrument (a small test module type) and a source module removed while shown.
#include "ControlsFixture.h"

#include "engine/modules/PluginFactory.h"
#include "platform/gui/COffscreenContext.h"
#include "platform/script/Dukglue.h"
#include "tests/engine/EngineFixture.h"
#include "tests/support/GoldenRender.h"
#include "tests/support/RecordingDrawContext.h"
#include "ui/controls/CustomWaveformDisplayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

using namespace Platform;
using Reru::CustomWaveformDisplayer;
using TestSupport::RecordingDrawContext;

namespace
{
// Declared ahead because the provider refers to the module and the module creates the provider.
// The provider's methods are defined below WaveSource, where its fields are known.
class WaveSource;

/** Reads its module's data on every value: a provider left over after its module went reads
    freed memory. */
class SourceWaveform : public Vuvazi::SampleProvider
{
public:
    explicit SourceWaveform(WaveSource& module) : module(module) {}
    std::uint64_t size() override;
    float getValue(std::uint64_t index) override;
    int getNumChannels() override;
    int getValueRange() override;
    WaveSource& module;
};

/** A utility module offering one waveform: interleaved data with a channel count and a range. */
class WaveSource : public EngineTest::TestUtility, public Vuvazi::ISampleDataProviderInterface
{
public:
    using EngineTest::TestUtility::TestUtility;
    int getNumWaveforms() override { return 1; }
    // The caller owns the provider, which only refers back to this module and so must be dropped
    // before the module goes. The three arguments make no difference here.
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int, int, int) override
    {
        return std::make_unique<SourceWaveform>(*this);
    }
    std::string getWaveformName(int) override { return "Shape"; }

    // Interleaved: with two channels the first holds 0.5 and 0.25, the second -0.5 and -0.25.
    std::vector<float> data{0.5f, -0.5f, 0.25f, -0.25f};
    int channels = 2;
    int range = 2;
};

std::uint64_t SourceWaveform::size()
{
    return module.data.size();
}
float SourceWaveform::getValue(std::uint64_t index)
{
    // Past the end this reads 0, so a window scrolled beyond the data shows silence.
    return index < module.data.size() ? module.data[index] : 0.0f;
}
int SourceWaveform::getNumChannels()
{
    return module.channels;
}
int SourceWaveform::getValueRange()
{
    return module.range;
}

constexpr Reru::ReruPluginInfo waveInfo{"@WaveSource", "WaveSource", "", EngineTest::bothLevels, 0, 0.0f};

// The registry calls this to make a module; addSource() reaches it through the type name
// @WaveSource.
Reru::ReruUtility* makeWaveSource(Reru::ReruInstrument* owner, const std::string& uid)
{
    return new WaveSource(owner, uid, waveInfo, 1);
}

// Has to stay the first base of WaveTest. Bases are built from left to right and destroyed in
// reverse, which is how the engine outlives the items. The test module type is registered here,
// before a test can ask for one.
struct EngineHolder
{
    EngineHolder()
    {
        ::getUtilityFactory().getRegistry().registerCreator("@WaveSource", &makeWaveSource, &waveInfo);
    }
    EngineTest::EngineSetup engine;
};

/** The engine goes after the root and the items on it, as a plug-in's does. */
struct WaveTest : EngineHolder, ControlsTesting::ControlsRoot
{
    CustomWaveformDisplayer& place(const std::string& skinText = {})
    {
        // The test's own lines come after the defaults so that they win: the golden image test
        // sets a size of 200,100 this way over the 100,50 given here.
        merge("wave.position = 0,0\nwave.size = 100,50\nwave.curveColor = #FF0000\n" + skinText);
        wave = new CustomWaveformDisplayer("wave");
        // Connects the item to the engine's events, through which it learns that a module is
        // deleted or a preset is loaded.
        wave->follow(engine.hub);
        dukglue::registerGlobal(ctx, wave, "wave");
        ui().addItem(wave);
        return *wave;
    }
    WaveSource* addSource(const std::string& uid)
    {
        // Gives null when no module was made or when it is of another type.
        return dynamic_cast<WaveSource*>(engine.instrument->addUtility("@WaveSource", uid));
    }
    /** The curves' line ends, in order: one list per curve of the current drawing. */
    std::vector<std::vector<double>> curves()
    {
        // Draws the curves into a recorder and cuts its lines into curves. A curve over 100
        // columns is 99 lines, so every 99 line ends make one list, and a shorter rest at the end
        // is dropped.
        RecordingDrawContext recording;
        wave->drawCurves(recording);
        std::vector<std::vector<double>> found;
        const int columns = wave->getNumPoints();
        std::vector<double> current;
        for (const auto& line : recording.ofKind(RecordingDrawContext::Kind::line))
        {
            current.push_back(line.to.y);
            // std::exchange moves the full list out and leaves current empty for the next curve.
            if (static_cast<int>(current.size()) == columns - 1) found.push_back(std::exchange(current, {}));
        }
        return found;
    }
    // Rounded to a whole pixel, because the flat curve's line ends are compared with it exactly.
    double zeroY() { return std::floor(wave->valueToY(0.0) + 0.5); }

    CustomWaveformDisplayer* wave = nullptr;
};
} // namespace

TEST_F(WaveTest, OwnDataIsFlatWithoutWaveformsAndAParabolaWithOne)
{
    place();
    const auto flat = curves();
    ASSERT_EQ(flat.size(), 1u);
    for (double y : flat[0])
        EXPECT_EQ(y, zeroY());
    EXPECT_EQ(eval("wave.numWaveforms + ' ' + wave.numSamples + ' ' + wave.getSample(0, 3)"), "0 0 0");

    merge("wave.numWaveforms = 1\n");
    // Assigned after the merge, so that the item works out its own data again with the waveform
    // count now in the skin.
    eval("wave.sampleSource = ''");
    ASSERT_NE(wave->getWaveform(), nullptr);
    EXPECT_EQ(eval("wave.numSamples"), "100");
    const auto parabola = curves();
    ASSERT_EQ(parabola.size(), 2u); // positive peaks, then negative peaks
    // Y grows downwards, so positive peaks end above the axis with a smaller y and negative peaks
    // below it with a larger one.
    EXPECT_LT(parabola[0].back(), zeroY());
    EXPECT_GT(parabola[1].back(), zeroY());
    // Rising away from the axis: the end is farther than the middle.
    EXPECT_LT(parabola[0].back(), parabola[0][50]);
    EXPECT_GT(parabola[1].back(), parabola[1][50]);
}

TEST_F(WaveTest, WritingTouchesOneRowAndZeroClearsBoth)
{
    place("wave.numWaveforms = 1\n");
    Vuvazi::SampleProvider& data = *wave->getWaveform();
    // Reads one of the two rows behind a sample: mode 0 holds the positive peaks and mode 1 the
    // negative ones. The mode stays set on the provider after the call.
    auto row = [&](int mode, std::uint64_t index)
    {
        data.setPeakMode(mode);
        return data.getValue(index);
    };
    // The starting parabola is the square of index / 100, so at index 5 it is 0.05 * 0.05 =
    // 0.0025.
    const float initial = 25.0f / 10000.0f;
    // The sign picks the row: a negative value leaves the positive row at its starting height, and
    // the positive value further down leaves -0.5 where it is.
    eval("wave.setSample(0, 5, -0.5)");
    EXPECT_FLOAT_EQ(row(0, 5), initial);
    EXPECT_FLOAT_EQ(row(1, 5), -0.5f);
    eval("wave.setSample(0, 5, 0.75)");
    EXPECT_FLOAT_EQ(row(0, 5), 0.75f);
    EXPECT_FLOAT_EQ(row(1, 5), -0.5f);
    // Zero has no sign to pick a row by, so it clears both. Tests that need known contents write 0
    // before their value for this reason.
    eval("wave.setSample(0, 5, 0)");
    EXPECT_EQ(row(0, 5), 0.0f);
    EXPECT_EQ(row(1, 5), 0.0f);
}

TEST_F(WaveTest, SamplesOutsideTheBufferOrItsChannelReadZeroAndWriteNothing)
{
    place("wave.numWaveforms = 1\n");
    struct Case
    {
        int channel;
        int index;
    };
    // 100 values: indices 100..199 used to read the ring's second lap.
    const Case cases[] = {{-1, 3}, {1, 3}, {0, -1}, {0, 100}, {0, 150}, {0, 199}, {0, 2147483647}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.channel) + ", " + std::to_string(c.index));
        const std::string args = std::to_string(c.channel) + ", " + std::to_string(c.index);
        // Writes first and then reads the same place, so a write that got through would come back
        // as 0.9.
        EXPECT_EQ(eval("wave.setSample(" + args + ", 0.9); wave.getSample(" + args + ")"), "0");
    }
    EXPECT_EQ(eval("wave.getSample(0, 99)"), eval("wave.getSample(0, 99)"));
    // Index 99 is where -1 and 199 would land if they wrapped round the 100 values, so it shows
    // that neither write strayed there.
    EXPECT_NE(eval("wave.getSample(0, 99)"), "0.9");
}

TEST_F(WaveTest, ShiftSamplesCountsRoundTheRing)
{
    // The canvas is 4 pixels wide and the buffer has one value per pixel, so the returned position
    // goes back to 0 after 3.
    merge("wave.canvasSize.position = 0,0\nwave.canvasSize.size = 4,50\n");
    place("wave.numWaveforms = 1\n");
    EXPECT_EQ(eval("var s = []; for (var i = 0; i < 6; i++) s.push(wave.shiftSamples()); s.join(',')"),
              "0,1,2,3,0,1");
}

TEST_F(WaveTest, ZoomAndScrollPickTheShownWindow)
{
    auto* source = addSource("src");
    ASSERT_NE(source, nullptr);
    source->channels = 1;
    source->data.assign(1000, 0.1f);
    place();
    eval("wave.sampleSource = 'src'");
    auto& adapter = wave->getAdapter();
    ASSERT_EQ(adapter.numPoints, 100u);
    // 1000 samples over 100 pixels make 10 samples per point at zoom 0.
    ASSERT_FLOAT_EQ(adapter.samplesPerPoint, 10.0f);

    struct Step
    {
        const char* script;
        // Counted in points, not samples: scroll * (1000 - 100 * samplesPerPoint) /
        // samplesPerPoint, rounded down. At 5.5 samples per point and scroll 1 that is 450 / 5.5 =
        // 81.8, so 81.
        std::uint64_t firstPoint;
        // Zoom runs in a straight line from the whole source to one sample per pixel: at 0.5 it is
        // 10 - 0.5 * 9 = 5.5.
        float samplesPerPoint;
    };
    // The steps build on each other and must stay in order. A scroll given at zoom 0 is not kept,
    // as zooming to 1 right after it starts at 0, while the scroll given at zoom 0.5 is still in
    // force in the last step.
    const Step steps[] = {
        {"wave.scroll = 1", 0, 10.0f},  // zoom 0: the whole source, scroll has no effect
        {"wave.zoom = 1", 0, 1.0f},     // one sample per pixel, at the start
        {"wave.scroll = 1", 900, 1.0f}, // the last 100 samples
        {"wave.scroll = 0.5", 450, 1.0f},
        {"wave.scroll = -3", 0, 1.0f},     // never before the first value
        {"wave.scroll = 40", 36000, 1.0f}, // far past the end reads zeros
        {"wave.zoom = 0.5; wave.scroll = 1", 81, 5.5f},
        {"wave.zoom = 1", 900, 1.0f}, // still at the end
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.script);
        eval(s.script);
        EXPECT_EQ(adapter.firstPoint, s.firstPoint);
        EXPECT_FLOAT_EQ(adapter.samplesPerPoint, s.samplesPerPoint);
    }
}

TEST_F(WaveTest, AShortSourceStartsAtItsFirstValue)
{
    auto* source = addSource("src");
    source->channels = 1;
    // 30 values cannot fill 100 pixels, so there is nothing to scroll. The room left over is 30 -
    // 100 = -70, and it must not reach firstPoint, which is unsigned, as a huge number.
    source->data.assign(30, 0.5f);
    place();
    eval("wave.sampleSource = 'src'; wave.zoom = 1; wave.scroll = 1");
    EXPECT_EQ(wave->getAdapter().firstPoint, 0u);
    EXPECT_FLOAT_EQ(wave->getAdapter().getValue(0), 0.5f);
}

TEST_F(WaveTest, ActiveAreaIsDrawnOnlyWhenPartOfItIsInTheWindow)
{
    auto* source = addSource("src");
    source->channels = 1;
    source->data.assign(1000, 0.0f);
    place("wave.activeAreaColor = #00FF00\n");
    eval("wave.sampleSource = 'src'; wave.zoom = 1; wave.scroll = 0.5"); // samples 450..549 shown
    struct Case
    {
        const char* name;
        long long start;
        long long end;
        bool drawn;
    };
    const Case cases[] = {
        {"wholly left", 100, 200, false}, {"straddles the left edge", 400, 470, true},
        {"inside", 460, 500, true},       {"wholly right", 700, 800, false},
        {"empty", 500, 500, false},       {"negative script values", -5, -1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        eval("wave.activeAreaStart = " + std::to_string(c.start) +
             "; wave.activeAreaEnd = " + std::to_string(c.end));
        RecordingDrawContext recording;
        wave->drawOverlays(recording);
        const auto rects = recording.ofKind(RecordingDrawContext::Kind::rect);
        EXPECT_EQ(!rects.empty(), c.drawn);
        if (!rects.empty())
        {
            // An area reaching past the window is cut to the canvas: 400 lies 50 pixels left of
            // the first shown sample, yet the rectangle must not start before 0.
            EXPECT_GE(rects[0].rect.left, 0.0);
            EXPECT_LE(rects[0].rect.right, 100.0);
        }
    }
    // The largest unsigned 32-bit value has to come back from script as it is, not as -1. With
    // start and end equal the area is empty, so it is not visible.
    eval("wave.activeAreaStart = 4294967295; wave.activeAreaEnd = 4294967295");
    EXPECT_EQ(eval("wave.activeAreaStart"), "4294967295");
    EXPECT_FALSE(wave->activeAreaVisible);
}

TEST_F(WaveTest, PlayHeadRedrawsOnlyWhenItMovesAndOnlyInsideTheWindow)
{
    place("wave.playHeadColor = #0000FF\nwave.numWaveforms = 1\n");
    // Placing the item may have marked it dirty, so the flag is cleared before the redraw checks.
    wave->setDirty(false);
    // The play head already stands at 0, so writing the same position must not ask for a redraw.
    eval("wave.playHead = 0");
    EXPECT_FALSE(wave->isDirty());
    eval("wave.playHead = 30");
    EXPECT_TRUE(wave->isDirty());
    struct Case
    {
        int playHead;
        bool drawn;
    };
    // The item's own 100 values lie one to a pixel, which makes 99 the last position inside the
    // window and 100 the first outside it.
    for (const Case& c : {Case{30, true}, Case{99, true}, Case{100, false}, Case{-1, false}})
    {
        SCOPED_TRACE(c.playHead);
        eval("wave.playHead = " + std::to_string(c.playHead));
        RecordingDrawContext recording;
        wave->drawOverlays(recording);
        const auto lines = recording.ofKind(RecordingDrawContext::Kind::line);
        ASSERT_EQ(lines.size(), c.drawn ? 1u : 0u);
        if (c.drawn)
        {
            // The line runs through the middle of its pixel column, so position 30 is drawn at x =
            // 30.5.
            EXPECT_EQ(lines[0].from.x, c.playHead + 0.5);
        }
    }
}

namespace
{
/** Keeps the order of what is drawn: the caption's text and the lines (the play head among them). */
class OrderLog : public CDrawContext
{
public:
    double getScaleFactor() const override { return 1.0; }
    void drawLine(Point from, Point to) override
    {
        // Only vertical lines are kept, since the play head is one; the sloping and level lines of
        // the curves are left out.
        if (from.x == to.x) order.push_back("vertical line");
    }
    void drawRect(const Rect&, DrawStyle) override { order.push_back("rect"); }
    void drawPoint(Point, Colour) override {}
    void drawEllipse(const CRect&, DrawStyle) override {}
    void drawArc(const CRect&, double, double, DrawStyle) override {}
    void drawPolygon(const std::vector<CPoint>&, DrawStyle) override {}
    void drawGraphicsPath(const CGraphicsPath&, PathDrawMode) override {}
    void drawString(std::string_view text, const CRect&, CHoriTxtAlign, bool) override
    {
        order.push_back("caption " + std::string(text));
    }
    double getStringWidth(std::string_view) override { return 0.0; }
    void drawBitmap(CBitmap&, const CRect&, const CPoint&, float) override {}
    void clearRect(const CRect&, CColor) override {}

    std::vector<std::string> order;
};
} // namespace

TEST_F(WaveTest, TheCaptionIsDrawnUnderThePlayHead)
{
    addSource("src")->data.assign(400, 0.2f);
    place("wave.playHeadColor = #0000FF\nwave.waveformName.position = 0,0\n"
          "wave.waveformName.size = 100,12\nwave.waveformName.color = #FFFFFF\n"
          "wave.activeAreaColor = #00FF00\n");
    eval("wave.sampleSource = 'src'; wave.playHead = 30; wave.activeAreaStart = 10; wave.activeAreaEnd = 60");
    OrderLog log;
    wave->draw(&log);
    std::vector<std::string> overlays;
    for (const std::string& entry : log.order)
        if (entry == "rect" || entry.rfind("caption", 0) == 0 || entry == "vertical line")
            overlays.push_back(entry);
    // The drawing may hold other rectangles and vertical lines before the overlays, so just the
    // last three entries are compared.
    ASSERT_GE(overlays.size(), 3u);
    const std::vector<std::string> last(overlays.end() - 3, overlays.end());
    EXPECT_EQ(last, (std::vector<std::string>{"rect", "caption Shape", "vertical line"}));
}

TEST_F(WaveTest, ForceMonoReadsAStereoSourceAsOneRow)
{
    auto* source = addSource("src");
    source->data.assign(400, 0.2f);
    struct Case
    {
        const char* skin;
        int channels;
        std::uint64_t values;
        std::size_t curves;
    };
    // 400 interleaved values are 200 for each of two channels, and each channel draws a positive
    // and a negative curve, which makes 4. Read as mono, the same data is one row of 400 values
    // with 2 curves.
    const Case cases[] = {{"", 2, 200, 4}, {"wave.forceMonoDisplay = true\n", 1, 400, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skin);
        place(c.skin);
        eval("wave.sampleSource = 'src'");
        EXPECT_EQ(wave->getChannelView().getNumChannels(), c.channels);
        EXPECT_EQ(wave->getChannelView().size(), c.values);
        EXPECT_EQ(curves().size(), c.curves);
        EXPECT_EQ(wave->getWaveformName(), "Shape");
        // Takes the item off the root before place() adds another of the same name. The skin is
        // cleared as well, so that one case's lines do not reach the next.
        ui().removeView(wave, true);
        skin().clear();
    }
}

TEST_F(WaveTest, YRangeFollowsTheSourceRangeUnlessTheSkinSaysOtherwise)
{
    auto* source = addSource("src");
    source->channels = 1;
    struct Case
    {
        int range;
        const char* skin;
        float minY;
        float maxY;
    };
    // Range 0 runs from 0 to 1, range 1 from -1 to 0 and range 2 from -1 to 1. A limit in the skin
    // replaces its own end and leaves the other to the source.
    const Case cases[] = {
        {0, "", 0.0f, 1.0f},
        {1, "", -1.0f, 0.0f},
        {2, "", -1.0f, 1.0f},
        {0, "wave.minY = -0.5\n", -0.5f, 1.0f},
        {0, "wave.maxY = 2\n", 0.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.range) + " " + c.skin);
        // Set before the source is named below, so that the item finds this range when it picks
        // the source up.
        source->range = c.range;
        place(c.skin);
        eval("wave.sampleSource = 'src'");
        EXPECT_EQ(wave->getMinY(), c.minY);
        EXPECT_EQ(wave->getMaxY(), c.maxY);
        ui().removeView(wave, true);
        skin().clear();
    }
}

TEST_F(WaveTest, ScriptMouseXRunsFromZeroToOneAcrossTheCanvas)
{
    merge("wave.canvasSize.position = 10,0\nwave.canvasSize.size = 80,50\n");
    place();
    eval("var xs = []; wave.whenClick = function(x, y) { xs.push(x.toFixed(3)); return true; };");
    // The canvas covers the pixels 10 to 89, and x is (x - 10) / 79, so the last pixel gives
    // exactly 1. Positions outside the canvas are held to 0 or 1, and the click is still handled.
    for (double x : {0.0, 10.0, 89.0, 95.0, -20.0, 500.0})
    {
        CPoint where{x, 25.0};
        EXPECT_EQ(wave->onMouseDown(where, CButtonState(kLButton)), kMouseEventHandled);
    }
    EXPECT_EQ(eval("xs.join(',')"), "0.000,0.000,1.000,1.000,0.000,1.000");
}

TEST_F(WaveTest, ASourceModuleRemovedWhileShownIsLetGo)
{
    auto* source = addSource("src");
    ASSERT_NE(source, nullptr);
    source->data.assign(2000, 0.3f);
    place();
    eval("wave.sampleSource = 'src'");
    ASSERT_NE(wave->getWaveform(), nullptr);
    auto target = COffscreenContext::create(nullptr, 100, 50);
    // Draws once while the module is alive, so that whatever the item keeps from a drawing is in
    // place when the module goes.
    wave->draw(target.get());

    // This one event both removes the module from the instrument and makes the item drop its
    // provider, which would otherwise read freed memory in the draw and refresh below.
    engine.hub.deleteModule.fire("src");
    EXPECT_EQ(engine.instrument->findModule("src"), nullptr);
    EXPECT_EQ(wave->getWaveform(), nullptr);
    // Drawing, refreshing and the script members reach no part of the gone module.
    wave->draw(target.get());
    wave->refresh();
    EXPECT_EQ(eval("wave.numSamples + ' ' + wave.numWaveforms"), "0 0");

    // Another module under the uid is found again after a preset change.
    auto* again = addSource("src");
    ASSERT_NE(again, nullptr);
    engine.hub.presetLoadStarting.fire();
    EXPECT_EQ(wave->getWaveform(), nullptr);
    // The item has kept the name src although its module went, and looks it up again here; adding
    // a module under that uid is enough for it to be found.
    engine.hub.presetChanged.fire();
    EXPECT_NE(wave->getWaveform(), nullptr);
}

TEST_F(WaveTest, ASineOnTwoHundredByOneHundredMatchesItsGoldenImage)
{
    place("wave.size = 200,100\nwave.backgroundColor = #101820\nwave.horizontalAxisColor = #404040\n"
          "wave.curveColor = #40C0FF\nwave.fillColor = #204060\n"
          "wave.numWaveforms = 1\n");
    ASSERT_EQ(wave->getNumPoints(), 200);
    // Writing 0 first clears both peak rows of the starting parabola. Without it a positive sine
    // value would leave the old negative peak standing, and the other way round.
    eval("for (var i = 0; i < 200; i++) { var v = Math.sin(2 * Math.PI * i / 100) * 0.8;"
         " wave.setSample(0, i, 0); if (v != 0) wave.setSample(0, i, v); }");
    wave->invalidate();
    auto target = COffscreenContext::create(nullptr, 200, 100);
    target->beginDraw();
    wave->draw(target.get());
    target->endDraw();
    const CBitmap& image = *target->getBitmap();

    namespace fs = std::filesystem;
    const fs::path golden = TestSupport::goldenPath("ui/controls", "waveform-sine").replace_extension(".png");
    // With this variable set, the run writes the image in place of comparing it and reports the
    // test as skipped, so it cannot pass by matching its own output.
    if (std::getenv("PLUME_UPDATE_GOLDEN") != nullptr)
    {
        fs::create_directories(golden.parent_path());
        ASSERT_TRUE(image.saveAsPNG(golden.string()));
        GTEST_SKIP() << "golden image written to " << golden;
    }
    const auto expected = CBitmap::fromFile(golden.string());
    ASSERT_TRUE(expected) << "no golden image at " << golden;
    // The sizes are asserted before the loops read every pixel of both images.
    ASSERT_EQ(expected->getPixelWidth(), 200);
    ASSERT_EQ(expected->getPixelHeight(), 100);
    int far = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const CColor a = image.getPixel(x, y), b = expected->getPixel(x, y);
            // A pixel's distance is that of the channel that differs most. Up to 24 is let pass,
            // and fewer than 40 of the 20,000 pixels may lie further off, which leaves room for
            // small differences at edges.
            const int d = std::max({std::abs(a.red - b.red), std::abs(a.green - b.green),
                                    std::abs(a.blue - b.blue), std::abs(a.alpha - b.alpha)});
            if (d > 24) ++far;
        }
    EXPECT_LT(far, 40) << "pixels far from the golden image";
}

TEST_F(WaveTest, PersistenceLeavesACurveFromTwoRebuildsAgoAtAQuarter)
{
    place("wave.numWaveforms = 1\nwave.persistenceAmount = 0.5\nwave.drawPositiveAndNegativePeaks = false\n");
    // Writes 0 before the value, so that nothing of an earlier fill stays in the other peak row.
    auto fillWith = [&](const char* v)
    {
        eval(std::string("for (var i = 0; i < 100; i++) { wave.setSample(0, i, 0); wave.setSample(0, i, ") +
             v + "); }");
    };
    auto rebuild = [&]
    {
        // Marks the cached image as out of date, so the draw builds a new one over the faded old
        // one. Each call therefore counts as exactly one step of fading.
        wave->invalidate();
        wave->draw(nullptr);
        return wave->getCachedImage();
    };
    fillWith("1");
    CBitmap* first = rebuild();
    ASSERT_NE(first, nullptr);
    int row = -1, alpha = 0;
    // Finds the first curve's row at column 50 by its strongest alpha. This has to be read before
    // the next rebuild fades it.
    for (int y = 0; y < 50; ++y)
        if (first->getPixel(50, y).alpha > alpha)
        {
            alpha = first->getPixel(50, y).alpha;
            row = y;
        }
    ASSERT_GE(row, 0);
    // The next two curves run at 0 and -1, away from the row found for 1, so what is left there
    // comes from the first curve alone.
    fillWith("0");
    rebuild();
    fillWith("-1");
    CBitmap* third = rebuild();
    // Each rebuild keeps half of the image before it, so two leave 0.5 * 0.5 = a quarter: an alpha
    // of 200 would end near 50. The tolerance of 4 allows for rounding.
    EXPECT_NEAR(third->getPixel(50, row).alpha, alpha / 4.0, 4.0);
}
