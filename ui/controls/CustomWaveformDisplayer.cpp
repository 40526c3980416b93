/*
 * Shows the waveform of a source chosen by name and maps its values onto the canvas points. Values
 * travel from the held waveform through channelView and adapter to the widget that draws them, and
 * those two stay linked while the waveform behind them is swapped. findSource() resolves the name
 * on every call, and reloadSource() takes a waveform from the result and fits it to the canvas.
 * Scroll and zoom change only the adapter's first point and samples per point, so whatever changes
 * these also has to call recomputeActiveArea(). Hub notices, attaching, removal and script setters
 * all lead to a reload or a drop. OwnWaveform holds the values when the item is its own source.
 */
#include "ui/controls/CustomWaveformDisplayer.h"

#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ReruPlugin.h"
#include "ui/editor/CustomPluginUI.h"
#include "ui/editor/ItemSkinRecords.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Reru
{
namespace
{
// Converting a double of this size or more to a 64-bit unsigned integer is undefined, so
// setFirstPoint() stays below it.
constexpr double beyondAnyIndex = 18446744073709551616.0; // 2^64

bool isNone(const Platform::CColor& colour)
{
    return Vuvazi::ICurveDisplayer::isTransparent(colour);
}
} // namespace

// ---- Own data

OwnWaveform::OwnWaveform(int points)
{
    // A count of zero or less gives empty rows; the loop below then never runs, so the zero square
    // is never divided by.
    const std::size_t n = points > 0 ? static_cast<std::size_t>(points) : 0;
    positive.resize(n);
    negative.resize(n);
    const double square = static_cast<double>(n) * static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        // Computed in floating point so that i * i cannot overflow. With 4 points the row is 0,
        // 0.0625, 0.25, 0.5625: it never reaches 1.
        const float v = static_cast<float>(static_cast<double>(i) * static_cast<double>(i) / square);
        positive[i] = v;
        negative[i] = -v;
    }
}

float OwnWaveform::getValue(std::uint64_t index)
{
    const std::size_t n = positive.size();
    // Compared in 64 bits before the index is narrowed to size_t, so a huge index cannot wrap into
    // range.
    if (index >= n) return 0.0f;
    std::size_t at = static_cast<std::size_t>(index) + offset;
    // Index and offset are both below n, so one subtraction is enough. With n = 4 and offset 3,
    // index 2 gives 5 and reads slot 1.
    if (at >= n) at -= n;
    return peakMode == negativePeaks ? negative[at] : positive[at];
}

// The index names a slot of the row itself, without the ring offset that getValue() adds, so after
// a shift a value is read back at another index than it was written to.
void OwnWaveform::setValue(int, int index, float value)
{
    if (index < 0 || static_cast<std::size_t>(index) >= positive.size()) return;
    const auto i = static_cast<std::size_t>(index);
    if (value == 0.0f)
    {
        // Zero has no sign to pick a row by, so it clears both; any other value leaves the
        // opposite row as it was.
        positive[i] = 0.0f;
        negative[i] = 0.0f;
    }
    else if (value > 0.0f)
        positive[i] = value;
    else
        negative[i] = value;
}

// The slot answered is the one now read last. With 4 values and offset 0 it answers 0, and a value
// then written to slot 0 is read at index 3, which makes a scrolling trace.
int OwnWaveform::shift()
{
    const std::size_t before = offset;
    // Also brings the offset back to 0 when the rows are empty, so it stays below the size
    // whenever there is one.
    if (++offset >= positive.size()) offset = 0;
    return static_cast<int>(before);
}

// ---- The item

CustomWaveformDisplayer::CustomWaveformDisplayer(std::string name)
    : CustomReruItemWithStateWatch<WaveformDisplayerBase>(std::move(name))
{
    // Both links point at members of this object and are made once; later only channelView.source
    // changes with the waveform.
    adapter.source = &channelView;
    Widget::provider = &adapter;
    captionFont = Vuvazi::SkinValues::defaultFont();
}

