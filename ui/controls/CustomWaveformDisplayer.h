#pragma once

#include "framework/ISampleDataProviderInterface.h"
#include "framework/SampleChannelProvider.h"
#include "framework/SampleDisplayAdapter.h"
#include "ui/controls/CurveDisplayers.h"
#include "ui/controls/ReruItems.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Reru
{
/** Data a script writes into a waveform display: N positive and N negative values read through a
    ring offset, the negative ones in peak mode 1. Starts as the parabola i^2 / N^2 (and its
    negative). One channel. */
class OwnWaveform : public Vuvazi::SampleProvider
{
public:
    explicit OwnWaveform(int points);

    std::uint64_t size() override { return positive.size(); }
    /** 0 outside 0 .. N - 1. */
    float getValue(std::uint64_t index) override;
    /** 0 clears both values at index, a positive value writes the positive row, any other the
        negative one; an index outside 0 .. N - 1 writes nothing. */
    void setValue(int channel, int index, float value) override;
    /** Moves the ring on by one; answers the offset it had. */
    int shift() override;

private:
    std::vector<float> positive;
    std::vector<float> negative;
    std::size_t offset = 0;
};

using WaveformDisplayerBase = Vuvazi::DeformableVisualizer<
    Vuvazi::CurveDisplayerWithActiveArea<Vuvazi::SampleDisplayer<Vuvazi::CustomClassName>>>;

/** "Waveform": draws a waveform of its source (itself, "Instrument" or a module uid) with zoom,
    scroll, an active area in source samples, a play head and a caption. Lets go of the source's
    waveform when a preset load starts or the source module leaves, and asks again after a
    preset change. Message thread only. */
class CustomWaveformDisplayer : public CustomReruItemWithStateWatch<WaveformDisplayerBase>,
                                public Vuvazi::ISampleDataProviderInterface
{
public:
    using Widget = Vuvazi::SampleDisplayer<Vuvazi::CustomClassName>;

    explicit CustomWaveformDisplayer(std::string name);
    ~CustomWaveformDisplayer() override;
    PLUME_GUI_CLASS(CustomWaveformDisplayer, Widget)

    void init(const picojson::value& description, const std::string& name, const std::string& className,
              Vuvazi::CustomPluginUI* owner) override;
    /** Follows the hub's preset loads and module removals and finds sources through it (init
        does it with the owner's hub). */
    void follow(PluginEvents& hub);

    void presetChanged() override { reloadSource(); }
    void presetLoadStarting() override { dropWaveform(); }

    bool notifyAttached(Platform::CView* parent) override;
    bool notifyRemoved(Platform::CView* parent) override;
    void refresh() override;
    /** The refresh when the source's waveform changed since it was last drawn (a sampler's new
        kit), then the script's "whenIdle". A display following the pads wants idle from init. */
    void notifyIdle() override;

    // Variant and records of the item.
    using Vuvazi::CustomPanelItem::getVariant;
    const char* getVariant() const override
    {
        return const_cast<CustomWaveformDisplayer*>(this)->WaveformDisplayerBase::getVariant();
    }
    const char* getOwnVariant() override { return this->Vuvazi::AbstractVectorBox::getVariant(); }
    const BoxProperties* getBoxProperties(const char* variant) override;
    const TextProperties* getTextProperties(const char* variant) override;
    const Vuvazi::CurveDisplayerProperties& getCurveProperties(const char* variant) override;

    // Drawing.
    bool drawsBothPeaks() override;
    float getSample(float x) override;
    void beginRead() override;
    void endRead() override;
    void draw(Platform::CDrawContext* context) override;
    /** Active area and play head over the curves (draw puts the caption between them). */
    void drawOverlays(Platform::DrawContext& context);
    void drawActiveArea(Platform::DrawContext& context);
    void drawPlayHead(Platform::DrawContext& context);

    // Mouse: every event goes to the scripts, in curve values.
    bool handleMouseDown(const Platform::CPoint& where, const Platform::CButtonState& buttons) override;
    bool handleMouseMoved(const Platform::CPoint& where, const Platform::CButtonState& buttons) override;
    bool handleMouseUp(const Platform::CPoint& where, const Platform::CButtonState& buttons) override;

    // The item as its own source.
    int getNumWaveforms() override;
    std::unique_ptr<Vuvazi::SampleProvider> getWaveformProvider(int index, int numPoints,
                                                                int numPeriods) override;
    std::string getWaveformName(int index) override { return {}; }

    /** The host struck a pad: with the skin's "followsStruckPad" the current waveform becomes
        its note, as a source offering waveforms by note (the sampler) wants; the source is asked
        again only when the note changes. (A script shows a clicked pad's the same way, through
        "currentWaveform".) */
    void showStruckPad(int note);

    /** The source now: the item itself, the instrument or a module; none when it offers no
        waveforms. */
    Vuvazi::ISampleDataProviderInterface* findSource();
    /** Lets go of the waveform, asks the source again, refits and redraws. */
    void reloadSource();
    /** Lets go of the waveform and redraws flat. */
    void dropWaveform();
    void recomputeActiveArea();

    Vuvazi::SampleProvider* getWaveform() const { return waveform.get(); }
    Vuvazi::SampleDisplayAdapter& getAdapter() { return adapter; }
    Vuvazi::SampleChannelProvider& getChannelView() { return channelView; }
    const std::string& getWaveformName() const { return waveformName; }

    // Script members.
    float scriptGetScroll() { return scroll; }
    void scriptSetScroll(float value);
    float scriptGetZoom() { return zoom; }
    void scriptSetZoom(float value);
    float scriptGetScalingFactor() { return getScalingFactor(); }
    void scriptSetScalingFactor(float value);
    std::string scriptGetSampleSource() { return sampleSource; }
    void scriptSetSampleSource(std::string value);
    std::int32_t scriptGetCurrentWaveform() { return currentWaveform; }
    void scriptSetCurrentWaveform(std::int32_t value);
    std::int32_t scriptNumWaveforms();
    std::string scriptGetWaveformName(std::int32_t index);
    void scriptSetSample(std::int32_t channel, std::int32_t index, float value);
    double scriptGetSample(std::int32_t channel, std::int32_t index);
    std::int32_t scriptShiftSamples();
    std::uint32_t scriptGetActiveAreaStart() { return static_cast<std::uint32_t>(activeStart); }
    void scriptSetActiveAreaStart(std::uint32_t value);
    std::uint32_t scriptGetActiveAreaEnd() { return static_cast<std::uint32_t>(activeEnd); }
    void scriptSetActiveAreaEnd(std::uint32_t value);
    std::int32_t scriptNumSamples();
    std::int32_t scriptCanvasWidth() { return static_cast<std::int32_t>(canvas.getWidth()); }
    std::int32_t scriptCanvasHeight() { return static_cast<std::int32_t>(canvas.getHeight()); }
    std::int32_t scriptCanvasX() { return static_cast<std::int32_t>(canvas.left); }
    std::int32_t scriptCanvasY() { return static_cast<std::int32_t>(canvas.top); }
    std::int32_t scriptToY(float value) { return static_cast<std::int32_t>(valueToY(value)); }
    float scriptFromY(std::int32_t y, bool clamp) { return static_cast<float>(yToValue(y, clamp)); }
    std::int32_t scriptGetCurrentDeformer();
    void scriptSetCurrentDeformer(std::int32_t index);
    std::int32_t scriptNumDeformers();
    std::string scriptGetDeformerName(std::int32_t index);
    void scriptDeformStart(float x, float y);
    void scriptDeformMove(float x, float y);
    void scriptDeformEnd(float x, float y);
    std::int32_t scriptGetPlayHead() { return playHead; }
    void scriptSetPlayHead(std::int32_t value);

    // Item keys read at init.
    Platform::CFontDesc captionFont;
    Platform::CRect captionRect;
    Platform::CColor captionColour = Vuvazi::ICurveDisplayer::transparent;
    Platform::CHoriTxtAlign captionAlign = Platform::kLeftText;
    Platform::CColor playHeadColour = Vuvazi::ICurveDisplayer::transparent;
    bool forceMono = false;
    bool editLoopPoints = true;
    bool bothPeaks = true;
    bool followsStruckPad = false;

private:
    /** Lets go of the waveform when the source module leaves, and asks again when it finishes
        loading. */
    void hearSource(PluginEvents& events);
    /** Canvas, point count and samples per point from the skin and the source size. */
    void fitToCanvas();
    void setFirstPoint(double exact);

    std::unique_ptr<Vuvazi::SampleProvider> waveform;
    Vuvazi::SampleChannelProvider channelView;
    Vuvazi::SampleDisplayAdapter adapter;
    PluginEvents* hub = nullptr;
    Vuvazi::ISampleDataProviderInterface* drawingSource = nullptr;
    bool drawing = false;
    TextProperties textLook;

    std::string sampleSource;
    int currentWaveform = 0;
    std::string waveformName;
    float scroll = 0.0f;
    float zoom = 0.0f;
    /** The first point before it is truncated: zoom keeps the relative scroll exactly. */
    double exactFirstPoint = 0.0;
    std::uint64_t activeStart = 0;
    std::uint64_t activeEnd = 0;
    int playHead = 0;
};
} // namespace Reru
