#pragma once

#include "framework/ICurveDisplayer.h"
#include "framework/SampleProvider.h"
#include "platform/gui/CDrawContext.h"
#include "ui/controls/CurveDisplayerProperties.h"
#include "ui/editor/BufferedDrawing.h"
#include "ui/editor/CurveBoxRecords.h"
#include "ui/editor/CustomPanelItemControl.h"
#include "ui/widgets/TextVectorBox.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace Vuvazi
{
/** Something whose content scrolls. */
class IScrollable
{
public:
    virtual ~IScrollable() = default;
    virtual void setScrollPosition(float position) = 0;
    virtual float getScrollPosition() const = 0;
};

/** A text box that draws a curve over its box through a cached image: the canvas ("canvasSize",
    inset by "offset" on every side), the Y range ("minY", "maxY"), a scaling factor for the
    values and the per-variant curve look. Message thread only. */
template <const char* Name>
class CurveDisplayer : public BufferedDrawing<TextVectorBox<Name>>, public ICurveDisplayer
{
public:
    using Buffered = BufferedDrawing<TextVectorBox<Name>>;
    using Box = TextVectorBox<Name>;
    using Skin = NamedObject<Name>;

    explicit CurveDisplayer(Platform::CControlListener* listener = nullptr, std::int32_t tag = -1)
        : Buffered(listener, tag)
    {
        this->buffered = true;
        const Platform::CRect own{0.0, 0.0, this->getWidth(), this->getHeight()};
        setCanvas(Skin::getRectProperty("canvasSize", own), Skin::read("offset", Platform::CPoint{}));
        minY = Skin::read("minY", -1.0f);
        maxY = Skin::read("maxY", 1.0f);
        this->setPersistenceAmount(Skin::read("persistenceAmount", 0.0f));
    }

    /** The drawing area: rect inset by offset on every side. */
    void setCanvas(Platform::CRect rect, Platform::CPoint offset)
    {
        rect.left += offset.x;
        rect.top += offset.y;
        rect.right -= offset.x;
        rect.bottom -= offset.y;
        canvas = rect;
        ICurveDisplayer::left = rect.left;
        ICurveDisplayer::top = rect.top;
        ICurveDisplayer::right = rect.right;
        ICurveDisplayer::bottom = rect.bottom;
    }
    const Platform::CRect& getCanvas() const { return canvas; }

    float getScalingFactor() const { return yZoom; }
    void setScalingFactor(float factor) { yZoom = factor; }

    // The class's own box records, per variant, without the plain key as fallback.
    const typename Box::BoxProperties* getBoxProperties(const char* variant) override
    {
        return getCurveBoxProperties(variant);
    }
    const typename Box::TextProperties* getTextProperties(const char* variant) override
    {
        return getCurveTextProperties(variant);
    }

    float getMinY() override { return minY; }
    float getMaxY() override { return maxY; }
    virtual std::int32_t getNumPoints() { return static_cast<std::int32_t>(canvas.getWidth()); }
    std::int32_t getNumColumns() override { return getNumPoints(); }
    Platform::Rect getViewRect() override { return this->getViewSize(); }
    virtual bool hasPlayHead() { return false; }
    virtual float getPlayHeadPosition() { return 0.0f; }
    virtual const CurveDisplayerProperties& getCurveProperties(const char* variant)
    {
        return getCurveDisplayerProperties(Name, variant);
    }

    /** The box, then the curve in the look of the current variant. */
    void drawContent(Platform::CDrawContext* context) override
    {
        Box::draw(context);
        if (context) drawCurve(*context, getCurveProperties(this->getVariant()));
    }

    void draw(Platform::CDrawContext* context) override
    {
        Buffered::draw(context);
        if (!context || !hasPlayHead()) return;
        const CurveDisplayerProperties& look = getCurveProperties(this->getVariant());
        if (isTransparent(look.playHeadColour)) return;
        context->setFrameColour(look.playHeadColour);
        ICurveDisplayer::drawLine(*context, Platform::LineStyle::solid, true, getPlayHeadPosition(),
                                  getMinY(), getPlayHeadPosition(), getMaxY());
    }

    float minY = -1.0f;
    float maxY = 1.0f;

protected:
    Platform::CRect canvas;
};

/** A curve displayer of a display-data provider: every channel of the displayed provider, each
    in its band of the Y range, and for a bipolar provider a positive- and a negative-peak curve
    when both are wanted. */
template <const char* Name> class SampleDisplayer : public CurveDisplayer<Name>, public IScrollable
{
public:
    using CurveDisplayer<Name>::CurveDisplayer;

    void setScrollPosition(float position) override
    {
        scrollPosition = position;
        invalidate();
    }
    float getScrollPosition() const override { return scrollPosition; }

    virtual bool drawsAllChannels() { return true; }
    virtual bool drawsBothPeaks() { return false; }

    /** Channel bands: with n >= 2 channels, channel c is drawn in band c from the top. A Y range
        of no height leaves everything at its bottom. */
    virtual float transformY(float y)
    {
        if (!drawsAllChannels() || !provider) return y;
        const int n = provider->getNumChannels();
        if (n < 2) return y;
        const float lo = this->getMinY();
        const float hi = this->getMaxY();
        if (hi == lo) return lo;
        const float t = (y - lo) / (hi - lo);
        const int c = provider->getChannel();
        return lo + (hi - lo) * (t + static_cast<float>(n - 1 - c)) / static_cast<float>(n);
    }
    virtual void beginRead()
    {
        if (provider) provider->beginRead();
    }
    virtual void endRead()
    {
        if (provider) provider->endRead();
    }
    /** The displayed provider's point at x across the canvas, without interpolation. */
    virtual float getSample(float x)
    {
        if (!provider) return 0.0f;
        const double index = std::trunc(static_cast<double>(this->getNumPoints() - 1) * x);
        if (!(index >= 0.0) || index >= 18446744073709551616.0) return provider->getValue(0);
        return provider->getValue(static_cast<std::uint64_t>(index));
    }
    /** The next repaint rebuilds the cached image. */
    virtual void invalidate()
    {
        this->dropCachedImage();
        this->setDirty(true);
    }
    virtual void drawChannel(Platform::DrawContext& context, const CurveDisplayerProperties& look)
    {
        if (!provider || !drawsBothPeaks())
        {
            this->drawCurve(context, look);
            return;
        }
        switch (provider->getValueRange())
        {
        case 0:
            provider->setPeakMode(SampleProvider::positivePeaks);
            this->drawCurve(context, look);
            break;
        case 1:
            provider->setPeakMode(SampleProvider::negativePeaks);
            this->drawCurve(context, look);
            break;
        case 2:
            provider->setPeakMode(SampleProvider::positivePeaks);
            this->drawCurve(context, look);
            provider->setPeakMode(SampleProvider::negativePeaks);
            this->drawCurve(context, look);
            break;
        default:
            break;
        }
    }

    void drawContent(Platform::CDrawContext* context) override
    {
        CurveDisplayer<Name>::Box::draw(context);
        if (context) drawCurves(*context);
    }

    /** Every channel of the displayed provider (or the one curve) in the current look. */
    void drawCurves(Platform::DrawContext& context)
    {
        const CurveDisplayerProperties& look = this->getCurveProperties(this->getVariant());
        if (drawsAllChannels() && provider)
        {
            // The count is read again after each channel: drawing may change the source.
            for (int c = 0; c < provider->getNumChannels(); ++c)
            {
                provider->setChannel(c);
                drawChannel(context, look);
            }
            return;
        }
        drawChannel(context, look);
    }

    // The curve drawing's questions, answered by the provider side.
    float getValueAt(float position) override { return getSample(position); }
    void beginCurve() override { beginRead(); }
    void endCurve() override { endRead(); }
    float transformValue(float value) override { return transformY(value); }

    SampleProvider* provider = nullptr;
    float scrollPosition = 0.0f;
};

/** A sample displayer with a highlighted active area, as fractions of the canvas width. */
template <class B> class CurveDisplayerWithActiveArea : public B
{
public:
    using B::B;

    virtual double minimumAreaWidth() { return 0.0; }
    virtual bool canEditActiveArea() { return activeAreaVisible; }

    void draw(Platform::CDrawContext* context) override
    {
        B::draw(context);
        if (context) drawActiveArea(*context);
    }

    void drawActiveArea(Platform::DrawContext& context)
    {
        if (!activeAreaVisible || !(activeAreaEnd - activeAreaStart > 0.0f)) return;
        if (ICurveDisplayer::isTransparent(activeAreaColour)) return;
        context.setFillColour(activeAreaColour);
        this->ICurveDisplayer::drawRect(context, activeAreaStart, this->getMaxY(), activeAreaEnd,
                                        this->getMinY(), minimumAreaWidth());
    }

    Platform::CColor activeAreaColour = ICurveDisplayer::transparent;
    float activeAreaStart = 0.0f;
    float activeAreaEnd = 1.0f;
    bool activeAreaVisible = true;
};

/** A displayer joined with a scripted panel item. Attach drops the persistence trail and starts a
    new one before "whenAttached"; removal calls "whenRemoved" and drops it. */
template <class W> class DeformableVisualizer : public CustomPanelItemControl<W>
{
public:
    using CustomPanelItemControl<W>::CustomPanelItemControl;

    virtual void onDeformEnd() {}

    std::unique_ptr<ICurveDisplayer::Deformer> deformation;
    bool deformationActive = false;
};
} // namespace Vuvazi