CustomWaveformDisplayer::~CustomWaveformDisplayer()
{
    // The view holds a plain pointer to the waveform, so it is cleared before the waveform is
    // destroyed. dropWaveform() and reloadSource() keep the same order.
    channelView.source = nullptr;
    waveform.reset();
}

void CustomWaveformDisplayer::init(const picojson::value& description, const std::string& name,
                                   const std::string& className, Vuvazi::CustomPluginUI* owner)
{
    CustomReruItemWithStateWatch<WaveformDisplayerBase>::init(description, name, className, owner);
    if (PluginEvents* events = pluginEventsOf(owner))
    {
        // Kept as a plain pointer that findSource() uses later, so the hub has to stay alive as
        // long as sources are looked up.
        hub = events;
        hearSource(*events);
    }

    const Platform::CRect frame = getOwnRect(getViewSize());
    setViewSize(frame);
    setMouseableArea(frame);
    setHoverEnabled(getBoolProperty("hasHover", true));
    // Without a "canvasSize" the canvas covers the whole item.
    setCanvas(getRectProperty("canvasSize", {0.0, 0.0, frame.getWidth(), frame.getHeight()}),
              getPointProperty("offset", {}));
    activeAreaColour = getColorProperty("activeAreaColor", Vuvazi::SkinValues::noColour);
    setDirty(true);
    captionFont = getFontProperty("waveformName.font", Vuvazi::SkinValues::defaultFont());
    captionRect = getRectProperty("waveformName", {});
    // The skin gives the caption relative to the item. With the item at left 100, a caption at 10
    // is drawn at 110.
    captionRect.offset(frame.left, frame.top);
    playHeadColour = getColorProperty("playHeadColor", Vuvazi::SkinValues::noColour);
    captionColour = getColorProperty("waveformName.color", Vuvazi::SkinValues::noColour);
    captionAlign = getAlignProperty("waveformName.align", Platform::kLeftText);
    forceMono = getBoolProperty("forceMonoDisplay", false);
    editLoopPoints = getBoolProperty("editLoopPoints", true);
    bothPeaks = getBoolProperty("drawPositiveAndNegativePeaks", true);
    followsStruckPad = getBoolProperty("followsStruckPad", false);
    if (followsStruckPad) setWantsIdle(true);
    setPersistenceAmount(0.0f);
    setPersistenceAmount(getFloatProperty("persistenceAmount", 0.0f));
}

void CustomWaveformDisplayer::follow(PluginEvents& events)
{
    hub = &events;
    watch(events);
    hearSource(events);
}

void CustomWaveformDisplayer::hearSource(PluginEvents& events)
{
    events.moduleRemoved.connectScoped(*this,
                                       [this](const std::string& uid)
                                       {
                                           // An item that is its own source has an empty
                                           // sampleSource, so an empty uid must not count as a
                                           // match.
                                           if (!uid.empty() && uid == sampleSource) dropWaveform();
                                       });
    // A sampler whose samples load in the background has none to show when the display first
    // asks: it asks again once they are in.
    events.loadingFinished.connectScoped(*this,
                                         [this](const std::string& uid)
                                         {
                                             if (!uid.empty() && uid == sampleSource) reloadSource();
                                         });
}

bool CustomWaveformDisplayer::notifyAttached(Platform::CView* parent)
{
    const bool done = WaveformDisplayerBase::notifyAttached(parent);
    // Has to come before reloadSource(), which divides by the adapter's point count. It works out
    // the samples per point as well, because the reload may be skipped.
    fitToCanvas();
    // An own waveform already held is kept: asking again would replace the values a script wrote
    // with a fresh parabola.
    if (!(waveform && sampleSource.empty())) reloadSource();
    return done;
}

bool CustomWaveformDisplayer::notifyRemoved(Platform::CView* parent)
{
    const bool done = WaveformDisplayerBase::notifyRemoved(parent);
    // reloadSource() lets go of the waveform first and asks for a new one only while the item is
    // attached.
    reloadSource();
    return done;
}

