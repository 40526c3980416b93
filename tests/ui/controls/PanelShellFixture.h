#pragma once

#include "content/VuMetersUpdater.h"
#include "engine/modules/ReruEffect.h"
#include "framework/modules/VuMeter.h"
#include "framework/modules/VuMeterProviderInterface.h"
#include "platform/gui/CBitmap.h"
#include "platform/gui/CDrawContext.h"
#include "platform/script/Dukglue.h"
#include "tests/engine/EngineFixture.h"
#include "tests/framework/VstPluginFixture.h"
#include "tests/ui/editor/EditorFixture.h"
#include "ui/controls/ScriptItemClasses.h"
#include "ui/editor/ScriptPanelClasses.h"

#include <duktape.h>

#include <memory>
#include <string>
#include <vector>

namespace PanelTesting
{
using namespace Platform;

/** An effect with its own level meter, as a module offering displays one does. */
class MeterModule : public EngineTest::TestEffect, public Vuvazi::VuMeterProviderInterface
{
public:
    using EngineTest::TestModule<Reru::ReruEffect>::TestModule;
    Vuvazi::VuMeterProvider* getVuMeterProvider() override { return &provider; }
    Vuvazi::VuMeterProvider provider{2};
};

inline constexpr Reru::ReruPluginInfo meterInfo{"@MeterFx", "Meter", "", EngineTest::bothLevels, 0, 1.0f};

inline Reru::ReruEffect* makeMeterModule(Reru::ReruInstrument* owner, const std::string& uid)
{
    return new MeterModule(owner, uid, meterInfo, 6);
}

/** Writes every control edit into the plug-in's parameter, as the front-end editor does, and
    keeps the gestures. */
struct ParameterWriter : EditorTesting::ListenerLog
{
    void valueChanged(CControl* control) override
    {
        ListenerLog::valueChanged(control);
        if (plugin && control->getTag() >= 0) plugin->setParameter(control->getTag(), control->getValue());
    }
    Vuvazi::VstPlugin* plugin = nullptr;
};

/** One block of level on every channel of provider (measured only while a display listens). */
inline void feed(Vuvazi::VuMeterProvider& provider, float level)
{
    std::vector<float> samples(32, level);
    std::vector<const float*> channels(static_cast<std::size_t>(provider.getNumChannels()), samples.data());
    provider.process(channels.data(), 0, 32);
}

/** Keeps the bitmaps drawn (where, from which offset, how opaque) and the outlines stroked. */
class DrawLog : public CDrawContext
{
public:
    struct Bitmap
    {
        CBitmap* bitmap;
        CRect rect;
        CPoint offset;
        float alpha;
    };
    double getScaleFactor() const override { return 1.0; }
    void drawLine(Point, Point) override {}
    void drawRect(const Rect& rect, DrawStyle style) override
    {
        if (style == DrawStyle::stroked) outlines.push_back({rect, state.frameColour});
    }
    void drawPoint(Point, Colour) override {}
    void drawEllipse(const CRect&, DrawStyle) override {}
    void drawArc(const CRect&, double, double, DrawStyle) override {}
    void drawPolygon(const std::vector<CPoint>&, DrawStyle) override {}
    void drawGraphicsPath(const CGraphicsPath&, PathDrawMode) override {}
    void drawString(std::string_view, const CRect&, CHoriTxtAlign, bool) override {}
    double getStringWidth(std::string_view text) override { return 0.0; }
    void drawBitmap(CBitmap& bitmap, const CRect& rect, const CPoint& offset, float alpha) override
    {
        bitmaps.push_back({&bitmap, rect, offset, alpha});
    }
    void clearRect(const CRect&, CColor) override {}

    std::vector<Bitmap> bitmaps;
    std::vector<std::pair<CRect, CColor>> outlines;
};

/** Registers a filmstrip of width x height under name; each row's red is its y. */
inline void registerStrip(const std::string& name, int width, int height)
{
    CBitmap strip(width, height);
    for (int y = 0; y < strip.getPixelHeight(); ++y)
        for (int x = 0; x < strip.getPixelWidth(); ++x)
            strip.setPixel(x, y, {static_cast<std::uint8_t>(y), 0, 0, 255});
    const auto bytes = strip.encodePNG();
    ASSERT_TRUE(Vuvazi::GuiProperties::get().registerBitmap(name, bytes.data(), bytes.size()));
}

/** A plug-in shell whose hub is an engine's (with a primary instrument answering module
    look-ups), a script heap with every panel class, and a root editing the shell on a headless
    frame. The hub outlives the shell, which outlives the root. */
struct PanelShell : EditorTesting::SkinStore
{
    PanelShell() : frame(new CFrame(CRect{0, 0, 480, 380}), true)
    {
        ::getEffectFactory().getRegistry().registerCreator("@MeterFx", &makeMeterModule, &meterInfo);
        description = std::make_unique<Vuvazi::JsonPluginDescription>(VstPluginTesting::describe());
        description->setContentFolder(folder.path().string());
        parameters = VstPluginTesting::makeParameters();
        // The shell owns its hub; the instrument on that hub answers the module look-ups.
        auto* events = new TestSupport::TestHub;
        shell = std::make_unique<VstPluginTesting::TestShell>(host.callback(), events, description.get(),
                                                              parameters.get(), &testEngine, clock.source());
        testEngine.start(); // its parameter values exist from its start
        EngineTest::registerTestModules();
        project = std::make_unique<Reru::ReruProject>(events, &projectDescription);
        instrument = std::make_unique<EngineTest::Instrument>(project.get(), "instrument");
        instrument->start();
        instrument->makePrimary(true);
        writer.plugin = shell.get();
        ctx = duk_create_heap_default();
        frame->open();
        Vuvazi::registerScriptPanelClasses(ctx);
        Reru::registerScriptItemClasses(ctx);
        root = new Vuvazi::CustomPluginUI(&writer, shell.get(), nullptr);
        root->setScriptContext(ctx);
        dukglue::registerGlobal(ctx, root, "window");
        frame->addView(root);
        root->setViewSize({0, 0, 480, 380});
    }

    ~PanelShell() override
    {
        frame->removeAll(true);
        frame->close();
        frame = {};
        duk_destroy_heap(ctx);
        instrument.reset();
        project.reset();
        shell.reset();
    }

    std::string eval(const std::string& code) { return EditorTesting::evaluate(ctx, code); }
    Vuvazi::CustomPluginUI& ui() { return *root; }
    Reru::PluginEvents& hub() { return static_cast<Reru::PluginEvents&>(*shell->getLocalEvents()); }

    MeterModule* addMeterModule(const std::string& uid)
    {
        return dynamic_cast<MeterModule*>(instrument->addEffect("@MeterFx", uid));
    }

    TestSupport::TempFolder folder;
    TestSupport::ScriptedHost host;
    TestSupport::ManualClock clock;
    VstPluginTesting::TestEngine testEngine;
    std::unique_ptr<Vuvazi::JsonPluginDescription> description;
    std::unique_ptr<Vuvazi::JsonParametersDescription> parameters;
    std::unique_ptr<VstPluginTesting::TestShell> shell;
    Vuvazi::JsonPluginDescription projectDescription{"{}"};
    std::unique_ptr<Reru::ReruProject> project;
    std::unique_ptr<EngineTest::Instrument> instrument;
    ParameterWriter writer;
    duk_context* ctx = nullptr;
    SharedPointer<CFrame> frame;
    Vuvazi::CustomPluginUI* root = nullptr;
};
} // namespace PanelTesting
