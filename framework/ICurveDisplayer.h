#pragma once

#include "platform/gui/DrawContext.h"

#include <cstdint>
#include <functional>

namespace Vuvazi
{
/** The drawing core of curve and waveform views: the implementer gives a value per pixel column, this
    draws grid, fill, curve and markers and converts between values and pixels. Message thread only. */
class ICurveDisplayer
{
public:
    using Colour = Platform::Colour;

    /** Red 255, green 255, blue 255, alpha 0: disables what it colours. */
    static constexpr Colour transparent{255, 255, 255, 0};
    static bool isTransparent(const Colour& colour) { return colour == transparent; }

    struct ICurveDisplayerProperties
    {
        Colour curveColour = transparent;
        Colour fillColour = transparent;
        Colour fillColour2 = transparent;
        bool gradient = false;
        bool gradientOverHeight = false;
        float dither = 0.0f;
        double curveLineWidth = 1.0;
        Colour hMarkerColour = transparent;
        float hMarkerValue = 0.0f;
        Colour vMarkerColour = transparent;
        float vMarkerPosition = 0.0f;
        double markerLineWidth = 1.0;
        double unused = 0.0;
        double gridLineWidth = 1.0;
        double verticalDivisions = 0.0;
        double horizontalDivisions = 0.0;
        Colour gridColour = transparent;
        bool gridIncludesEdges = false;
        bool noPixelSnapping = false;
    };

    using Function = std::function<float(float)>;

    /** Reshapes a displayed function of a position 0..1. */
    class Deformer
    {
    public:
        virtual ~Deformer() = default;
        virtual void setTarget(float a, float b) {}
        virtual void setParameters(float a, float b) = 0;
        virtual float apply(const Function& function, float x) const = 0;
    };

    /** Moves the pivot of the cycle to target and adds a narrow peak of height peakA - peakB there. */
    class PwmDeformer : public Deformer
    {
    public:
        void setTarget(float a, float b) override;
        void setParameters(float a, float b) override;
        float apply(const Function& function, float x) const override;

        float pivot = 0.5f;
        float target = 0.0f;
        float peakA = 0.0f;
        float peakB = 0.0f;
    };

    /** Restarts the cycle at start and stretches it over the rest. */
    class SyncDeformer : public Deformer
    {
    public:
        void setParameters(float a, float b) override { start = a; }
        float apply(const Function& function, float x) const override;

        float start = 0.0f;
    };

    /** Below 0: raises what lies below level; from 0: lowers what lies above it. */
    class ClipDeformer : public Deformer
    {
    public:
        void setParameters(float a, float b) override { level = b; }
        float apply(const Function& function, float x) const override;

        float level = 0.0f;
    };

    virtual ~ICurveDisplayer() = default;

    virtual std::int32_t getNumColumns() = 0;
    virtual Platform::Rect getViewRect() = 0;
    virtual float getMinX() { return 0.0f; }
    virtual float getMaxX() { return 1.0f; }
    virtual float getMinY() { return -1.0f; }
    virtual float getMaxY() { return 1.0f; }
    /** The displayed function at a position 0..1. */
    virtual float getValueAt(float position) = 0;
    virtual void beginCurve() {}
    virtual void endCurve() {}
    virtual float transformValue(float value) { return value; }
    /** Draws grid, fill, curve, overlay and markers. */
    virtual void drawCurve(Platform::DrawContext& context, const ICurveDisplayerProperties& properties);
    virtual void drawOverlay(Platform::DrawContext& context, const ICurveDisplayerProperties& properties) {}

    double valueToX(double x);
    double valueToY(double value);
    double xToValue(double pixelX, bool clamp);
    double yToValue(double pixelY, bool clamp);

    /** A line between two value points, in the view. */
    void drawLine(Platform::DrawContext& context, Platform::LineStyle style, bool snap, double x1, double y1,
                  double x2, double y2);
    /** A filled rectangle between two value points, at least minimumWidth pixels wide. */
    void drawRect(Platform::DrawContext& context, double x1, double y1, double x2, double y2,
                  double minimumWidth);

    double left = 0.0;
    double top = 0.0;
    double right = 0.0;
    double bottom = 0.0;
    float yZoom = 1.0f;
};
} // namespace Vuvazi