void CustomWaveformDisplayer::fitToCanvas()
{
    const Platform::CRect frame = getViewSize();
    setCanvas(getRectProperty("canvasSize", {0.0, 0.0, frame.getWidth(), frame.getHeight()}),
              getPointProperty("offset", {}));
    const std::int32_t points = getNumPoints();
    // A negative count becomes 0 before the conversion to unsigned, which would otherwise make it
    // enormous.
    adapter.numPoints = points > 0 ? static_cast<std::uint64_t>(points) : 0;
    adapter.firstPoint = 0;
    exactFirstPoint = 0.0;
    const std::uint64_t values = channelView.size();
    // 44100 values on 441 points give 100 samples per point. With no values or no points the ratio
    // is 1, so later divisions by it stay defined.
    adapter.samplesPerPoint = (values == 0 || adapter.numPoints == 0)
                                  ? 1.0f
                                  : static_cast<float>(static_cast<double>(values) / adapter.numPoints);
}

void CustomWaveformDisplayer::refresh()
{
    if (waveform)
        if (Vuvazi::ISampleDataProviderInterface* source = findSource())
        {
            // The answer of setVersion() is ignored here because a refresh redraws in either case;
            // notifyIdle() redraws only when it reports a change.
            waveform->setVersion(source->getDataVersion());
            invalidate();
        }
    Vuvazi::CustomPanelItem::refresh();
}

void CustomWaveformDisplayer::notifyIdle()
{
    // The item's own data is not polled, only that of the instrument or a module.
    if (waveform && !sampleSource.empty())
        if (Vuvazi::ISampleDataProviderInterface* source = findSource();
            source && waveform->setVersion(source->getDataVersion()))
        {
            // The name may have changed with the data (another kit's sample).
            waveformName = source->getWaveformName(currentWaveform);
            invalidate();
        }
    Vuvazi::CustomPanelItem::notifyIdle();
}

// ---- Source

Vuvazi::ISampleDataProviderInterface* CustomWaveformDisplayer::findSource()
{
    // Resolved anew on each call; apart from drawingSource during a read no source pointer is
    // kept, so a module that has left is not reached through an old one.
    if (sampleSource.empty()) return this;
    if (!hub) return nullptr;
    ReruInstrument* instrument = nullptr;
    // A listener fills in the instrument through the reference; it stays null when none answers.
    hub->primaryInstrumentRequested.fire(instrument);
    if (!instrument) return nullptr;
    if (sampleSource == "Instrument") return dynamic_cast<Vuvazi::ISampleDataProviderInterface*>(instrument);
    auto* module = dynamic_cast<ReruPlugin*>(instrument->findModule(sampleSource));
    // Casting a null pointer gives null, so an unknown uid and a module that offers no waveforms
    // end the same way.
    return dynamic_cast<Vuvazi::ISampleDataProviderInterface*>(module);
}

// The source name, the waveform index and the mapping stay as they are, so a later reloadSource()
// asks for the same waveform.
void CustomWaveformDisplayer::dropWaveform()
{
    channelView.source = nullptr;
    waveform.reset();
    invalidate();
}

