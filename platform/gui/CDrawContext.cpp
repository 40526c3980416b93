/*
 * Builds paths and draws shapes, text and bitmaps through JUCE, using the offset, clip, colours,
 * font and opacity held in the context's state. A drawing call first brings JUCE's clip in line
 * with that state through prepare, then moves its geometry by the offset and paints. JUCE's own
 * state is saved in two nested levels, the scale outside and the clip inside, which the destructor
 * unwinds in reverse.
 */
#include "platform/gui/CDrawContext.h"

#include "platform/gui/detail/JuceDrawing.h"

#include <algorithm>
#include <cmath>

namespace Platform
{
// ---------------------------------------------------------------------------------------------
// Path

CGraphicsPath::CGraphicsPath() : data(std::make_unique<Shape>()) {}
CGraphicsPath::~CGraphicsPath() = default;

void CGraphicsPath::addRect(const CRect& rect)
{
    data->path.addRectangle(Detail::toJuce(rect));
}

void CGraphicsPath::addRoundRect(const CRect& rect, double radius)
{
    data->path.addRoundedRectangle(Detail::toJuce(rect), static_cast<float>(radius));
}

void CGraphicsPath::addEllipse(const CRect& rect)
{
    data->path.addEllipse(Detail::toJuce(rect));
}

namespace
{
constexpr double pi = 3.14159265358979323846;

/** Our angles run from 3 o'clock, JUCE's from 12 o'clock, both clockwise on screen. */
float juceAngle(double degrees)
{
    // 0 degrees becomes pi/2, which is 3 o'clock in JUCE's terms.
    return static_cast<float>((degrees + 90.0) * pi / 180.0);
}
} // namespace

void CGraphicsPath::addArc(const CRect& rect, double startAngle, double endAngle, bool clockwise)
{
    // Whole turns are added or taken until the end lies in the wanted direction: clockwise from
    // 350 to 10 becomes 350 to 370, anticlockwise from 10 to 350 becomes 10 to -10. Equal angles
    // stay a sweep of zero.
    if (clockwise)
    {
        while (endAngle < startAngle)
            endAngle += 360.0;
    }
    else
    {
        while (endAngle > startAngle)
            endAngle -= 360.0;
    }
    const auto r = Detail::toJuce(rect);
    // An arc added to a path that already has segments is joined to them by a line; otherwise it
    // starts its own subpath.
    data->path.addArc(r.getX(), r.getY(), r.getWidth(), r.getHeight(), juceAngle(startAngle),
                      juceAngle(endAngle), data->path.isEmpty());
}

void CGraphicsPath::beginSubpath(const CPoint& start)
{
    data->path.startNewSubPath(static_cast<float>(start.x), static_cast<float>(start.y));
    data->begun = true;
}

void CGraphicsPath::addLine(const CPoint& to)
{
    // JUCE still calls a path empty when it holds only a start point, so begun tells a started
    // path from a fresh one. In a fresh path the first point becomes the start and draws nothing.
    if (data->path.isEmpty() && !data->begun)
        data->path.startNewSubPath(static_cast<float>(to.x), static_cast<float>(to.y));
    else
        data->path.lineTo(static_cast<float>(to.x), static_cast<float>(to.y));
}

void CGraphicsPath::closeSubpath()
{
    data->path.closeSubPath();
}

bool CGraphicsPath::isEmpty() const
{
    return data->path.isEmpty();
}

// ---------------------------------------------------------------------------------------------
// Context state

void CDrawContext::setClipRect(const CRect& rect)
{
    // Kept in surface coordinates, so a later change of offset does not move the clip; getClipRect
    // takes the current offset off again.
    state.clip = rect;
    state.clip.offset(state.offset);
}

CRect CDrawContext::getClipRect() const
{
    CRect r = state.clip;
    return r.offset(-state.offset.x, -state.offset.y);
}

void CDrawContext::restoreGlobalState()
{
    // Restoring with nothing saved leaves the state alone. JUCE is not told of a restored clip
    // here: the next prepare notices the difference.
    if (saved.empty()) return;
    state = saved.back();
    saved.pop_back();
}

// ---------------------------------------------------------------------------------------------
// JUCE context

JuceDrawContext::JuceDrawContext(juce::Graphics& graphics, double scaleFactor)
    : g(graphics), scale(scaleFactor)
{
    // This outer level lets the destructor take the scale back out of the caller's Graphics.
    g.saveState();
    if (scale != 1.0) g.addTransform(juce::AffineTransform::scale(static_cast<float>(scale)));
}

JuceDrawContext::~JuceDrawContext()
{
    // The clip level was saved last, so it is popped first; it exists only if something was drawn.
    if (clipSaved) g.restoreState();
    g.restoreState();
}

// JUCE can only narrow a clip, so a changed one is applied by going back to the level before the
// last clip and narrowing afresh, which keeps at most one clip level open. The restore also undoes
// the colour and font set since, so drawing calls must set theirs after calling this.
void JuceDrawContext::prepare()
{
    if (clipApplied && appliedClip == state.clip) return;
    if (clipSaved) g.restoreState();
    g.saveState();
    clipSaved = true;
    appliedClip = state.clip;
    clipApplied = true;
    const CRect& c = state.clip;
    // Whole edges allow a plain integer rectangle; fractional ones need a path. The 1.0e8 bounds
    // keep the casts to int in range, and a left edge beyond them leaves the clip unreduced.
    const bool whole = c.left == std::floor(c.left) && c.top == std::floor(c.top) &&
                       c.right == std::floor(c.right) && c.bottom == std::floor(c.bottom);
    if (c.isEmpty())
        g.reduceClipRegion(juce::Rectangle<int>());
    else if (whole && std::abs(c.left) < 1.0e8 && std::abs(c.right) < 1.0e8 && std::abs(c.top) < 1.0e8 &&
             std::abs(c.bottom) < 1.0e8)
        g.reduceClipRegion(juce::Rectangle<int>(static_cast<int>(c.left), static_cast<int>(c.top),
                                                static_cast<int>(c.getWidth()),
                                                static_cast<int>(c.getHeight())));
    else if (std::abs(c.left) < 1.0e8)
    {
        juce::Path p;
        p.addRectangle(Detail::toJuce(c));
        g.reduceClipRegion(p);
    }
}

// With antialiasing off, edges snap to device pixels: at scale 2 an edge at 10.3 is 20.6 pixels,
// rounds to 21 and comes back as 10.5 points. The overload for points does not snap, so drawLine
// does it for itself.
CRect JuceDrawContext::toSurface(const CRect& r) const
{
    CRect out = r;
    out.offset(state.offset);
    if (!state.antiAliased)
    {
        // Whole device pixels, so that aliased edges are crisp at every scale.
        out.left = std::round(out.left * scale) / scale;
        out.top = std::round(out.top * scale) / scale;
        out.right = std::round(out.right * scale) / scale;
        out.bottom = std::round(out.bottom * scale) / scale;
    }
    return out;
}

juce::Point<float> JuceDrawContext::toSurface(const CPoint& p) const
{
    return {static_cast<float>(p.x + state.offset.x), static_cast<float>(p.y + state.offset.y)};
}

// Multiplies the two opacities: a half-opaque colour under a global alpha of 0.5 paints at a
// quarter.
juce::Colour JuceDrawContext::withAlpha(CColor colour) const
{
    return Detail::toJuce(colour).withMultipliedAlpha(state.globalAlpha);
}

void JuceDrawContext::strokePath(const juce::Path& path)
{
    g.setColour(withAlpha(state.frameColour));
    const juce::PathStrokeType stroke(static_cast<float>(state.lineWidth));
    if (state.lineStyle == LineStyle::dotted)
    {
        // Dashes and gaps are each as long as the line is wide. The result is already the outline
        // of the dashes, so it is filled, not stroked.
        const float dash[] = {static_cast<float>(state.lineWidth), static_cast<float>(state.lineWidth)};
        juce::Path dashed;
        stroke.createDashedStroke(dashed, path, dash, 2);
        g.fillPath(dashed);
    }
    else
        g.strokePath(path, stroke);
}

void JuceDrawContext::fillAndStroke(const juce::Path& path, DrawStyle style)
{
    // The fill comes first so that the outline lies on top of it.
    if (style != DrawStyle::stroked)
    {
        g.setColour(withAlpha(state.fillColour));
        g.fillPath(path);
    }
    if (style != DrawStyle::filled) strokePath(path);
}

void JuceDrawContext::drawLine(Point from, Point to)
{
    prepare();
    auto a = toSurface(from);
    auto b = toSurface(to);
    if (!state.antiAliased)
    {
        // Lines of an odd pixel width sit on pixel centres, even ones on pixel edges.
        const double devWidth = std::round(state.lineWidth * scale);
        const bool odd = static_cast<long long>(devWidth) % 2 == 1;
        auto snap = [&](float v)
        {
            const double d = v * scale;
            return static_cast<float>((odd ? std::floor(d) + 0.5 : std::round(d)) / scale);
        };
        a = {snap(a.x), snap(a.y)};
        b = {snap(b.x), snap(b.y)};
    }
    // A solid line along an axis is the rect its stroke covers (butt ends): filled as a rect it
    // needs no outline to build and scan.
    if (state.lineStyle == LineStyle::solid && (a.x == b.x || a.y == b.y))
    {
        // A line from (2, 10.5) to (8, 10.5) of width 1 fills the rect at (2, 10), 6 wide and 1
        // high. A width that is not above zero, or a line without length, draws nothing.
        const float half = static_cast<float>(state.lineWidth) / 2.0f;
        if (!(half > 0.0f) || a == b) return;
        g.setColour(withAlpha(state.frameColour));
        if (a.x == b.x)
            g.fillRect(
                juce::Rectangle<float>(a.x - half, std::min(a.y, b.y), 2.0f * half, std::abs(b.y - a.y)));
        else
            g.fillRect(
                juce::Rectangle<float>(std::min(a.x, b.x), a.y - half, std::abs(b.x - a.x), 2.0f * half));
        return;
    }
    juce::Path path;
    path.startNewSubPath(a);
    path.lineTo(b);
    strokePath(path);
}

void JuceDrawContext::drawRect(const Rect& rect, DrawStyle style)
{
    prepare();
    const CRect r = toSurface(rect);
    if (style != DrawStyle::stroked)
    {
        g.setColour(withAlpha(state.fillColour));
        g.fillRect(Detail::toJuce(r));
    }
    if (style != DrawStyle::filled)
    {
        // The outline lies inside the rect.
        CRect inner = r;
        // A stroke spreads half its width to each side of its path, so the path moves in by that
        // half: at width 2 a rect from 0 to 10 is stroked along 1 and 9, covering 0 to 2 and 8 to
        // 10.
        const double half = state.lineWidth / 2.0;
        inner.inset(half, half);
        juce::Path path;
        path.addRectangle(Detail::toJuce(inner));
        strokePath(path);
    }
}

void JuceDrawContext::drawPoint(Point point, Colour colour)
{
    prepare();
    const auto p = toSurface(point);
    g.setColour(withAlpha(colour));
    // Covers the whole unit square that holds the point, in points and not device pixels, so at
    // scale 2 it is 2 x 2 pixels.
    g.fillRect(juce::Rectangle<float>(std::floor(p.x), std::floor(p.y), 1.0f, 1.0f));
}

void JuceDrawContext::drawEllipse(const CRect& rect, DrawStyle style)
{
    prepare();
    juce::Path path;
    path.addEllipse(Detail::toJuce(toSurface(rect)));
    fillAndStroke(path, style);
}

void JuceDrawContext::drawArc(const CRect& rect, double startAngle, double endAngle, DrawStyle style)
{
    prepare();
    // Arcs here always run clockwise: 270 to 90 becomes 270 to 450, half a turn.
    while (endAngle < startAngle)
        endAngle += 360.0;
    const auto r = Detail::toJuce(toSurface(rect));
    juce::Path path;
    // A stroked arc is the open curve alone; a fill needs a closed shape, so the other styles use
    // a wedge to the centre, and an outline drawn with the fill follows its straight sides too.
    if (style == DrawStyle::stroked)
        path.addArc(r.getX(), r.getY(), r.getWidth(), r.getHeight(), juceAngle(startAngle),
                    juceAngle(endAngle), true);
    else
        path.addPieSegment(r, juceAngle(startAngle), juceAngle(endAngle), 0.0f);
    fillAndStroke(path, style);
}

void JuceDrawContext::drawPolygon(const std::vector<CPoint>& points, DrawStyle style)
{
    if (points.size() < 2) return;
    prepare();
    juce::Path path;
    path.startNewSubPath(toSurface(points[0]));
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(toSurface(points[i]));
    // A polygon that is only stroked stays an open line, unless the caller repeats the first point
    // at the end.
    if (style != DrawStyle::stroked) path.closeSubPath();
    fillAndStroke(path, style);
}

void JuceDrawContext::drawGraphicsPath(const CGraphicsPath& shape, PathDrawMode mode)
{
    prepare();
    // Works on a copy, so that the offset and winding rule set below do not stay in the caller's
    // shape.
    juce::Path path = shape.shape().path;
    path.applyTransform(juce::AffineTransform::translation(static_cast<float>(state.offset.x),
                                                           static_cast<float>(state.offset.y)));
    if (mode == PathDrawMode::stroked)
        strokePath(path);
    else
    {
        // Modes other than filled that reach this branch use the even-odd rule, where a shape
        // nested in another cuts a hole whatever its direction.
        path.setUsingNonZeroWinding(mode == PathDrawMode::filled);
        g.setColour(withAlpha(state.fillColour));
        g.fillPath(path);
    }
}

void JuceDrawContext::drawString(std::string_view text, const CRect& rect, CHoriTxtAlign align, bool)
{
    if (text.empty()) return;
    prepare();
    g.setColour(withAlpha(state.fontColour));
    g.setFont(Detail::fontFor(state.font));
    // Text is centred vertically in each case, and an alignment that is neither left nor right
    // centres it horizontally too.
    const auto justification = align == kLeftText    ? juce::Justification::centredLeft
                               : align == kRightText ? juce::Justification::centredRight
                                                     : juce::Justification::centred;
    g.drawText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())),
               Detail::toJuce(toSurface(rect)), justification, false);
}

