/*
 * Turns stored 0 to 1 control positions into displayed numbers and units, holds the constant
 * tables for feedback setups and reverb modes, and creates the parameter type objects. The custom
 * types reshape a position with their own curve, then hand the result to ParameterText for
 * printing; where typed text has its own handler here, it is parsed, limited and mapped to a
 * position. Conversions are const and take the position as an argument, so one type object can
 * serve several rows without holding a value for them.
 */
#include "dsp/effects/multi/SynthMultiTypes.h"

#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** The stored normalised value a typed number means on a linear min … max scale; unreadable
    text keeps the current value. */
float typedOnScale(const char* text, float current, float min, float max)
{
    // Starting from the current position's own value means that a failed read falls through the
    // same arithmetic and comes back as that position, apart from float rounding.
    float v = min + (max - min) * current;
    ParameterText::readFloat(text, v);
    // Written as a negated comparison so that a NaN, which fails every ordered comparison, also
    // lands on 0 instead of reaching the division.
    if (!(v > min)) return 0.0f;
    if (v >= max) return 1.0f;
    // Only values strictly between the limits get here. On a 0.4 to 0.8 scale, for example, 0.5
    // gives 0.1 / 0.4 = 0.25.
    return (v - min) / (max - min);
}
} // namespace

vqParameterTypeCompAttackSM::vqParameterTypeCompAttackSM() : vqParameterTypeFloat("%.2f", "ms", 0.0f, 0.8f) {}

float vqParameterTypeCompAttackSM::normalisedToValue(float x) const
{
    // Exponential in x, so equal steps of the control multiply the time by equal factors. At x = 0
    // the exponential is 1 and the result is 1000 * a; at x = 1 the exponent reaches 0.82525 of
    // logRange, not all of it.
    return 1000.0f * a * std::exp(0.82525f * logRange * x);
}

void vqParameterTypeCompAttackSM::valueToText(char* text, size_t size, float x) const
{
    ParameterText::formatNumber(text, size, format, double(normalisedToValue(x)), false);
}

float vqParameterTypeCompAttackSM::textToNormalised(const char* text, float current) const
{
    return typedOnScale(text, current, min, max);
}

vqParameterTypeCompReleaseSM::vqParameterTypeCompReleaseSM() : vqParameterTypeFloat("%.0f", "ms", 0.4f, 0.8f)
{
}

float vqParameterTypeCompReleaseSM::normalisedToValue(float x) const
{
    // The offset keeps the curve off the bottom of the range: the exponent runs from 0.3335 of
    // logRange at x = 0 to 0.7993 of it at x = 1.
    return 1000.0f * a * std::exp((0.4658f * x + 0.3335f) * logRange);
}

void vqParameterTypeCompReleaseSM::valueToText(char* text, size_t size, float x) const
{
    ParameterText::formatNumber(text, size, format, double(normalisedToValue(x)), false);
}

float vqParameterTypeCompReleaseSM::textToNormalised(const char* text, float current) const
{
    return typedOnScale(text, current, min, max);
}

vqParameterTypeSMLFORate::vqParameterTypeSMLFORate() : vqParameterTypeExp("mHz", "%.0f", 10.0f, 5000.0f) {}

// The underlying scale is in millihertz, and the readout changes unit at 1 Hz: 500 prints as
// "500", 2500 as "2.50".
void vqParameterTypeSMLFORate::valueToText(char* text, size_t size, float x) const
{
    const float hertz = normalisedToValue(x) * 0.001f;
    if (hertz >= 1.0f)
        ParameterText::format(text, size, "%.2f", double(hertz));
    else
        ParameterText::format(text, size, "%.0f", double(hertz * 1000.0f));
}

void vqParameterTypeSMLFORate::unitText(char* text, size_t size, float x) const
{
    // Has to use the same 1 Hz limit as valueToText, or a number would appear beside the wrong
    // unit.
    ParameterText::copy(text, size, normalisedToValue(x) * 0.001f >= 1.0f ? "Hz" : "mHz");
}

vqParameterTypeSMQ::vqParameterTypeSMQ() : vqParameterTypeFloat("%.2f", nullptr, 0.5f, 10.0f) {}

void vqParameterTypeSMQ::valueToText(char* text, size_t size, float x) const
{
    // The position is linear in 1/Q, which falls from 2 to 0.1: x = 0 shows 0.50, x = 0.5 shows
    // 0.95 and x = 1 shows 10.00.
    ParameterText::formatNumber(text, size, format, double(1.0f / (2.0f - 1.9f * x)), false);
}