void CustomWaveformDisplayer::reloadSource()
{
    channelView.source = nullptr;
    waveform.reset();
    // Off its panel the item holds no waveform: setting the source or index then only stores it,
    // and notifyAttached() resolves it.
    if (!isAttached()) return;

    Vuvazi::ISampleDataProviderInterface* source = findSource();
    // A source may offer fewer waveforms than the one before, so the index is checked against it
    // each time. An index out of range leaves the display without a waveform.
    if (source && currentWaveform >= 0 && currentWaveform < source->getNumWaveforms())
    {
        waveform = source->getWaveformProvider(currentWaveform, getNumPoints(), 1);
        waveformName = source->getWaveformName(currentWaveform);
    }
    channelView.source = waveform.get();
    // With forceMono the view offers a single channel whatever the waveform has.
    channelView.channelCount = (!waveform || forceMono) ? 1 : waveform->getNumChannels();
    // The channel chosen for the previous waveform may not exist in this one.
    if (channelView.channel >= channelView.channelCount) channelView.channel = 0;
    adapter.firstPoint = 0;
    exactFirstPoint = 0.0;
    const std::uint64_t values = channelView.size();
    const double perPoint =
        adapter.numPoints == 0 ? 0.0 : static_cast<double>(values) / static_cast<double>(adapter.numPoints);
    // The new waveform is shown whole from its first value, spread over all canvas points.
    adapter.samplesPerPoint = perPoint == 0.0 ? 1.0f : static_cast<float>(perPoint);

    const int range = waveform ? waveform->getValueRange() : 2;
    // Range 0 defaults to 0 .. 1, range 1 to -1 .. 0 and any other to -1 .. 1; the skin's "minY"
    // and "maxY" take precedence.
    minY = getFloatProperty("minY", range == 0 ? 0.0f : -1.0f);
    maxY = getFloatProperty("maxY", range == 1 ? 0.0f : 1.0f);

    recomputeActiveArea();
    invalidate();
}

// ---- Zoom, scroll, active area

void CustomWaveformDisplayer::setFirstPoint(double exact)
{
    // Never before the first value: a source shorter than the canvas, or a script value outside
    // 0..1, would otherwise ask for a negative point.
    if (!(exact > 0.0)) exact = 0.0;
    // Infinity ends up here and becomes the largest double below 2^64. NaN does not, as the
    // negated test above has already turned it into 0.
    if (exact >= beyondAnyIndex) exact = std::nextafter(beyondAnyIndex, 0.0);
    exactFirstPoint = exact;
    adapter.firstPoint = static_cast<std::uint64_t>(exact);
}

void CustomWaveformDisplayer::scriptSetScroll(float value)
{
    scroll = value;
    const double s = static_cast<double>(channelView.size());
    const double n = static_cast<double>(adapter.numPoints);
    const double r = adapter.samplesPerPoint;
    // s / r is the length of the waveform in points at this zoom, and what exceeds the canvas can
    // be scrolled. With 44100 values, 10 samples per point and 441 points, 3969 points are hidden,
    // so 0.5 gives 1984.5 and the first point is 1984.
    setFirstPoint((s / r - n) * value);
    recomputeActiveArea();
    invalidate();
}

void CustomWaveformDisplayer::scriptSetZoom(float value)
{
    zoom = value;
    const double s = static_cast<double>(channelView.size());
    const double n = static_cast<double>(adapter.numPoints);
    const double divisor = s / adapter.samplesPerPoint - n;
    // The relative scroll under the old zoom, taken before samplesPerPoint changes. A zero divisor
    // means the waveform just fills the canvas and there is nothing to scroll.
    double p = divisor == 0.0 ? 0.0 : exactFirstPoint / divisor;
    const double widest = n == 0.0 ? 0.0 : s / n;
    // Runs linearly from the whole waveform at 0 to one sample per point at 1. With 100 samples
    // per point at the widest, 0.5 gives 50.5.
    double r = (1.0 - value) * widest + value;
    // Without any values a zoom of 0 would give 0 samples per point, which the code divides by.
    if (r == 0.0 || !std::isfinite(r)) r = 1.0;
    p = std::min(p, 1.0);
    adapter.samplesPerPoint = static_cast<float>(r);
    // Applies the same relative scroll to the new length. With 44100 values, 441 points, 50.5
    // samples per point and p = 0.5 the first point is about 216.
    setFirstPoint(p * (s / adapter.samplesPerPoint - n));
    recomputeActiveArea();
    invalidate();
}