double JuceDrawContext::getStringWidth(std::string_view text)
{
    // Uses the same font lookup as drawString, so the measured width fits the drawn text. Nothing
    // is painted, so prepare is not needed.
    return Detail::fontFor(state.font)
        .getStringWidthFloat(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

void JuceDrawContext::drawBitmap(CBitmap& bitmap, const CRect& rect, const CPoint& offset, float alpha)
{
    prepare();
    const CRect r = toSurface(rect);
    if (r.isEmpty()) return;
    // The clip to rect gets a level of its own, popped at the end, so that the clip prepare
    // remembers is still the one in force.
    g.saveState();
    // A rect of whole points clips as a rect list; only a finer one needs the shape clip.
    if (r.left == std::floor(r.left) && r.top == std::floor(r.top) && r.right == std::floor(r.right) &&
        r.bottom == std::floor(r.bottom) && std::abs(r.left) < 1.0e8 && std::abs(r.top) < 1.0e8 &&
        std::abs(r.right) < 1.0e8 && std::abs(r.bottom) < 1.0e8)
        g.reduceClipRegion(juce::Rectangle<int>(static_cast<int>(r.left), static_cast<int>(r.top),
                                                static_cast<int>(r.getWidth()),
                                                static_cast<int>(r.getHeight())));
    else
    {
        juce::Path clip;
        clip.addRectangle(Detail::toJuce(r));
        g.reduceClipRegion(clip);
    }
    g.setOpacity(juce::jlimit(0.0f, 1.0f, alpha * state.globalAlpha));
    const float inverse = static_cast<float>(1.0 / bitmap.getScaleFactor());
    // Bitmap pixels shrink to points, then shift so that offset lands on the rect's corner. At
    // factor 2 a bitmap 200 pixels wide spans 100 points; with the rect's left at 50 and an offset
    // of 20 it is placed at 30, and the clip hides its first 20 points.
    const auto transform = juce::AffineTransform::scale(inverse).translated(
        static_cast<float>(r.left - offset.x), static_cast<float>(r.top - offset.y));
    g.drawImageTransformed(bitmap.pixels().image, transform, false);
    g.restoreState();
}

void JuceDrawContext::clearRect(const CRect& rect, CColor colour)
{
    prepare();
    // The colour keeps its own alpha here: the global alpha does not weaken a clear.
    g.setColour(Detail::toJuce(colour));
    g.fillRect(Detail::toJuce(toSurface(rect)));
}
} // namespace Platform