float vqParameterTypeSMQ::textToNormalised(const char* text, float current) const
{
    float q = 0.0f;
    if (!ParameterText::readFloat(text, q)) return current;
    // Limiting before the reciprocal keeps zero and negative entries away from the division below.
    if (q < 0.5f) return 0.0f;
    if (q > 10.0f) return 1.0f;
    // Inverse of the curve in valueToText: a typed Q of 1 gives (2 - 1) / 1.9, about 0.526.
    return (2.0f - 1.0f / q) / 1.9f;
}

vqParameterTypeLimThresh::vqParameterTypeLimThresh() : vqParameterTypeFloat("%.1f", "dB", -12.0f, 12.0f) {}

float vqParameterTypeLimThresh::normalisedToValue(float x) const
{
    // The first 99 % of the travel covers -12 to 12 dB, with 0 dB at x = 0.495. From 0.99 up the
    // value jumps to 100 dB, which the text shows as "Off".
    return x < 0.99f ? x / 0.99f * 24.0f - 12.0f : 100.0f;
}

void vqParameterTypeLimThresh::valueToText(char* text, size_t size, float x) const
{
    // The 0.99 limit is repeated in normalisedToValue and unitText; all three must change
    // together, or the top position would print a number or carry a unit.
    if (x < 0.99f)
        ParameterText::formatNumber(text, size, format, double(normalisedToValue(x)), false);
    else
        ParameterText::copy(text, size, "Off");
}

void vqParameterTypeLimThresh::unitText(char* text, size_t size, float x) const
{
    ParameterText::copy(text, size, x < 0.99f ? unit : "");
}