// Turns the area's source samples into fractions of the canvas width. With 100 samples per point,
// 441 points and no scroll, samples 4410 to 8820 become points 44 to 88.
void CustomWaveformDisplayer::recomputeActiveArea()
{
    const double n = static_cast<double>(adapter.numPoints);
    const double r = adapter.samplesPerPoint;
    const double o = static_cast<double>(adapter.firstPoint);
    // In 64-bit floating point: positions from 2^31 on stay where they are, outside the view.
    const double a = std::trunc(static_cast<double>(activeStart) / r - o);
    const double b = std::trunc(static_cast<double>(activeEnd) / r - o);
    // Hidden only when both ends lie past the same edge. At 10 samples per point and first point
    // 500, samples 4410 to 8820 give -59 and 382, so the area is still shown.
    activeAreaVisible = (a < n || b < n) && !(a < 0.0 && b < 0.0);
    if (n > 0.0)
    {
        activeAreaStart = static_cast<float>(a / n);
        // One is added so that the area includes the end point's own column: 88 of 441 points ends
        // at 89 / 441.
        activeAreaEnd = static_cast<float>((b + 1.0) / n);
    }
    else
    {
        activeAreaStart = 0.0f;
        activeAreaEnd = 1.0f;
    }
    setDirty(true);
}

void CustomWaveformDisplayer::scriptSetActiveAreaStart(std::uint32_t value)
{
    activeStart = value;
    recomputeActiveArea();
}

void CustomWaveformDisplayer::scriptSetActiveAreaEnd(std::uint32_t value)
{
    activeEnd = value;
    recomputeActiveArea();
}

// ---- Records

const CustomWaveformDisplayer::BoxProperties* CustomWaveformDisplayer::getBoxProperties(const char* variant)
{
    // A variant a script set that is none of the four gets the default record.
    return &Vuvazi::getCustomBoxProperties(getName(), variant);
}

const CustomWaveformDisplayer::TextProperties* CustomWaveformDisplayer::getTextProperties(const char*)
{
    const Vuvazi::CustomTextProperties& look =
        Vuvazi::getCustomTextProperties(getName(), Vuvazi::VARIANT_NONE);
    // The caller gets a pointer, so the values live in a member, which the next call fills again.
    textLook.align = look.align;
    textLook.textPosition = look.textPosition;
    textLook.horizontalPadding = look.horizontalPadding;
    return &textLook;
}

const Vuvazi::CurveDisplayerProperties& CustomWaveformDisplayer::getCurveProperties(const char* variant)
{
    return Vuvazi::getItemCurveDisplayerProperties(getName(), variant);
}

// ---- Drawing

bool CustomWaveformDisplayer::drawsBothPeaks()
{
    // Only a value range of 2, the one drawn from -1 to 1 by default, has both signs to show.
    return bothPeaks && waveform && waveform->getValueRange() == 2;
}

void CustomWaveformDisplayer::beginRead()
{
    // Looked up once for the whole read; otherwise each getSample() would go through the hub
    // again.
    drawingSource = findSource();
    // A flag of its own, because a null drawingSource during a read means that there is no source,
    // not that one has yet to be looked up.
    drawing = true;
    Widget::beginRead();
}

void CustomWaveformDisplayer::endRead()
{
    Widget::endRead();
    drawing = false;
    drawingSource = nullptr;
}

float CustomWaveformDisplayer::getSample(float x)
{
    Vuvazi::ISampleDataProviderInterface* source = drawing ? drawingSource : findSource();
    if (source && source->hasSampleFunction())
        return source->getSampleThroughFunction([this](float at) { return Widget::getSample(at); }, x);
    return Widget::getSample(x);
}

void CustomWaveformDisplayer::draw(Platform::CDrawContext* context)
{
    Vuvazi::CurveDisplayer<Vuvazi::CustomClassName>::draw(context);
    if (!context) return;
    // Painted after the curves, so an opaque area colour covers them.
    drawActiveArea(*context);
    // The caption goes under the play head, which stays visible across it.
    if (!isNone(captionColour))
    {
        context->setFont(captionFont);
        context->setFontColour(captionColour);
        context->drawString(waveformName, captionRect, captionAlign, true);
    }
    drawPlayHead(*context);
}

