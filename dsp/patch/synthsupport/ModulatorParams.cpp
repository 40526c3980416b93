/*
 * Turns an LFO's normalised settings into per-tick quantities, keeps the free and song phases its
 * voices start from, and checks the drawn shape they read. The rate, the sync switch and the tempo
 * meet in recomputeRate, whose results advanceSongPosition uses to move the phases; segmentAt and
 * slopeOf then give a voice its place and line on the shape. prepare has to come before the delay
 * and fade are set, because their tick counts are worked out from the control rate of that moment.
 */
#include "dsp/patch/synthsupport/ModulatorParams.h"

#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/synthsupport/ModulatorTypes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
using Point = ModulatorShape::Point;

// Takes at most capacity points: the copy below has no bound of its own.
ModulatorShape makeShape(std::initializer_list<Point> points, uint8_t loopStart, uint8_t loopEnd,
                         uint8_t steps)
{
    ModulatorShape s;
    s.count = uint8_t(points.size());
    s.loopStart = loopStart;
    s.loopEnd = loopEnd;
    s.steps = steps;
    int i = 0;
    for (const Point& p : points)
        s.points[i++] = p;
    for (; i < ModulatorShape::capacity; ++i)
        s.points[i] = {1.0f, 0.0f};
    return s;
}

/** n + 1 points at x = i / n with y from f, looping over all of them. */
template <typename F> ModulatorShape sampledShape(int n, F f, uint8_t steps)
{
    ModulatorShape s;
    s.count = uint8_t(n + 1);
    s.loopStart = 0;
    s.loopEnd = uint8_t(n);
    s.steps = steps;
    // f is called for 0 ... n alone, so a nine-entry table serves n = 8; n may be at most 32 for
    // its n + 1 points to fit.
    for (int i = 0; i < ModulatorShape::capacity; ++i)
        s.points[i] = i <= n ? Point{float(i) / float(n), f(i)} : Point{1.0f, 0.0f};
    return s;
}

std::array<ModulatorParams::Preset, ModulatorParams::presetCount> buildPresets()
{
    constexpr double twoPi = 6.283185307179586;
    // Fixed values for the random-looking presets, so a preset sounds the same in every session.
    static constexpr float held[9] = {0.62f, -0.35f, 0.91f, -0.78f, 0.14f, -0.56f, 0.47f, -0.12f, 0.62f};
    std::array<ModulatorParams::Preset, ModulatorParams::presetCount> p{};
    // In step mode a segment holds its left point, so the last point merely closes the loop: the
    // square's levels 1, -1, -1 play as 1 up to 0.5 and -1 after it.
    auto set = [&p](int i, bool stepped, const ModulatorShape& s) {
        p[size_t(i)] = {stepped ? 1.0f : 0.0f, {}, s};
    };
    set(0, false,
        sampledShape(
            24, [&](int i) { return float(std::sin(twoPi * i / 24.0)); }, 0));
    set(1, false,
        sampledShape(
            24, [&](int i) { return float(std::cos(twoPi * i / 24.0)); }, 0));
    set(2, false,
        makeShape({{0.0f, 0.0f}, {0.25f, 1.0f}, {0.5f, 0.0f}, {0.75f, 1.0f}, {1.0f, 0.0f}}, 0, 4, 0));
    set(3, false, ModulatorShape());
    set(4, false, makeShape({{0.0f, 1.0f}, {1.0f, -1.0f}}, 0, 1, 0));
    set(5, true, makeShape({{0.0f, 1.0f}, {0.5f, -1.0f}, {1.0f, -1.0f}}, 0, 2, 0));
    set(6, true,
        sampledShape(
            8, [](int i) { return held[i]; }, 8));
    set(7, true,
        sampledShape(
            8, [](int i) { return i % 2 ? -std::abs(held[i]) : std::abs(held[i]); }, 8));
    set(8, false,
        sampledShape(
            8, [](int i) { return held[i]; }, 0));
    set(9, true,
        sampledShape(
            8, [](int i) { return -1.0f + 2.0f * float(i) / 8.0f; }, 8));
    set(10, true,
        sampledShape(
            16, [](int i) { return -1.0f + 2.0f * float(i) / 16.0f; }, 16));
    // Plays once through and stays on its last point: no loop.
    set(11, false, makeShape({{0.0f, 0.0f}, {0.1f, 1.0f}, {0.4f, 0.5f}, {1.0f, 0.0f}}, 0, 0, 0));
    return p;
}

