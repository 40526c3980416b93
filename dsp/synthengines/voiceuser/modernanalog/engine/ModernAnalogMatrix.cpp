/*
 * Holds the modulation matrix's settings and the arithmetic that applies a source to a
 * destination. apply decodes a parameter index into a group switch, a row field or a fixed route,
 * and caches in each row the kind that kindFor picks for its source and destination. rowAmount
 * works out a row's depth under its control source, and combine applies such a depth to a value by
 * the rule of a given kind. The cached kinds also depend on the two electric flags, so
 * refreshKinds has to run when either flag changes.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogMatrix.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr int32_t bankFirst[2] = {255, 378};
// Three group switches and six fields of 20 rows: 3 + 6 × 20 = 123. The second bank thus starts at
// 255 + 123 = 378 and ends just before wheelOn.
constexpr int32_t bankSize = 123;
constexpr int32_t wheelOn = 501;
constexpr int32_t aftertouchDepth = 506;
constexpr int32_t pressureOn = 514;
constexpr int32_t timbreDepth = 519;

float clamp01(float v)
{
    return std::clamp(v, 0.0f, 1.0f);
}

// Destinations that act as gain factors; kindFor gives these their own rules ahead of all others.
bool isFactorDestination(int32_t d)
{
    return d == ModernAnalogMatrix::destinationAmp ||
           (d >= ModernAnalogMatrix::destinationOsc1Mix && d <= ModernAnalogMatrix::destinationFeedbackMix) ||
           d == ModernAnalogMatrix::destinationFilt1Mix || d == ModernAnalogMatrix::destinationFilt2Mix ||
           d == ModernAnalogMatrix::destinationPostMix;
}

bool isEnvelope(int32_t s)
{
    return s >= ModernAnalogMatrix::sourceEnv1 && s < ModernAnalogMatrix::sourceEnv1 + 3;
}
} // namespace

// Bends a 0 … 1 control into a signed depth with fine resolution around the centre: 0.5 gives 0,
// 0.75 gives 0.5^2.5 ≈ 0.177 and 0.25 gives −0.177.
float ModernAnalogMatrix::depthOf(float x)
{
    const float u = 2.0f * x - 1.0f;
    const float m = std::pow(std::fabs(u), 2.5f);
    return u < 0.0f ? -m : m;
}

float ModernAnalogMatrix::combine(int32_t kind, float x, float d, float s)
{
    switch (kind)
    {
    case 0:
        return std::clamp(x + d * s, 0.0f, 1.0f);
    case 1:
    {
        // The sign of d picks which half of the source opens the factor. With d = 0.5 and s = 0.5,
        // c² is 0.25 and x is scaled by 1 − 0.5 + 0.125 = 0.625.
        const float c = d > 0.0f ? clamp01(s) : clamp01(-s);
        const float a = std::fabs(d);
        return x * (1.0f - a + c * c * a);
    }
    case 2:
        // Full depth and a source of 1 raise x by four octaves, a factor of 16; kind 3 spans seven
        // octaves and kind 4 half an octave.
        return x * std::exp2(4.0f * d * s);
    case 3:
        return x * std::exp2(7.0f * d * s);
    case 4:
        return x * std::exp2(0.5f * d * s);
    case 5:
    {
        const float a = std::fabs(d);
        // Adding the fourth power makes the offset grow faster near full depth: for s = 1 it is
        // about 2.14 at d = 0.5 and 7.60 at d = 1.
        const float m = (d * d * d * d + a) * 3.80045f * s;
        return d < 0.0f ? x - m : x + m;
    }
    case 6:
        return std::clamp(x + d * s, -1.0f, 1.0f);
    case 7:
    {
        // A source of 0 gives c = 1 and leaves x unchanged. With d = 0.5 the factor runs from 0.5
        // at s = −1 to 1.5 at s = +1, and a negative d reverses the direction.
        const float c = std::clamp(s + 1.0f, 0.0f, 2.0f);
        if (c <= 1.0f) return x * (1.0f - d + c * c * d);
        return x * (d * (c - 1.0f) * (c - 1.0f) + 1.0f);
    }
    case 8:
    {
        // A sequencer value quantised to semitones from −24 to +24; a value that is not a
        // number holds the unmodulated pitch instead of reaching the oscillators.
        const float t = 48.0f * s + 0.5f;
        if (!std::isfinite(t)) return x;
        // s = 0.5 gives 24 − 24 = 0 semitones and s = 0.75 gives 12, about a doubling at d = 1.
        // The clamp bounds the exponent, and the result replaces x instead of scaling it.
        const float n = std::trunc(std::clamp(t, -1.0e6f, 1.0e6f)) - 24.0f;
        return std::pow(1.0594631f, n * d);
    }
    case 9:
    {
        const float v = (1.0f - std::fabs(d)) * x + d * s;
        return d > 0.0f ? v : 1.0f - v;
    }
    default:
        return x;
    }
}

int32_t ModernAnalogMatrix::kindFor(int32_t bank, int32_t d, int32_t s, bool osc1Electric, bool osc2Electric)
{
    // The order of the tests matters: factor destinations return here, so the source rules for
    // pitch and the range checks below do not see them.
    if (isFactorDestination(d))
    {
        if (s >= sourceMacro1 && s < sourceMacro1 + 4) return 7;
        if ((s >= sourceLfo1 && s < sourceLfo1 + 4) || s == sourceSlope) return 0;
        return 1;
    }
    if (d >= destinationCutoff && d <= destinationCutoff2) return 5;
    if (d == destinationPitch || d == destinationOsc1Pitch || d == destinationOsc2Pitch)
    {
        if (s >= sourceSeqControl1 && s <= sourceSeqNote) return 8;
        return s == sourceSlope ? 3 : 2;
    }
    // The run of rate destinations ends at a different number in each bank, so the same d can be a
    // rate in one bank and additive in the other.
    const int32_t lastRate = bank == 0 ? destinationRand2Rate : destinationMod2Rate;
    if (d >= destinationLfo1Rate && d <= lastRate) return 6;
    if (bank == 0)
    {
        if ((d == destinationOsc1P1 && osc1Electric) || (d == destinationOsc2P1 && osc2Electric))
            return isEnvelope(s) ? 1 : 0;
    }
    else if (d == destinationOsc1P4 && osc2Electric)
        return isEnvelope(s) ? 1 : 0;
    return 0;
}

int32_t ModernAnalogMatrix::controlSourceToSource(int32_t k)
{
    static constexpr int32_t map[controlSourceCount] = {0,  1, 2, 3, 4, 16, 17, 20, 21,
                                                        22, 5, 6, 7, 8, 10, 11, 12, 13};
    // A control source outside the map gives source 0.
    return k >= 0 && k < controlSourceCount ? map[k] : 0;
}

float ModernAnalogMatrix::rowAmount(const ModernAnalogMatrixRow& row, float w)
{
    const float D = row.depth;
    if (row.controlSource == 0) return D;
    const float E = row.controlAmount;
    if (row.controlMode == 2)
    {
        // In mode 2 the control adds to the size of the depth and keeps its sign: D = −0.5, w =
        // 0.5 and E = 0.4 give −0.7. The result cannot pass through zero to the other sign.
        const float m = clamp01(std::fabs(D) + w * E);
        return D < 0.0f ? -m : m;
    }
    // Mode 1 takes a control of −1 … +1 and maps it to 0 … 1; mode 0 uses w as it is.
    float v = row.controlMode == 1 ? (w + 1.0f) * 0.5f : w;
    v = clamp01(v);
    if (E < 0.0f) v = 1.0f - v;
    // E sets how much of the depth the control governs: D = 0.8 and E = 0.5 give 0.4 at v = 0 and
    // the full 0.8 at v = 1. A negative E has already inverted v.
    return D * (1.0f - std::fabs(E) * (1.0f - v));
}

bool ModernAnalogMatrix::appliesAtStart(int32_t s, int32_t d)
{
    return s >= sourceMacro1 && s < sourceMacro1 + 4 &&
           (d == destinationUnisonDelay || d == destinationEnv1Attack || d == destinationEnv2Attack ||
            d == destinationEnv3Attack);
}

bool ModernAnalogMatrix::isActive(int32_t r) const
{
    const ModernAnalogMatrixRow& w = rows[r];
    const int32_t local = r % 20;
    // Each bank's 20 rows fall into groups of 5, 5 and 10. Row 27 is local row 7 of the second
    // bank, so its group is 3 + 1 = 4.
    const int32_t group = (r / 20) * 3 + (local < 5 ? 0 : local < 10 ? 1 : 2);
    return w.source != 0 && w.destination != 0 && w.on && groups[group];
}

void ModernAnalogMatrix::refreshKinds(bool osc1Electric, bool osc2Electric)
{
    for (int32_t r = 0; r < rowCount; ++r)
        rows[r].kind = kindFor(r / 20, rows[r].destination, rows[r].source, osc1Electric, osc2Electric);
}

// Returns false for an index outside its ranges, leaving everything unchanged. x carries
// continuous values and switches, option the choices. counter rises when a bank's switch, source,
// destination or control source is set, but not for a depth, a control amount or a route.
bool ModernAnalogMatrix::apply(int32_t index, float x, int32_t option, bool osc1Electric, bool osc2Electric)
{
    if (index >= bankFirst[0] && index < bankFirst[1] + bankSize)
    {
        const int32_t bank = index >= bankFirst[1] ? 1 : 0;
        const int32_t offset = index - bankFirst[bank];
        if (offset < 3)
        {
            groups[bank * 3 + offset] = x > 0.5f;
            ++counter;
            return true;
        }
        // Fields are stored 20 rows at a time: index 300 has offset 45, and 42 / 20 = 2 with
        // remainder 2 selects the depth of row 2.
        const int32_t field = (offset - 3) / 20;
        ModernAnalogMatrixRow& row = rows[bank * 20 + (offset - 3) % 20];
        switch (field)
        {
        case 0:
            row.on = x > 0.5f;
            ++counter;
            break;
        case 1:
            row.source = std::clamp(option, 0, sourceCount - 1);
            row.kind = kindFor(bank, row.destination, row.source, osc1Electric, osc2Electric);
            ++counter;
            break;
        case 2:
            row.depth = depthOf(x);
            break;
        case 3:
            row.destination = std::clamp(option, 0, destinationCount - 1);
            row.kind = kindFor(bank, row.destination, row.source, osc1Electric, osc2Electric);
            ++counter;
            break;
        case 4:
            row.controlSource = std::clamp(option, 0, controlSourceCount - 1);
            // The mode follows the control source: 1 to 4 are additive, 5 to 12 are used as they
            // come, and 13 upward are rescaled from −1 … +1.
            row.controlMode = row.controlSource >= 1 && row.controlSource <= 4 ? 2
                              : row.controlSource > 12                         ? 1
                                                                               : 0;
            ++counter;
            break;
        default:
            row.controlAmount = 2.0f * x - 1.0f;
            break;
        }
        return true;
    }
    if (index >= wheelOn && index <= aftertouchDepth)
    {
        // The first two routes interleave their fields: 501 and 502 are the switches, 503 and 504
        // the types, 505 and 506 the depths.
        ModernAnalogRoute& route = routes[(index - wheelOn) % 2];
        switch ((index - wheelOn) / 2)
        {
        case 0:
            route.on = x > 0.5f;
            break;
        case 1:
            route.type = option + 2;
            break;
        default:
            route.depth = 2.0f * x - 1.0f;
            break;
        }
        return true;
    }
    if (index >= pressureOn && index <= timbreDepth)
    {
        // Here each route's three fields are adjacent: 514 to 516 belong to the first, 517 to 519
        // to the second.
        ModernAnalogRoute& route = routes[routePressure + (index - pressureOn) / 3];
        switch ((index - pressureOn) % 3)
        {
        case 0:
            route.on = x > 0.5f;
            break;
        case 1:
            // Type 2 is skipped: options 0, 1, 2 and 3 become types 0, 1, 3 and 4.
            route.type = option <= 1 ? option : option + 1;
            break;
        default:
            route.depth = 2.0f * x - 1.0f;
            break;
        }
        return true;
    }
    return false;
}
} // namespace Duzar::Ruzave