void CustomWaveformDisplayer::drawOverlays(Platform::DrawContext& context)
{
    drawActiveArea(context);
    drawPlayHead(context);
}

void CustomWaveformDisplayer::drawActiveArea(Platform::DrawContext& context)
{
    // An area whose end is not past its start draws nothing, which is also the initial state with
    // both at 0.
    if (activeAreaVisible && activeEnd > activeStart)
    {
        // Only the part within the canvas: an area straddling an edge stops there.
        const float from = std::clamp(activeAreaStart, 0.0f, 1.0f);
        const float to = std::clamp(activeAreaEnd, 0.0f, 1.0f);
        context.setFillColour(activeAreaColour);
        ICurveDisplayer::drawRect(context, from, getMaxY(), to, getMinY(), minimumAreaWidth());
    }
}

void CustomWaveformDisplayer::drawPlayHead(Platform::DrawContext& context)
{
    if (isNone(playHeadColour)) return;
    // The same mapping as for the active area, giving a column of the canvas. Sample 4410 at 100
    // samples per point with first point 10 falls on column 34.
    const double p = std::trunc(static_cast<double>(playHead) / adapter.samplesPerPoint -
                                static_cast<double>(adapter.firstPoint));
    // Written as a negation so that NaN is rejected too.
    if (!(p >= 0.0) || p >= static_cast<double>(adapter.numPoints)) return;
    const Platform::CRect view = getViewSize();
    // The half places a line of width 1 on the middle of a pixel column instead of across two.
    const double x = std::floor(view.left + p) + 0.5;
    context.setLineWidth(1.0);
    context.setLineStyle(Platform::LineStyle::solid);
    context.setFrameColour(playHeadColour);
    context.drawLine({x, view.top}, {x, view.bottom});
}

// ---- Mouse

bool CustomWaveformDisplayer::handleMouseDown(const Platform::CPoint& where,
                                              const Platform::CButtonState& buttons)
{
    // From here on the point carries curve values instead of pixels. The move and release handlers
    // convert in the same way, so a script can compare the positions of one drag.
    return Vuvazi::CustomPanelItem::handleMouseDown({xToValue(where.x, true), yToValue(where.y, true)},
                                                    buttons);
}

bool CustomWaveformDisplayer::handleMouseMoved(const Platform::CPoint& where,
                                               const Platform::CButtonState& buttons)
{
    return Vuvazi::CustomPanelItem::handleMouseMoved({xToValue(where.x, true), yToValue(where.y, true)},
                                                     buttons);
}

bool CustomWaveformDisplayer::handleMouseUp(const Platform::CPoint& where,
                                            const Platform::CButtonState& buttons)
{
    return Vuvazi::CustomPanelItem::handleMouseUp({xToValue(where.x, true), yToValue(where.y, true)},
                                                  buttons);
}

// ---- Own source

int CustomWaveformDisplayer::getNumWaveforms()
{
    // Without the skin's "numWaveforms" there are none, and reloadSource() then leaves an item
    // that is its own source empty.
    return getIntProperty("numWaveforms", 0);
}

std::unique_ptr<Vuvazi::SampleProvider> CustomWaveformDisplayer::getWaveformProvider(int, int numPoints, int)
{
    // The index plays no part: each call makes a new parabola, so any reload of the item's own
    // source discards what a script wrote.
    return std::make_unique<OwnWaveform>(numPoints);
}

// ---- Script members

void CustomWaveformDisplayer::scriptSetScalingFactor(float value)
{
    setScalingFactor(value);
    // The cached image was drawn with the previous factor.
    dropCachedImage();
}

void CustomWaveformDisplayer::scriptSetSampleSource(std::string value)
{
    sampleSource = std::move(value);
    // Reloads even when the name is unchanged, so a script can set it again to have the source
    // asked again.
    reloadSource();
}