// Reverses the bytes through an integer copy, so 0x0000803F read from a big-endian chunk becomes
// 0x3F800000, which is 1.0.
float swapped(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(&value, &bits, 4);
    return value;
}
} // namespace

// These four points belong with the member defaults count = 4 and loopEnd = 3; change them
// together.
ModulatorShape::ModulatorShape()
{
    points[0] = {0.0f, 0.0f};
    points[1] = {0.25f, 1.0f};
    points[2] = {0.75f, -1.0f};
    points[3] = {1.0f, 0.0f};
    for (int i = 4; i < capacity; ++i)
        points[i] = {1.0f, 0.0f};
}

// cyclesPerBeat runs parallel to the divisions list, so both must change together: 8/4 lasts eight
// beats and gives 0.125, 4D lasts one and a half and gives 2/3.
ModulatorParams::Types::Types()
    : mode("Ramp|Step", -1), rateHz("Hz", 0.01f, 20.0f),
      divisions("8/4|6/4|5/4|4/4|3/4|1T|2|4D|2T|4|8D|4T|8|16D|8T|16", -1), seconds(0.0f, 10.0f),
      trigger("Off|1st|On", -1),
      shapes("Sine|Cosine|Fret|Triangle|Saw|Square|S&&H|S&&H Alt|Random|8-Step|16-Step|Envelope", -1),
      cyclesPerBeat{0.125, 1.0 / 6.0, 0.2,       0.25, 1.0 / 3.0, 0.375,     0.5, 2.0 / 3.0,
                    0.75,  1.0,       4.0 / 3.0, 1.5,  2.0,       8.0 / 3.0, 3.0, 4.0}
{
}

const ModulatorParams::Types& ModulatorParams::types()
{
    // Built on the first call; prepare gets here through recomputeRate, so later parameter changes
    // find it ready.
    static const Types built;
    return built;
}

const ModulatorParams::Preset& ModulatorParams::presetShape(int32_t index)
{
    static const std::array<Preset, presetCount> presets = buildPresets();
    // An index outside the table takes the nearest end: -1 gives preset 0 and 12 gives preset 11.
    return presets[size_t(std::clamp(index, 0, presetCount - 1))];
}

ModulatorParams::ModulatorParams() = default;

void ModulatorParams::prepare(vqStreamInfo* info, float newControlRate)
{
    streamInfo = info;
    // Without stream info the sample rate counts as 0, which makes tickRatio 0 and leaves the free
    // phase standing still.
    const float sampleRate = info != nullptr ? info->sampleRate : 0.0f;
    controlRate = newControlRate;
    controlPeriod = newControlRate > 0.0f ? 1.0f / newControlRate : 0.0f;
    samplePeriod = sampleRate > 0.0f ? 1.0f / sampleRate : 0.0f;
    tickRatio = sampleRate > 0.0f ? newControlRate / sampleRate : 0.0f;
    freePhase = 0.0;
    blockAdvance = 0.0;
    recomputeRate();
}

void ModulatorParams::recomputeRate()
{
    const Types& t = types();
    // Kept up to date with sync off too, since advanceSongPosition uses it for the song phase
    // either way.
    syncDivision = t.cyclesPerBeat[std::clamp(t.divisions.normalisedToIndex(rate), 0, 15)];
    const double tempo =
        streamInfo != nullptr && std::isfinite(streamInfo->tempo) ? streamInfo->tempo : 120.0;
    // A division of one cycle per beat at 120 beats per minute gives 1 * 120 / 60 = 2 cycles per
    // second, or 0.002 per tick at 1000 ticks per second.
    const double perSecond = sync ? syncDivision * tempo / 60.0 : double(t.rateHz.normalisedToValue(rate));
    cyclesPerTick = controlRate > 0.0f ? perSecond / double(controlRate) : 0.0;
    cyclesPerSample = double(tickRatio) * cyclesPerTick;
}