namespace SynthMultiTables
{
// The rows at index 6 to 20 form three blocks of five. Inside a block only the fourth value
// changes, from 0.3 to 0.7 in steps of 0.1; from block to block the number after the inner braces
// drops from 0.9 to 0.8 to 0.7.
const FeedbackSetup feedbackSetupTable[feedbackSetupCount] = {
    {{0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.88f}, 1.0f},
    {{0.15f, 0.65f, 0.05f, 0.3f, 0.0f, 0.5f, 0.15f, 0.88f}, 1.0f},
    {{0.2f, 0.7f, 0.05f, 0.4f, 0.0f, 0.5f, 0.15f, 0.88f}, 1.0f},
    {{0.25f, 0.75f, 0.05f, 0.5f, 0.0f, 0.5f, 0.15f, 0.88f}, 1.0f},
    {{0.3f, 0.8f, 0.05f, 0.6f, 0.0f, 0.5f, 0.15f, 0.88f}, 1.0f},
    {{0.35f, 0.85f, 0.05f, 0.7f, 0.0f, 0.5f, 0.15f, 0.88f}, 1.0f},
    {{0.25f, 0.8f, 0.3f, 0.3f, 0.25f, 0.5f, 0.15f, 0.88f}, 0.9f},
    {{0.25f, 0.8f, 0.3f, 0.4f, 0.25f, 0.5f, 0.15f, 0.88f}, 0.9f},
    {{0.25f, 0.8f, 0.3f, 0.5f, 0.25f, 0.5f, 0.15f, 0.88f}, 0.9f},
    {{0.25f, 0.8f, 0.3f, 0.6f, 0.25f, 0.5f, 0.15f, 0.88f}, 0.9f},
    {{0.25f, 0.8f, 0.3f, 0.7f, 0.25f, 0.5f, 0.15f, 0.88f}, 0.9f},
    {{0.25f, 0.9f, 0.6f, 0.3f, 0.45f, 0.5f, 0.15f, 0.88f}, 0.8f},
    {{0.25f, 0.9f, 0.6f, 0.4f, 0.45f, 0.5f, 0.15f, 0.88f}, 0.8f},
    {{0.25f, 0.9f, 0.6f, 0.5f, 0.45f, 0.5f, 0.15f, 0.88f}, 0.8f},
    {{0.25f, 0.9f, 0.6f, 0.6f, 0.45f, 0.5f, 0.15f, 0.88f}, 0.8f},
    {{0.25f, 0.9f, 0.6f, 0.7f, 0.45f, 0.5f, 0.15f, 0.88f}, 0.8f},
    {{0.35f, 0.9f, 0.8f, 0.3f, 0.8f, 0.5f, 0.6f, 0.88f}, 0.7f},
    {{0.35f, 0.9f, 0.8f, 0.4f, 0.8f, 0.5f, 0.6f, 0.88f}, 0.7f},
    {{0.35f, 0.9f, 0.8f, 0.5f, 0.8f, 0.5f, 0.6f, 0.88f}, 0.7f},
    {{0.35f, 0.9f, 0.8f, 0.6f, 0.8f, 0.5f, 0.6f, 0.88f}, 0.7f},
    {{0.35f, 0.9f, 0.8f, 0.7f, 0.8f, 0.5f, 0.6f, 0.88f}, 0.7f},
    {{0.4f, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.88f}, 1.0f},
    {{0.5f, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.88f}, 1.0f},
    {{0.6f, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.88f}, 1.0f},
};

// Rows are found by position, so inserting or reordering one changes what an existing index
// selects. The last two rows differ only in their first two values.
const ReverbMode reverbModeTable[reverbModeCount] = {
    {1.0f, 0.9f, 1.0f, 0.5f, 0.2f},    {0.6f, 0.8f, 1.0f, 0.5f, 0.2f},    {0.3f, 0.7f, 1.0f, 0.5f, 0.2f},
    {0.7f, 0.42f, 0.45f, 0.5f, 0.4f},  {0.5f, 0.25f, 0.5f, 0.47f, 0.7f},  {0.65f, 0.2f, 0.35f, 0.5f, 0.7f},
    {1.0f, 0.08f, 0.0f, 0.54f, 0.85f}, {0.1f, 0.05f, 0.0f, 0.54f, 0.85f},
};
} // namespace SynthMultiTables
namespace SynthMultiTypeObjects
{
namespace T = SynthMultiTables;

// Const objects at namespace scope are private to their source file unless an extern declaration
// comes first, so a new type used elsewhere needs one in a header. Objects here are constructed in
// the order written, but their order against objects in other source files is not fixed: taking an
// address during static start-up is fine, calling a method then is not.
const vqParameterTypeCompAttackSM attackType;
const vqParameterTypeCompReleaseSM releaseType;
const ParameterInfo_SM_DelayTime delayTimeType;
const vqParameterTypeSMLFORate feedbackLfoRateType;
const vqParameterTypeSMQ qType;
const vqParameterTypeLimThresh limiterType;

const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeCutBoost cutBoostType("%+.1f", "dB", -15.0f, 15.0f);
const vqParameterTypedB outGainType("%+.1f", "dB", -100.0f, 6.0f);
const vqParameterTypeLfoRate modRateType("Hz", 0.01f, 10.0f);
const vqParameterTypeFloat flutterRateType("%.2f", "Hz", 0.5f, 20.0f);
const vqParameterTypeFloat wowRateType("%.2f", "Hz", 0.1f, 4.0f);
const vqParameterTypeFloat feedbackType("%.0f", "%", 0.0f, 150.0f);
const vqParameterTypeFloat offsetType("%.0f", "ms", 0.0f, 50.0f);
const vqParameterTypeFloat shelfType("%.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeExp splitType("Hz", "%.0f", 5.0f, 20000.0f);
const vqParameterTypeExp smoothType("Hz", "%.0f", 1000.0f, 20000.0f);
const vqParameterTypeExp lowCutType("Hz", nullptr, 20.0f, 6000.0f);
const vqParameterTypeExp highCutType("Hz", nullptr, 200.0f, 20000.0f);
const vqParameterTypeExp resoFreqType("Hz", nullptr, 100.0f, 10000.0f);
const vqParameterTypeExp lowFreqType("Hz", nullptr, 20.0f, 1000.0f);
const vqParameterTypeExp midFreqType("Hz", nullptr, 40.0f, 16000.0f);
const vqParameterTypeExp highFreqType("Hz", nullptr, 2000.0f, 20000.0f);
const vqParameterTypeExp eqLowCutType("Hz", nullptr, 10.0f, 1000.0f);

const vqParameterTypeString distModelType(T::distortionModels, -1);
const vqParameterTypeString mod1ModeType(T::mod1Modes, -1);
const vqParameterTypeString mod2ModeType(T::mod2Modes, -1);
const vqParameterTypeString intervalType(T::pitchIntervals, -1);
const vqParameterTypeString pitchModeType(T::pitchModes, -1);
const vqParameterTypeString pitchTargetType(T::pitchTargets, -1);
const vqParameterTypeString tapModeType(T::tapModes, -1);
// The one choice list here that comes from DelayDivisions; the others come from SynthMultiTables.
const vqParameterTypeString divisionType(DelayDivisions::plenumList, -1);
const vqParameterTypeString reverbModeType(T::reverbModes, -1);
const vqParameterTypeString routingType(T::compressorRoutings, -1);
const vqParameterTypeString setupType(T::feedbackSetups, -1);
const vqParameterTypeString eqModeType(T::eqModes, -1);
const vqParameterTypeString placeholderType(T::placeholder, -1);
} // namespace SynthMultiTypeObjects
} // namespace Duzar::Ruzave