void CustomWaveformDisplayer::scriptSetCurrentWaveform(std::int32_t value)
{
    currentWaveform = value;
    reloadSource();
}

void CustomWaveformDisplayer::showStruckPad(int note)
{
    // Uses the script's setter, so scripts read the struck note back as the current waveform.
    if (followsStruckPad && note != currentWaveform) scriptSetCurrentWaveform(note);
}

std::int32_t CustomWaveformDisplayer::scriptNumWaveforms()
{
    Vuvazi::ISampleDataProviderInterface* source = findSource();
    return source ? source->getNumWaveforms() : 0;
}

std::string CustomWaveformDisplayer::scriptGetWaveformName(std::int32_t index)
{
    Vuvazi::ISampleDataProviderInterface* source = findSource();
    return source ? source->getWaveformName(index) : std::string();
}

// Writes into the held waveform without asking for a redraw, so a script can write many values and
// refresh once.
void CustomWaveformDisplayer::scriptSetSample(std::int32_t channel, std::int32_t index, float value)
{
    if (!waveform || channel < 0 || channel >= waveform->getNumChannels()) return;
    // The check for a negative index comes first, as the conversion to unsigned would make it a
    // huge one.
    if (index < 0 || static_cast<std::uint64_t>(index) >= waveform->size()) return;
    waveform->setValue(channel, index, value);
}

double CustomWaveformDisplayer::scriptGetSample(std::int32_t channel, std::int32_t index)
{
    if (!waveform || channel < 0 || channel >= waveform->getNumChannels()) return 0.0;
    if (index < 0 || static_cast<std::uint64_t>(index) >= waveform->size()) return 0.0;
    return waveform->getValue(static_cast<std::uint64_t>(index));
}

std::int32_t CustomWaveformDisplayer::scriptShiftSamples()
{
    return waveform ? waveform->shift() : 0;
}

std::int32_t CustomWaveformDisplayer::scriptNumSamples()
{
    if (!waveform) return 0;
    const std::uint64_t n = waveform->size();
    // A longer waveform reports 2147483647 instead of wrapping to a negative count.
    return n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
               ? std::numeric_limits<std::int32_t>::max()
               : static_cast<std::int32_t>(n);
}

std::int32_t CustomWaveformDisplayer::scriptGetCurrentDeformer()
{
    Vuvazi::ISampleDataProviderInterface* source = findSource();
    return source ? source->getCurrentDeformer() : 0;
}

void CustomWaveformDisplayer::scriptSetCurrentDeformer(std::int32_t index)
{
    if (Vuvazi::ISampleDataProviderInterface* source = findSource()) source->setCurrentDeformer(index);
}

std::int32_t CustomWaveformDisplayer::scriptNumDeformers()
{
    Vuvazi::ISampleDataProviderInterface* source = findSource();
    return source ? source->getNumDeformers() : 0;
}

std::string CustomWaveformDisplayer::scriptGetDeformerName(std::int32_t index)
{
    Vuvazi::ISampleDataProviderInterface* source = findSource();
    return source ? source->getDeformerName(index) : std::string();
}

void CustomWaveformDisplayer::scriptDeformStart(float x, float y)
{
    if (Vuvazi::ISampleDataProviderInterface* source = findSource()) source->deformStart(x, y);
}

void CustomWaveformDisplayer::scriptDeformMove(float x, float y)
{
    if (Vuvazi::ISampleDataProviderInterface* source = findSource())
        if (source->deformMove(x, y)) invalidate();
}

void CustomWaveformDisplayer::scriptDeformEnd(float x, float y)
{
    if (Vuvazi::ISampleDataProviderInterface* source = findSource())
        if (source->deformEnd(x, y)) invalidate();
}

void CustomWaveformDisplayer::scriptSetPlayHead(std::int32_t value)
{
    // Setting the same position again costs no redraw.
    if (value == playHead) return;
    playHead = value;
    setDirty(true);
}
} // namespace Reru