float ModulatorParams::setParameter(int32_t index, float x)
{
    if (index < 0 || index >= parameterCount) return x;
    ++version;
    const Types& t = types();
    switch (index)
    {
    case onIndex:
        on = x >= 0.5f;
        return on ? 1.0f : 0.0f;
    case modeIndex:
        stepMode = x >= 0.5f;
        return stepMode ? 1.0f : 0.0f;
    case syncIndex:
        sync = x >= 0.5f;
        recomputeRate();
        return sync ? 1.0f : 0.0f;
    case rateIndex:
        rate = x;
        recomputeRate();
        // Multiplying back gives cycles per second whether the rate is synced or free; before
        // prepare it is 0.
        return float(controlRate * cyclesPerTick);
    case trigIndex:
        trigMode = std::clamp(t.trigger.normalisedToIndex(x), 0, 2);
        return float(trigMode);
    case delayIndex:
    {
        const float s = t.seconds.normalisedToValue(x);
        delayTicks = s * controlRate;
        return s;
    }
    case fadeIndex:
    {
        const float s = t.seconds.normalisedToValue(x);
        // The + 1 avoids a division by zero and makes a fade of 0 s exactly 1, which
        // Modulator::start takes as no fade; 1 s at 1000 ticks per second gives 1 / 1001.
        fadeStep = 1.0f / (s * controlRate + 1.0f);
        return s;
    }
    case randomRateIndex:
        // The voice uses this as an exponent: at x = 1 a draw of 1 multiplies the rate by
        // exp(1.1513), about 3.16. Squaring x makes the low end finer.
        return randomRate = 1.1513f * x * x;
    case randomDepthIndex:
        // Above x = 0.5 a voice's depth can turn negative and flip the shape: at x = 1 a draw of
        // 0.75 gives 1 - 0.75 * 2 = -0.5.
        return randomDepth = 2.0f * x;
    default:
        return randomStart = x;
    }
}

const vqParameterType& ModulatorParams::rateType() const
{
    if (sync) return types().divisions;
    return types().rateHz;
}

void ModulatorParams::updateTempo(int32_t flags)
{
    if ((flags & tempoChangedFlag) == 0 || !sync) return;
    recomputeRate();
    // The voices take their increment from the rate when the version moves: without this a synced
    // voice would keep the old tempo until its next note.
    ++version;
}

// The song phase is computed afresh from the position, so it follows jumps: beat 2.5 at 0.5 cycles
// per beat gives 1.25 + 8 = 9.25, hence 0.25.
void ModulatorParams::advanceSongPosition(int32_t samples, double position)
{
    auto wrap = [](double phase) { return std::isfinite(phase) ? phase - std::floor(phase) : 0.0; };
    // +8 keeps a short pre-roll positive for fmod; the wrap takes any longer one into 0 ... 1 too.
    songPhase = wrap(std::fmod(position * syncDivision + 8.0, 1.0));
    // Must run before blockAdvance is replaced: it adds the previous block's length, so freePhase
    // belongs to the start of this block. Blocks of 64 samples at 0.001 cycles per sample give 0,
    // 0.064, 0.128.
    freePhase = wrap(std::fmod(freePhase + blockAdvance, 1.0));
    blockAdvance = double(samples) * cyclesPerSample;
}

double ModulatorParams::startPhase(bool firstNote)
{
    // A loop that starts after point 0 leaves a lead-in before it, which is played from its
    // beginning whatever the trigger mode.
    if (trigMode == trigOn || shape.loopStart > 0) return 0.0;
    if (trigMode == trigFirst)
    {
        // Resets the shared phase itself, so later notes join the cycle the first one began.
        if (firstNote) freePhase = 0.0;
        return freePhase;
    }
    return sync ? songPhase : freePhase;
}

bool ModulatorParams::loadShape(const void* chunk, size_t length)
{
    // Raised before the checks, since a refused chunk changes the shape as well.
    ++version;
    const auto* bytes = static_cast<const uint8_t*>(chunk);
    // The chunk comes from a patch document: everything is checked before anything is taken.
    bool sound = bytes != nullptr && length > 23 && bytes[0] == 1;
    const int count = sound ? bytes[3] : 0;
    // The count is bounded before it sizes the copy into loaded; five points need 8 + 40 = 48
    // bytes. A loopStart at or past loopEnd is accepted, and nextSegment then does not loop.
    sound = sound && count >= 2 && count <= ModulatorShape::capacity &&
            length >= size_t(ModulatorShape::headerBytes + 8 * count) && bytes[4] < count && bytes[5] < count;
    Point loaded[ModulatorShape::capacity];
    if (sound)
    {
        std::memcpy(loaded, bytes + ModulatorShape::headerBytes, size_t(8 * count));
        float previous = 0.0f;
        for (int i = 0; i < count && sound; ++i)
        {
            // Swapped before the checks, which need native values. Equal x values pass and form a
            // vertical jump.
            if (bytes[1] != 0) loaded[i] = {swapped(loaded[i].x), swapped(loaded[i].y)};
            Point& p = loaded[i];
            sound = std::isfinite(p.x) && std::isfinite(p.y) && p.x >= previous && p.x <= 1.0f;
            // Levels beyond the shape's -1 ... 1 would overflow a slope to infinity; held at its
            // edge the drawing keeps its form.
            p.y = std::clamp(p.y, -1.0f, 1.0f);
            previous = p.x;
        }
    }
    if (!sound)
    {
        shape = ModulatorShape();
        return false;
    }
    // Takes the six header bytes from room to reserved in one copy, so it depends on the order of
    // those members.
    std::memcpy(&shape.room, bytes + 2, 6);
    shape.format = 1;
    shape.byteOrder = 0; // the points are native now
    for (int i = 0; i < ModulatorShape::capacity; ++i)
    {
        if (i < count)
            shape.points[i] = loaded[i];
        else
            shape.points[i].x = 1.0f;
    }
    return true;
}

void ModulatorParams::resetShape()
{
    shape = ModulatorShape();
    ++version;
}

const uint8_t* ModulatorParams::getShape(size_t* length) const
{
    if (length != nullptr) *length = size_t(ModulatorShape::headerBytes + 8 * shape.count);
    // Points at the live shape, not a copy, so its bytes change with the next load or reset. The
    // size assertion in the header rules out padding between header and points.
    return reinterpret_cast<const uint8_t*>(&shape);
}

int32_t ModulatorParams::segmentAt(double phase) const
{
    const int last = int(shape.count) - 2;
    if (last <= 0) return 0;
    // A first guess as if the points were evenly spaced, corrected by the two walks. The
    // comparison sends a NaN phase to 0 before the conversion to int.
    int i = std::clamp(int(double(last) * (phase > 0.0 ? std::min(phase, 1.0) : 0.0)), 0, last);
    while (i > 0 && double(shape.points[i].x) > phase)
        --i;
    // On the default shape phase 0.3 guesses segment 0 and moves to 1, as 0.25 <= 0.3 < 0.75. The
    // <= also steps over empty segments, so a phase on a jump lands after it.
    while (i < last && double(shape.points[i + 1].x) <= phase)
        ++i;
    return i;
}

float ModulatorParams::slopeOf(int32_t segment) const
{
    const Point& a = shape.points[segment];
    const Point& b = shape.points[segment + 1];
    const float width = b.x - a.x;
    // An empty segment has no line to follow; written this way the test also catches a NaN width.
    if (!(width > 0.0f)) return 0.0f;
    // A segment narrower than the float range can slope is a jump, like an empty one.
    const float slope = (b.y - a.y) / width;
    return std::isfinite(slope) ? slope : 0.0f;
}

float ModulatorParams::valueAt(double phase) const
{
    const int i = segmentAt(phase);
    const Point& a = shape.points[i];
    if (stepMode) return a.y;
    const Point& b = shape.points[i + 1];
    const float width = b.x - a.x;
    if (!(width > 0.0f)) return a.y;
    // Held within the segment: before the first point or past the last there is nothing to draw
    // a line towards.
    const float t = std::clamp((float(phase) - a.x) / width, 0.0f, 1.0f);
    // On the default shape phase 0.5 lies halfway from (0.25, 1) to (0.75, -1), giving 1 - 2 * 0.5
    // = 0.
    return a.y + (b.y - a.y) * t;
}
} // namespace Duzar::Ruzave
