/*
 * Runs a stereo signal through up to three waveshaping stages in series, working on a filtered
 * band of the input and adding only the change they make back to the dry signal. setParameter
 * turns normalised settings into targets, coefficients and dirty flags; process takes these up at
 * the start of a block, in controlTick about every 0.73 ms, or sample by sample. A model is a
 * column of modelProfiles that loadProfile plays through setParameter, which process does only
 * while the wet part is faded out. The first two stages use the BiTube law, while the third runs
 * one of eight laws, each compiled into a loop of its own through withMode. prepare has to come
 * before process, because it sets the tick length, the ramp rates and the starting point of every
 * glide and filter.
 */
#include "dsp/effects/drive/ProfiledDistortion.h"

#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

namespace Duzar::Ruzave
{
namespace
{
using PD = ProfiledDistortion;

// These objects describe how values are shown. setParameter does not read their ranges but repeats
// them as numbers, for instance 5 and 20000 for the split filters, so a range changed here has to
// be changed there too.
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypePercent percent2Type("%.2f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeOnOff onOffType;
const vqParameterTypeExp splitType("Hz", "%.0f", 5.0f, 20000.0f);
const vqParameterTypeExp smoothType("Hz", "%.0f", 1000.0f, 20000.0f);
const vqParameterTypeExp outLowpassType("Hz", "%.0f", 20.0f, 20000.0f);
const vqParameterTypeExp lowShelfFrequencyType("Hz", "%.0f", 100.0f, 2000.0f);
const vqParameterTypeExp highShelfFrequencyType("Hz", "%.0f", 500.0f, 10000.0f);
const vqParameterTypeExp dcType("Hz", "%.0f", 5.0f, 100.0f);
const vqParameterTypedB volumeType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypedB gain6Type("%+.1f", "dB", -100.0f, 6.0f);
const vqParameterTypeFloat thresholdType("%.2f", nullptr, -24.0f, 0.0f);
const vqParameterTypeFloat shelfGainType("%.1f", "dB", -24.0f, 24.0f);
const vqParameterTypeFloat qType("%.2f", "Hz", 0.0f, 1.0f);
const vqParameterTypeFloat differentiatorType("%.0f", "Hz", 10.0f, 200.0f);
const vqParameterTypeFloat addFrequencyType("%.2f", nullptr, 10.0f, 300.0f);
const vqParameterTypeFloat leakType("%.1f", "hz", 1.0f, 100.0f);
// The order of the names is the order of the columns in modelProfiles, and loadProfile also refers
// to some models by number.
const vqParameterTypeString
    modelType("Amp Classic|Amp Heavy|Tubes|Transformer|Vinyl|Speaker|Diodes|Synth|Digital", -1);
// A profile stores the mode as position / 7, which optionOf rounds back: 0.571429 is position 4,
// and Synth's 0.2 gives 1.4 and so position 1.
const vqParameterTypeString modeType("BiTube|Sine|Vinyl|Integrate|Differentiate|Uni-Tube+|Wrapped|Diodes",
                                     -1);

// The row keeps the address of the type object, so type has to name something that lives as long
// as the table, as the constants above do.
#define PD_ROW(i, id, name, type, def)                                                                       \
    {                                                                                                        \
        id, name, &type, nullptr, i, 0, def, 0                                                               \
    }
// Rows have to stay in index order, since setParameter, profileValue and loadProfile know the
// parameters by number. The settings of rows 8 to 60 are replaced from modelProfiles each time a
// model is loaded.
const vqParameterDescriptor table[PD::parameterCount] = {
    PD_ROW(0, "DistMasterDrive", "Distortion Depth", percentType, 0.0f),
    PD_ROW(1, "DistVary", "Distortion Vary", percentType, 0.0f),
    PD_ROW(2, "DistModel", "Distortion Model", modelType, 0.0f),
    PD_ROW(3, "DistMix", "Distortion Mix", percentType, 1.0f),
    PD_ROW(4, "DistSplitHP", "Distortion Input HP", splitType, 0.0f),
    PD_ROW(5, "DistSplitLP", "Distortion Input LP", splitType, 1.0f),
    PD_ROW(6, "DistSmooth", "Distortion Smooth", smoothType, 1.0f),
    PD_ROW(7, "DistDepthOffset", "Distortion Depth Offset", percentType, 1.0f),
    PD_ROW(8, "DistTube1On", "DistTube1On", onOffType, 0.0f),
    PD_ROW(9, "DistTube1Drive", "DistTubeDrive", percentType, 0.0f),
    PD_ROW(10, "DistTube1Soft", "DistTubePoint", percent2Type, 0.0f),
    PD_ROW(11, "DistTube1Bias", "DistTubeDepth", biPercentType, 0.5f),
    PD_ROW(12, "DistTube1VolComp", "DistTube1VolComp", percentType, 0.0f),
    PD_ROW(13, "DistTube1OutLPFreq", "DistTube1OutLPFreq", outLowpassType, 1.0f),
    PD_ROW(14, "DistTube1OutVol", "DistTube1OutVol", volumeType, 1.0f),
    PD_ROW(15, "DistTube1VolCompThresh", "DistTube1VolCompThresh", thresholdType, 0.0f),
    PD_ROW(16, "DistTube1Unused", "DistTube1Unused", percentType, 1.0f),
    PD_ROW(17, "DistTube2On", "DistTube2On", onOffType, 0.0f),
    PD_ROW(18, "DistTube2Drive", "DistTubeDrive", percentType, 0.0f),
    PD_ROW(19, "DistTube2Soft", "DistTubePoint", percent2Type, 0.0f),
    PD_ROW(20, "DistTube2Bias", "DistTubeDepth", biPercentType, 0.5f),
    PD_ROW(21, "DistTube2VolComp", "DistTube2VolComp", percentType, 0.0f),
    PD_ROW(22, "DistTube2OutLPFreq", "DistTube2OutLPFreq", outLowpassType, 1.0f),
    PD_ROW(23, "DistTube2OutVol", "DistTube2OutVol", volumeType, 1.0f),
    PD_ROW(24, "DistTube2VolCompThresh", "DistTube2VolCompThresh", thresholdType, 0.0f),
    PD_ROW(25, "DistTube2Unused", "DistTube2Unused", percentType, 1.0f),
    PD_ROW(26, "DistTube3On", "DistTube3On", onOffType, 1.0f),
    PD_ROW(27, "DistTube3Drive", "DistTube3Drive", percentType, 0.0f),
    PD_ROW(28, "DistTube3Soft", "DistTube3Soft", percent2Type, 0.0f),
    PD_ROW(29, "DistTube3Bias", "DistTube3Bias", biPercentType, 0.5f),
    PD_ROW(30, "DistTube3VolComp", "DistTube3VolComp", percentType, 0.0f),
    PD_ROW(31, "DistTube3OutLPFreq", "DistTube3OutLPFreq", outLowpassType, 1.0f),
    PD_ROW(32, "DistTube3OutVol", "DistTube3OutVol", volumeType, 1.0f),
    PD_ROW(33, "DistTube3PreLoShelfFreq", "DistTube3PreLoShelfFreq", lowShelfFrequencyType, 0.5f),
    PD_ROW(34, "DistTube3PreLoShelfGain", "DistTube3PreLoShelfGain", shelfGainType, 0.5f),
    PD_ROW(35, "DistTube3PreLoShelfQ", "DistTube3PreLoShelfQ", qType, 0.5f),
    PD_ROW(36, "DistTube3PreHiShelfFreq", "DistTube3PreHiShelfFreq", highShelfFrequencyType, 1.0f),
    PD_ROW(37, "DistTube3PreHiShelfGain", "DistTube3PreHiShelfGain", shelfGainType, 0.5f),
    PD_ROW(38, "DistTube3PreHiShelfQ", "DistTube3PreHiShelfQ", qType, 0.27f),
    PD_ROW(39, "DistTube3PostLoShelfFreq", "DistTube3PostLoShelfFreq", lowShelfFrequencyType, 1.0f),
    PD_ROW(40, "DistTube3PostLoShelfGain", "DistTube3PostLoShelfGain", shelfGainType, 0.5f),
    PD_ROW(41, "DistTube3PostLoShelfQ", "DistTube3PostLoShelfQ", qType, 0.27f),
    PD_ROW(42, "DistTube3PostHiShelfFreq", "DistTube3PostHiShelfFreq", highShelfFrequencyType, 1.0f),
    PD_ROW(43, "DistTube3PostHiShelfGain", "DistTube3PostHiShelfGain", shelfGainType, 0.5f),
    PD_ROW(44, "DistTube3PostHiShelfQ", "DistTube3PostHiShelfQ", qType, 0.27f),
    PD_ROW(45, "DistTube3VolCompThresh", "DistTube3VolCompThresh", thresholdType, 0.0f),
    PD_ROW(46, "DistTube3Mode", "DistTube3Mode", modeType, 0.0f),
    PD_ROW(47, "DistTube3SineStereo", "DistTube3SineStereo", onOffType, 0.0f),
    PD_ROW(48, "DistLowShelfMasterLink", "DistLowShelfMasterLink", percentType, 0.0f),
    PD_ROW(49, "DistTube3DiffHPFreq", "DistTube3DiffHPFreq", differentiatorType, 0.0f),
    PD_ROW(50, "DistTube3Dummy6", "DistTube3Dummy6", percentType, 0.0f),
    PD_ROW(51, "DistTube3Dummy7", "DistTube3Dummy7", percentType, 0.0f),
    PD_ROW(52, "DistTube3Dummy8", "DistTube3Dummy8", percentType, 0.0f),
    PD_ROW(53, "DistTube3Dummy9", "DistTube3Dummy9", percentType, 0.0f),
    PD_ROW(54, "DistTube3Dummy10", "DistTube3Dummy10", percentType, 0.0f),
    PD_ROW(55, "DistOutGain", "DistOutGain", gain6Type, 0.708f),
    PD_ROW(56, "DistDCFreq", "DistDCFreq", dcType, 0.0f),
    PD_ROW(57, "DistOutLPQ", "DistOutLPQ", qType, 0.7f),
    PD_ROW(58, "DistAddLPFreq", "DistAddLPFreq", addFrequencyType, 0.0f),
    PD_ROW(59, "DistAddLPGain", "DistAddLPGain", gain6Type, 0.0f),
    PD_ROW(60, "DistIntegratorLeak", "DistIntegratorLeak", leakType, 0.0f),
    PD_ROW(61, "DistOversample", "DistOversample", onOffType, 1.0f),
    PD_ROW(62, "DistDummy6", "DistDummy6", percentType, 0.0f),
    PD_ROW(63, "DistDummy7", "DistDummy7", percentType, 0.0f),
    PD_ROW(64, "DistDummy8", "DistDummy8", percentType, 0.0f),
    PD_ROW(65, "DistDummy9", "DistDummy9", percentType, 0.0f),
    PD_ROW(66, "DistDummy10", "DistDummy10", percentType, 0.0f),
    PD_ROW(67, "DistDummy11", "DistDummy11", percentType, 0.0f),
    PD_ROW(68, "DistDummy12", "DistDummy12", percentType, 0.0f),
    PD_ROW(69, "DistDummy13", "DistDummy13", percentType, 0.0f),
    PD_ROW(70, "DistDummy14", "DistDummy14", percentType, 0.0f),
    PD_ROW(71, "DistWriteAction", "DistWriteAction", onOffType, 0.0f),
};
#undef PD_ROW

// Entries 8 to 60, one row per entry, one column per model (Amp Classic, Amp Heavy, Tubes,
// Transformer, Vinyl, Speaker, Diodes, Synth, Digital).
const float modelProfiles[53][PD::modelCount] = {
    {1, 0, 1, 0, 0, 0, 0, 0, 0},
    {0.1f, 0, 0.115f, 0.74f, 0.1f, 0, 0.1f, 0, 0.74f},
    {0.245f, 0, 1, 0.245f, 0.245f, 0, 0.245f, 0, 0.245f},
    {0.7485f, 0.5f, 0.5f, 0.7485f, 0.7485f, 0.5f, 0.7485f, 0.5f, 0.7485f},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0, 0, 0, 0, 0}, // 17
    {0.05f, 0, 0, 0, 0, 0, 0, 0, 0},
    {0.225001f, 0, 1, 0.6f, 1, 0, 1, 0, 0.6f},
    {0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0.420001f, 1, 1, 1, 1, 0.420001f},
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 1, 1, 1, 1, 1, 1}, // 26
    {0.4f, 1, 1, 0.97f, 0.700498f, 0.795f, 1, 0.3f, 0.405f},
    {0.245f, 0.02f, 0.71f, 0.5f, 0.600001f, 0, 0.63f, 0, 0},
    {0.5f, 0.5f, 0.5f, 0.5f, 0, 0.5f, 0, 0.5f, 0.5f},
    {0.764999f, 0.7f, 0, 0, 0, 0, 0, 0.1975f, 0.3f},
    {0.94f, 0.941f, 0.865f, 0.885f, 1, 1, 0.92605f, 1, 0.958354f},
    {0.885f, 1, 0.612001f, 0.796499f, 1, 1, 0.7065f, 0.5005f, 0.817002f},
    {0.1355f, 0.525f, 0.4905f, 0.4195f, 0, 0, 0.367f, 0.525f, 0.232f}, // 33
    {0.312f, 0.246f, 0.5f, 0.437f, 0.3745f, 0.5f, 0, 0.5f, 0.457499f},
    {0.3035f, 0.5f, 0.3035f, 0.195f, 0.3035f, 0.37f, 0.8f, 0.5f, 0.195f},
    {0.468f, 0.695002f, 0.5245f, 0.4f, 0.355f, 0, 0.555f, 0.695002f, 0.462756f},
    {0.374f, 0.312501f, 0.542f, 0.625499f, 0.436499f, 0.5f, 0.5f, 0.5f, 0.541497f},
    {0.502001f, 0.598498f, 0.501499f, 0.502001f, 0.502001f, 0.5f, 0.502001f, 0.5f, 0.502001f},
    {0.135001f, 0.232f, 0.311f, 0.4215f, 0, 0.2315f, 0.768622f, 0.232001f, 0.2315f}, // 39
    {0.687004f, 0.7075f, 0.5f, 0.584f, 0.623999f, 0.5f, 0.5f, 0.583499f, 0.5425f},
    {0.2955f, 0.404499f, 0.2955f, 0.195001f, 0.2955f, 0.355f, 0.2955f, 0.2495f, 0.195001f},
    {0.470499f, 0.6445f, 0.564998f, 0.37f, 0.3555f, 0.2325f, 0.3555f, 0.6445f, 0.462756f},
    {0.625496f, 0.668001f, 0.459f, 0.3545f, 0.562499f, 0.583333f, 0.5f, 0.5f, 0.4585f},
    {0.505f, 0.602f, 0.505f, 0.505f, 0.505f, 0.327f, 0.505f, 0.602f, 0.505f},
    {0.5f, 0.250001f, 1, 0.5f, 0.5f, 0, 0.5f, 0.500001f, 0.5f}, // 45
    {0, 0, 0.714286f, 0.428571f, 0.285714f, 0.571429f, 1, 0.2f, 0.857143f},
    {0, 0, 0, 0, 0, 1, 0, 1, 1},
    {0.205f, 0.2f, 0.19f, 0.2f, 0.205f, 0.204001f, 0.205f, 0.2f, 0.2f},
    {0, 0, 1, 0, 0, 1, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0}, // 50 to 54
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0.708f, 0.708f, 0.708f, 0.708f, 0.708f, 0.708f, 0.708f, 0.708f, 0.708f}, // 55
    {0.245f, 0, 0.69f, 0.245f, 0.245f, 0, 0.245f, 0, 0.245f},
    {0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f},
    {0, 0, 0, 0.0345f, 0, 0, 0, 0, 0.0345f},
    {0, 0, 0, 0.499999f, 0, 0, 0, 0, 0.5015f},
    {0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.0404999f, 0.1f, 0.1f, 0}, // 60
};

// Tabulates one period, v from -2 up to but not including 2, of the odd polynomial (32v - 12v³ +
// v⁵) / 21. It gives 0 at v = 0, 1 at v = 1 and 0 at both ends, where the slopes agree as well, so
// the table can be repeated without a step or a corner.
std::array<float, PD::curveSize> makeCurve()
{
    std::array<float, PD::curveSize> c{};
    for (int i = 0; i < PD::curveSize; ++i)
    {
        // Entry 0 is v = -2 and entry curveSize / 2 is v = 0, which is why curve adds half a table
        // to its index. The 4.0 makes the division a floating-point one.
        const double v = 4.0 * i / PD::curveSize - 2.0;
        c[size_t(i)] = float((32.0 * v - 12.0 * v * v * v + v * v * v * v * v) / 21.0);
    }
    return c;
}
// Filled once during static initialisation; curve and curveEntry only read it.
const std::array<float, PD::curveSize> shaperCurve = makeCurve();

// Equal steps of v multiply the result by equal ratios, from a at v = 0 to b at v = 1. With 5 and
// 20000, v = 0.5 gives about 316 Hz. a must not be 0.
float expLaw(float a, float b, float v)
{
    return a * std::pow(b / a, v);
}

// Zero counts as positive, so the result is 1 or -1 and never 0. The laws work on a magnitude and
// multiply the sign back in with this.
float sgn(float v)
{
    return v >= 0.0f ? 1.0f : -1.0f;
}

// Rounds to the nearest of count evenly spaced positions and clamps, so a profile value that is
// slightly off still finds its option: v = 0.428571 with 8 options gives 3.
int32_t optionOf(float v, int32_t count)
{
    return std::clamp(int32_t(std::lround(v * float(count - 1))), 0, count - 1);
}
// The BiTube law, which stages 1 and 2 always use: written out here so that their per-sample
// calls inline.
inline float biTubeLaw(float weight, const PD::Stage& s, float x)
{
    // inputScale is meant to be 1 / (1 + |inputOffset|), so an input within ±1 stays within ±1
    // after the shift: offset 0.5 and x = 1 give 1.5 / 1.5 = 1.
    const float x0 = (x + s.inputOffset) * s.inputScale;
    // kneeScale lifts the magnitude before the knee. With a knee of 0.25 it is 1.5, so the output
    // is already full at a driven level of 1.25 / 1.5, about 0.83, and a driven level of 1 still
    // saturates.
    const float a = std::fabs(x0 * s.driveGain[0]) * s.kneeScale;
    float k = a;
    // These are the same three pieces as ProfiledDistortion::knee, and the two have to stay alike,
    // or stages 1 and 2 would differ from a BiTube third stage.
    if (a > 1.0f + s.knee)
        k = 1.0f;
    else if (!s.hard && s.knee > 0.0f && a > 1.0f - s.knee)
        k = (s.kneeA * a + s.kneeB) * a + s.kneeC;
    const float y = (x0 >= 0.0f ? k : -k) * s.compensation;
    // At weight 0 the input passes unchanged, so a stage fades in with depth instead of jumping
    // in.
    return (1.0f - weight) * x + weight * y;
}
} // namespace

const vqParameterDescriptor* ProfiledDistortion::parameterTable()
{
    return table;
}

float ProfiledDistortion::profileValue(int32_t m, int64_t index)
{
    // Columns start at parameter 8, hence index - 8, and 60 is the last of the 53 rows. An unknown
    // model or index reads as 0 instead of reaching outside the table.
    if (m < 0 || m >= modelCount || index < 8 || index > 60) return 0.0f;
    return modelProfiles[index - 8][m];
}

float ProfiledDistortion::curveEntry(int32_t i)
{
    // The remainder of a negative i is negative in C++, so the size is added and the remainder
    // taken again: i = -1 reads the last entry.
    return shaperCurve[size_t(((i % curveSize) + curveSize) % curveSize)];
}

float ProfiledDistortion::curve(float u)
{
    // The lookup is periodic with period 4: reducing first keeps the index inside the table for
    // any argument, however large.
    if (!std::isfinite(u)) u = 0.0f;
    // u - 4 floor(u / 4) is exact in floating point (every term is a multiple of u's last
    // place) and far cheaper than fmod.
    // The truncating conversion is floor for the non-negative arguments the laws pass, and far
    // cheaper than a library call.
    const float quarter = u * 0.25f;
    // Truncation rounds towards zero, so it equals floor only from 0 upwards; negative arguments
    // need the real floor. The upper bound keeps the value inside the range of int64_t.
    const float whole = (quarter >= 0.0f && quarter < 1e9f) ? float(int64_t(quarter)) : std::floor(quarter);
    float r = u - 4.0f * whole;
    if (r < 0.0f) r += 4.0f;
    // For u just below 0, such as -1e-20, the remainder rounds to exactly 4, which is the same
    // phase as 0.
    if (r >= 4.0f) r = 0.0f;
    // The position (r / 4 + 1/2) · size, with the half-table offset added to the integer part
    // so that the fraction keeps the argument's precision.
    const float q = r * (0.25f * float(curveSize));
    const int32_t i = int32_t(q);
    const float f = q - float(i);
    // Moves phase 0 to the middle of the table, where v = 0 is stored. For u = 3 the position is
    // 3/4 + 1/2 of the table, which wraps to 1/4, the entry for v = -1, so the result is -1.
    int32_t a = i + curveSize / 2;
    if (a >= curveSize) a -= curveSize;
    // The neighbour after the last entry is entry 0, because the table holds exactly one period.
    const int32_t b = a + 1 < curveSize ? a + 1 : 0;
    return (1.0f - f) * shaperCurve[size_t(a)] + f * shaperCurve[size_t(b)];
}

// Maps a magnitude to the clipped level: unchanged below 1 - knee, a quadratic between 1 - knee
// and 1 + knee, and 1 above. It expects a to be non-negative and already multiplied by kneeScale,
// and updateKnee to have run since the knee last changed.
float ProfiledDistortion::knee(const Stage& s, float a)
{
    if (a > 1.0f + s.knee) return 1.0f;
    if (!s.hard && s.knee > 0.0f && a > 1.0f - s.knee) return (s.kneeA * a + s.kneeB) * a + s.kneeC;
    return a;
}

// Solves for the quadratic that meets the straight line at 1 - k with slope 1 and the ceiling at 1
// + k with slope 0. For k = 0.25 the coefficients are -1, 2.5 and -0.5625, which map 0.75 to 0.75,
// 1 to 0.9375 and 1.25 to 1.
void ProfiledDistortion::updateKnee(Stage& s)
{
    if (!s.hard && s.knee > 0.0f)
    {
        const float k = s.knee;
        s.kneeA = -0.25f / k;
        s.kneeB = (1.0f / k + 1.0f) * 0.5f;
        s.kneeC = (2.0f - k - 1.0f / k) * 0.25f;
        s.kneeScale = 1.0f + k + k;
    }
    else
    {
        // With a knee of 0 the law becomes a plain clamp at 1, and the quadratic's old
        // coefficients are not read.
        s.knee = 0.0f;
        s.kneeScale = 1.0f;
    }
}

// Derives the stage's gain and level targets from the depth; it changes no gliding value itself.
// on is the number of stages switched on, so switching one stage changes the targets of the
// others.
void ProfiledDistortion::updateStageGains(Stage& s, float depth, int32_t on)
{
    // Taking the root shares the depth between the stages in series, so that their factors
    // multiply back to it: depth 0.25 over two stages gives 0.5 each. With no stage on, the root
    // is skipped because 1 / on would divide by 0.
    const float p = on > 0 ? std::pow(depth, 1.0f / float(on)) : depth;
    const float dd = s.drive * p;
    if (s.mode == wrapped)
        s.driveGainTarget[0] = s.driveGainTarget[1] = 50.0f * dd + 1.0f;
    else
    {
        // The cube gives fine control at low settings: a drive of 0.5 gives a gain of 151, and
        // full drive 1201. The added 1 leaves the gain at unity when depth or drive is 0.
        s.driveGainTarget[0] = 1200.0f * dd * dd * dd + 1.0f;
        // The second gain belongs to the right channel of the sine law when its stereo switch is
        // on. A drive 5 % higher gives about 175 where the left has 151, so the two channels fold
        // at different levels.
        const float hot = 1.05f * dd;
        s.driveGainTarget[1] = 1200.0f * hot * hot * hot + 1.0f;
    }
    // Starts from the exact inverse of the gain. Below the threshold the exponent eases the cut: 1
    // leaves it whole, while a large one holds the level near the threshold. With threshold 1,
    // gain 151 and exponent 13.5, the level is about 0.69 instead of 0.0066.
    float v = 1.0f / s.driveGainTarget[0];
    const float t = s.compensationThreshold;
    if (v < t) v = t * std::pow(v / t, 1.0f / s.compensationExponent);
    s.compensationTarget = v * s.outputVolume;
}

namespace
{
// One shaping law, chosen when compiled, so that a block's per-sample calls inline the law they
// run instead of dispatching on the mode each sample.
template <int32_t M>
__attribute__((always_inline)) inline float shapeAs(const PD::Shared& sh, PD::Stage& s,
                                                    PD::StageChannelState& st, int channel, float x)
{
    // The weight of the shaped signal at low depth. The vinyl, differentiate and diode laws do not
    // use it, as they blend or scale by other means.
    const float w = sh.weight;
    if constexpr (M == PD::sine)
    {
        const float g = (channel == 1 && sh.sineStereo) ? s.driveGain[1] : s.driveGain[0];
        // Between gain 1 and 2 the output moves from dry to folded; at 1.5 it is half of each.
        // Without this, unity gain would still colour the sound, because the curve's slope at 0 is
        // 32 / 21.
        const float c = g > 2.0f ? 1.0f : g - 1.0f;
        // The curve is periodic, so a driven level past 2 folds over into the opposite sign: |g x|
        // = 3 reads -1.
        const float y = sgn(x) * s.compensation * PD::curve(std::fabs(g * x));
        return (1.0f - c) * x + c * y;
    }
    else if constexpr (M == PD::vinyl)
    {
        const float k = s.drive * sh.depth;
        const float h = std::fabs(x);
        // soft runs from the square law 4h² at 0 to the straight h at 1. The two agree at h =
        // 0.25, and the clamp holds loud input at 1.
        const float q = std::clamp((4.0f * h * h - h) * (1.0f - s.soft * s.soft) + h, -1.0f, 1.0f);
        return (1.0f - k) * x + k * s.outputVolume * q;
    }
    else if constexpr (M == PD::integrate)
    {
        // A leaky running sum. leak is below 1, so a constant input settles at a finite level
        // instead of growing without end.
        st.sum = (st.sum + x) * sh.leak;
        const float e = st.sum;
        const float k = s.drive * sh.depth;
        const float ik = 1.0f - k;
        // The ceiling on the sum falls steeply with k: 200 at 0, about 14.4 at 0.5 and 2 at 1. Low
        // notes build up the largest sums, so they reach it first.
        const float limit = 200.0f - 198.0f * (1.0f - ik * ik * ik * ik);
        const float r = std::fabs(e) / limit;
        // soft moves from one pass through the curve to two. The curve is 1 at r = 1, so the level
        // meets the ceiling without a step.
        const float m = r > 1.0f ? 1.0f : (1.0f - s.soft) * PD::curve(r) + s.soft * PD::curve(PD::curve(r));
        const float y = sgn(e) * limit * m;
        // Taking the difference between successive limited sums undoes the integration. While the
        // sum rests at its ceiling the difference is 0. last has to keep the limited sum, not the
        // output.
        const float delta = y - st.last;
        st.last = y;
        // Makes up for level lost at high drive, from 1 at k = 0.5 to 2 at k = 1, with no step at
        // the changeover.
        const float boost = k > 0.5f ? 2.0f * k : 1.0f;
        const float z = boost * delta * s.outputVolume;
        return (1.0f - w) * x + w * z;
    }
    else if constexpr (M == PD::differentiate)
    {
        const float c = sh.differentiatorCoefficient;
        // Splits off the low band, which bypasses the limiter and is added back in the return.
        st.split += (x - st.split) * c;
        const float xh = x - st.split;
        // Here sum holds the previous high-band sample and last the rebuilt signal, whereas the
        // integrate law uses the same fields for its running sum and its limited sum.
        const float delta = xh - st.sum;
        st.sum = xh;
        const float k = s.drive * sh.depth;
        // The largest step allowed between two samples: 1 at k = 0, about 0.25 at 0.5 and 0.001 at
        // 1. This makes the law a slew limiter that dulls fast, loud movement.
        const float limit = 1.0f - 0.999f * (1.0f - (1.0f - k) * (1.0f - k));
        const float r = std::fabs(delta) / limit;
        const float m = r > 1.0f ? 1.0f : (1.0f - s.soft) * PD::curve(r) + s.soft * r;
        // Adds the limited step to the previous value, turning steps back into a signal. Limiting
        // leaves errors that pile up in this sum, so last is stored with the leak and the slow
        // part, smooth, is subtracted on return.
        const float v = limit * sgn(delta) * m + st.last;
        st.smooth += (v - st.smooth) * c;
        st.last = v * sh.leak;
        return (st.split + v - st.smooth) * s.outputVolume;
    }
    else if constexpr (M == PD::uniTube)
    {
        const float k = s.drive * sh.depth;
        const float f = 3.9f * k * k + 0.1f;
        // Centres the input on 0.5 and scales it by f / 2, which the later 2 / f undoes. Only the
        // upper side clips: at k = 1, f is 4 and x = 0.25 already reaches 1, while values below 0
        // go straight through.
        const float g = 0.5f * f * x + 0.5f;
        const float t = g > 1.0f ? 1.0f : (g < 0.0f ? g : PD::curve(g));
        // A silent input does not give 0 here; the DC removal that follows the third stage takes
        // out the standing offset.
        const float y = 2.0f * s.outputVolume * t / f - 1.0f;
        return (1.0f - w) * x + w * y;
    }
    else if constexpr (M == PD::wrapped)
    {
        float e = std::fabs(s.driveGain[0] * x);
        // An infinite value would make the remainder below infinity minus infinity, which is NaN.
        if (!std::isfinite(e)) e = 0.0f;
        // With the stereo switch on, the right channel wraps at a slightly shorter interval, so
        // the two sides differ, but only once the driven level passes 1.
        const float modulus = (channel == 1 && sh.sineStereo && e > 1.0f) ? 1.95f : 2.0f;
        const float e1 = e + 1.0f;
        const float turns = e1 / modulus;
        // Wraps a level past 1 round to the opposite sign: e = 1.5 gives 2.5, remainder 0.5 and
        // output -0.5. Below 1 the remainder is e + 1, so the level comes out unchanged.
        float r = e1 - modulus * (turns < 1e9f ? float(int64_t(turns)) : std::floor(turns));
        if (r < 0.0f)
            r += modulus;
        else if (r >= modulus)
            r -= modulus;
        const float y = sgn(x) * (r - 1.0f) * s.compensation;
        return (1.0f - w) * x + w * y;
    }
    else if constexpr (M == PD::diodes)
        return x >= 0.0f ? s.diodeLevel[channel & 1] : -s.diodeLevel[channel & 1];
    else
    {
        // The same law as biTubeLaw, here for the third stage.
        const float x0 = (x + s.inputOffset) * s.inputScale;
        const float a = std::fabs(x0 * s.driveGain[0]) * s.kneeScale;
        const float y = sgn(x0) * PD::knee(s, a) * s.compensation;
        return (1.0f - w) * x + w * y;
    }
}

/** Calls body with the law of mode as a compile-time constant; a mode out of range is BiTube's. */
template <typename Body> __attribute__((always_inline)) inline auto withMode(int32_t mode, Body&& body)
{
    using C = std::integral_constant<int32_t, PD::biTube>;
    // Each case makes its own instance of body. A new law needs a branch in shapeAs, a case here,
    // a name in modeType and a higher option count in setParameter, and it shifts every stored
    // value of parameter 46.
    switch (mode)
    {
    case PD::sine:
        return body(std::integral_constant<int32_t, PD::sine>{});
    case PD::vinyl:
        return body(std::integral_constant<int32_t, PD::vinyl>{});
    case PD::integrate:
        return body(std::integral_constant<int32_t, PD::integrate>{});
    case PD::differentiate:
        return body(std::integral_constant<int32_t, PD::differentiate>{});
    case PD::uniTube:
        return body(std::integral_constant<int32_t, PD::uniTube>{});
    case PD::wrapped:
        return body(std::integral_constant<int32_t, PD::wrapped>{});
    case PD::diodes:
        return body(std::integral_constant<int32_t, PD::diodes>{});
    default:
        return body(C{});
    }
}
} // namespace

// Picks the law on each call, which suits single samples; process picks it once per block instead.
float ProfiledDistortion::shape(const Shared& sh, Stage& s, StageChannelState& st, int channel, float x)
{
    return withMode(s.mode, [&](auto mode) { return shapeAs<mode.value>(sh, s, st, channel, x); });
}

ProfiledDistortion::Shared ProfiledDistortion::sampleShared() const
{
    Shared sh;
    sh.depth = sampleDepth;
    // The shaped share grows with depth and is complete from 0.2 on; depth 0.1 gives 0.5. It reads
    // the depth glided for the current sample, so it has to be fetched again for each one.
    sh.weight = sampleDepth > 0.2f ? 1.0f : 5.0f * sampleDepth;
    sh.leak = leak;
    sh.differentiatorCoefficient = differentiatorCoefficient;
    sh.sineStereo = sineStereo;
    return sh;
}

float ProfiledDistortion::shapeSample(Stage& s, StageChannelState& st, int channel, float x)
{
    return shape(sampleShared(), s, st, channel, x);
}

template <int32_t M>
__attribute__((always_inline)) inline void ProfiledDistortion::shapeStage3As(float& left, float& right)
{
    Stage& s = stages[2];
    const Shared sh = sampleShared();
    float* io[2] = {&left, &right};
    for (int c = 0; c < 2; ++c)
    {
        const float x = *io[c];
        // Each stage has two channel states in a row, so the third stage's begin at 4.
        StageChannelState& st = channelStates[4 + c];
        if (oversampleActive)
        {
            // Shapes the midpoint between the previous and the current input before the current
            // one, then averages the two. The order matters, because laws with memory advance
            // twice per sample. For a step from 0 to 1, a unity law sees 0.5 and 1 and gives 0.75.
            const float a = shapeAs<M>(sh, s, st, c, 0.5f * (previousStage3Input[c] + x));
            const float b = shapeAs<M>(sh, s, st, c, x);
            previousStage3Input[c] = x;
            *io[c] = 0.5f * (a + b);
        }
        else
            *io[c] = shapeAs<M>(sh, s, st, c, x);
    }
}

void ProfiledDistortion::shapeStage3(float& left, float& right)
{
    withMode(stages[2].mode, [&](auto mode) { shapeStage3As<mode.value>(left, right); });
}

ProfiledDistortion::ProfiledDistortion(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info)
{
    for (Stage& s : stages)
        s.outputLowpass.setSampleRate(0.0f);
    for (SmoothedBiquad* f : {&splitHighPassFilter, &splitLowPassFilter, &preLowShelf, &preHighShelf,
                              &postHighShelf, &postLowShelf, &diodeHighPass})
        f->setSampleRate(0.0f);
    setParameterTable(table, visibleCount, parameterCount);
}

ProfiledDistortion::~ProfiledDistortion() = default;

int32_t ProfiledDistortion::stagesOn() const
{
    // updateStageGains uses this count, 0 to 3, as the degree of its root.
    return int32_t(stages[0].on) + int32_t(stages[1].on) + int32_t(stages[2].on);
}

void ProfiledDistortion::designOutputLowpass(Stage& s, bool immediate)
{
    // Before the sample rate is known, 44100 stands in for it, so that coefficients can be
    // computed without dividing by 0; prepare works them out again.
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // The wanted frequency is stored unlimited and held below Nyquist only here, so a later,
    // higher rate gets it back. At 44100 Hz the limit is 19845 Hz. prepare passes immediate as
    // true, setParameter as false.
    s.outputLowpass.setLowPass(immediate, std::min(s.outputLowpassFrequency, 0.45f * sr), outputLowpassQ,
                               1.0f, sr);
}

// Takes a normalised value and updates what depends on it. Costly or shared results are only
// marked dirty, for process or controlTick to work out together. The host, prepare and loadProfile
// all come through here, so a loaded profile behaves like settings made by hand.
void ProfiledDistortion::setParameter(int64_t index, float v)
{
    if (!isParameterIndex(index)) return;
    v = Equalisers::unitRange(v);
    // Stored before the switch, since prepare and case 7 read settings back from values.
    vqDSP::setParameter(index, v);
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // Parameters 8 to 16 belong to the first stage, 17 to 25 to the second and those above to the
    // third.
    const auto stageOf = [](int64_t i) -> int { return i < 17 ? 0 : (i < 26 ? 1 : 2); };
    switch (index)
    {
    case 0:
        depthTarget = v * depthOffset;
        return;
    case 1:
        // Full Vary can take up to 60 % off the depth; process draws the amount at random.
        varyAmount = 0.6f * v;
        return;
    case 2:
        // Only a request: process changes the model once the wet signal can be faded out.
        requestedModel = optionOf(v, modelCount);
        return;
    case 3:
        mixAmount = v;
        return;
    case 4:
        splitHighPassTarget = std::max(30.0f, expLaw(5.0f, 20000.0f, v));
        // The filter never goes below 30 Hz, so the lowest settings fade it out instead: fully
        // bypassed at 0, half at 0.025 and fully in from 0.05.
        highPassBypassTarget = v < 0.05f ? 1.0f - 20.0f * v : 0.0f;
        return;
    case 5:
        splitLowPassTarget = std::min(expLaw(5.0f, 20000.0f, v), 0.45f * sr);
        return;
    case 6:
        smoothCoefficientTarget = onePoleCoefficient(std::min(expLaw(1000.0f, 20000.0f, v), 0.45f * sr) / sr);
        return;
    case 7:
        depthOffset = v;
        // depthTarget is the product of both settings, so the stored master drive is applied again
        // with the new offset.
        setParameter(0, values[0]);
        return;
    case 8:
    case 17:
    case 26:
        stages[stageOf(index)].on = v > 0.5f;
        // Any switch changes the number of active stages and with it the depth share of each.
        gainsDirty = true;
        return;
    case 9:
    case 18:
    case 27:
        stages[stageOf(index)].drive = v;
        gainsDirty = true;
        return;
    case 10:
    case 19:
    case 28:
    {
        Stage& s = stages[stageOf(index)];
        s.soft = v;
        s.knee = v * v;
        // Below 0.01 the knee is left out altogether, so updateKnee never divides by a tiny value.
        s.hard = v < 0.01f;
        kneesDirty = true;
        if (index == 28)
        {
            // The follower's rate falls from e^12 per second at 0 to 1 per second at 1. The right
            // channel uses v - 0.1 and so is about 3.3 times faster, which sets the two sides
            // apart.
            diodeEnvelopeCoefficient[0] = 1.0f - std::exp(-std::exp(12.0f - 12.0f * v) / sr);
            diodeEnvelopeCoefficient[1] = 1.0f - std::exp(-std::exp(12.0f - 12.0f * (v - 0.1f)) / sr);
        }
        return;
    }
    case 11:
    case 20:
    case 29:
        stages[stageOf(index)].bias = (v - 0.5f) * 2.0f;
        return;
    case 12:
    case 21:
    case 30:
    {
        const float u = 1.0f - v;
        // Full compensation, v = 1, gives exponent 1; v = 0 gives 101, which hardly lowers the
        // level below the threshold. The cube packs most of the change into the low end.
        stages[stageOf(index)].compensationExponent = u * u * u * 100.0f + 1.0f;
        gainsDirty = true;
        return;
    }
    case 13:
    case 22:
    case 31:
    {
        Stage& s = stages[stageOf(index)];
        s.outputLowpassFrequency = expLaw(20.0f, 20000.0f, v);
        designOutputLowpass(s, false);
        // At the top setting the filter is skipped completely instead of running at 20 kHz.
        s.outputLowpassOn = v < 1.0f;
        return;
    }
    case 14:
    case 23:
    case 32:
        stages[stageOf(index)].outputVolume = v * v;
        gainsDirty = true;
        return;
    case 15:
    case 24:
    case 45:
        // From -24 dB, about 0.063, up to 0 dB. It never reaches 0, which updateStageGains divides
        // by.
        stages[index == 45 ? 2 : stageOf(index)].compensationThreshold =
            std::pow(10.0f, (-24.0f + 24.0f * v) / 20.0f);
        gainsDirty = true;
        return;
    case 33:
    case 39:
        // The comparison serves as the index: 0 is the shelf before the third stage, 1 the one
        // after it.
        lowShelfFrequency[index == 39] = expLaw(100.0f, 2000.0f, v);
        lowShelvesDirty = true;
        // In diode mode the post shelves do not run, and this frequency sets a one-pole high-pass
        // instead.
        if (index == 39) diodeHighpassCoefficient = onePoleCoefficient(lowShelfFrequency[1] / sr);
        return;
    case 34:
    case 40:
        // Kept in decibels because updateLowShelves scales it by the link factor; the high shelves
        // have no link and store a plain gain.
        lowShelfGainDb[index == 40] = -24.0f + 48.0f * v;
        lowShelvesDirty = true;
        return;
    case 35:
    case 41:
        lowShelfQ[index == 41] = v;
        lowShelvesDirty = true;
        return;
    case 36:
    case 42:
        highShelfFrequency[index == 42] = expLaw(500.0f, 10000.0f, v);
        highShelvesDirty = true;
        return;
    case 37:
    case 43:
        highShelfA[index == 43] = std::pow(10.0f, (-24.0f + 48.0f * v) / 20.0f);
        highShelvesDirty = true;
        return;
    case 38:
    case 44:
        highShelfQ[index == 44] = v;
        highShelvesDirty = true;
        return;
    case 46:
        stages[2].mode = optionOf(v, 8);
        return;
    case 47:
        sineStereo = v > 0.5f;
        gainsDirty = true;
        return;
    case 48:
        linkPoint = v;
        return;
    case 49:
        differentiatorCoefficient = onePoleCoefficient((10.0f + 190.0f * v) / sr);
        return;
    case 55:
        // The square law gives twice the level at the top, and the profiles' 0.708 comes out at
        // about 1.
        outputGain = 2.0f * v * v;
        return;
    case 56:
        dcCoefficient = onePoleCoefficient(expLaw(5.0f, 100.0f, v) / sr);
        return;
    case 57:
        // All three output low-passes share this Q, so each has to be designed again.
        outputLowpassQ = v;
        for (Stage& s : stages)
            designOutputLowpass(s, false);
        return;
    case 58:
        addLowpassCoefficient = onePoleCoefficient((10.0f + 290.0f * v) / sr);
        return;
    case 59:
        addLowpassGain = 2.0f * v * v;
        return;
    case 60:
        // The sum's leak per sample, just under 1; a higher frequency lowers it, so the sum
        // forgets sooner.
        leak = 1.0f - onePoleCoefficient((1.0f + 99.0f * v) / sr);
        return;
    case 61:
        oversample = v > 0.5f;
        return;
    case writeAction:
        // Only the switch's state is kept: the effect writes no file, least of all from the
        // audio thread.
        writeLatch = v > 0.5f;
        return;
    // The remaining numbers, such as 16, 25, 50 to 54 and 62 to 70, are stored but change nothing
    // in the sound.
    default:
        return;
    }
}

// Runs at most once per block, as nothing that glides feeds these shelves, whereas the low shelves
// follow the depth and are redone in controlTick.
void ProfiledDistortion::updateHighShelves(bool immediate)
{
    highShelvesDirty = false;
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    SmoothedBiquad* shelves[2] = {&preHighShelf, &postHighShelf};
    for (int k = 0; k < 2; ++k)
        shelves[k]->setHighShelf(immediate, std::min(highShelfFrequency[k], 0.45f * sr), highShelfA[k],
                                 std::max(highShelfQ[k], 0.01f), 1.0f, sr);
}

void ProfiledDistortion::updateLowShelves(bool immediate)
{
    lowShelvesDirty = false;
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // A Q of 0 leaves the shelf design undefined: the least Q is 0.01.
    SmoothedBiquad* shelves[2] = {&preLowShelf, &postLowShelf};
    // The link factor scales the gain in decibels, so at 0 the shelf is flat: 12 dB with a factor
    // of 0.5 becomes 6 dB, a gain of about 2.
    for (int k = 0; k < 2; ++k)
        shelves[k]->setLowShelf(immediate, lowShelfFrequency[k],
                                std::pow(10.0f, linkFactor * lowShelfGainDb[k] / 20.0f),
                                std::max(lowShelfQ[k], 0.01f), 1.0f, sr);
    // Only the diode law uses this filter, so other modes save the work. After a model change
    // process marks the low shelves dirty, and so the filter is designed when that mode arrives.
    if (stages[2].mode == diodes || immediate)
        diodeHighPass.setHighPass(immediate, lowShelfFrequency[0], std::max(lowShelfQ[0], 0.01f), 1.0f, sr);
}

// Overwrites parameters 8 to 60, including any set by hand, with the column of currentModel. The
// values jump, so the caller has to make sure the wet signal is silent.
void ProfiledDistortion::loadProfile()
{
    setParameter(8, profileValue(currentModel, 8));
    for (int64_t i = 9; i <= 60; ++i)
        setParameter(i, profileValue(currentModel, i));
    // Makes the next tick fall due at once, so that the new settings reach the gains without
    // waiting out the old period.
    tickCountdown = 1;
    // Transformer, Vinyl and Synth run without the midpoint pass, whatever the switch says.
    oversampleAllowed = currentModel != 3 && currentModel != 4 && currentModel != 7;
}

bool ProfiledDistortion::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    writeLatch = true;
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    // Many coefficients depend on the sample rate, so each stored setting is applied again.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // The replay also runs the writeAction case, so the latch has to be set once more.
    writeLatch = true;
    for (Stage& s : stages)
    {
        s.inputOffset = 0.0f;
        s.inputScale = 1.0f;
    }
    // Nothing is sounding yet, so the requested model is taken at once, without a fade-out. Its
    // profile has to be loaded before the filters and gains below are set up from it.
    currentModel = requestedModel;
    loadProfile();
    fadeRate = 1.0f / (0.2f * sr);
    // The fade runs through five states: 0 steady, 1 fading out, 2 dry only, 3 profile just
    // loaded, 4 fading in.
    fadeState = 4;
    fadeCountdown = 0;
    // A model change fades over 0.2 s each way; the start fades in four times faster, in 50 ms.
    fadeStep = 4.0f * fadeRate;
    fadeGain = 0.0f;
    smoothState[0] = smoothState[1] = 0.0f;
    std::fill(&dcState[0][0], &dcState[0][0] + 6, 0.0f);
    depthLowpassState[0] = depthLowpassState[1] = 0.0f;
    diodeHighpassState[0] = diodeHighpassState[1] = 0.0f;
    updateHighShelves(true);
    updateLowShelves(true);
    for (Stage& s : stages)
        designOutputLowpass(s, true);
    splitHighPassFrequency = splitHighPassTarget;
    splitLowPassFrequency = splitLowPassTarget;
    // The Input HP's target is not held (its glide holds each step): a restart at a high Input HP
    // reached while running, past Nyquist at the lowest rates, would otherwise design it folded
    // back with its poles outside the unit circle.
    splitHighPassFilter.setHighPass(true, NyquistBound::held(splitHighPassFrequency, sr), 0.5f, 1.0f, sr);
    splitLowPassFilter.setLowPass(true, splitLowPassFrequency, 0.5f, 1.0f, sr);
    highPassBypass = highPassBypassTarget;
    smoothCoefficient = smoothCoefficientTarget;
    for (StageChannelState& st : channelStates)
        st = StageChannelState();
    variedDepthTarget = depthTarget;
    varyFactor = 1.0f;
    // The depth starts at 0 and glides up to its setting, so the drive builds up instead of
    // starting at full gain.
    controlDepth = 0.0f;
    sampleDepth = 0.0f;
    const int32_t on = stagesOn();
    for (Stage& s : stages)
    {
        updateKnee(s);
        // Depth 0 gives unity drive gain, and the copies below put the gliding values on it. The
        // order matters: copying first would start the glide from old targets.
        updateStageGains(s, 0.0f, on);
        s.driveGain[0] = s.driveGainTarget[0];
        s.driveGain[1] = s.driveGainTarget[1];
        s.compensation = s.compensationTarget;
        s.moving = false;
    }
    addState[0] = addState[1] = 0.0f;
    stages[0].mode = stages[1].mode = biTube;
    varyCountdown = 1;
    tickCountdown = 1;
    // About 0.73 ms between ticks, 32 samples at 44100 Hz and 35 at 48000. At least 1 keeps the
    // countdown meaningful at very low rates.
    tickPeriod = std::max(1, int32_t(0.00073f * sr));
    // The tick length is part of the coefficient, so glides take about the same time at any sample
    // rate.
    tickCoefficient = onePoleCoefficient(float(tickPeriod) / sr);
    gainSmoothing = onePoleCoefficient(5.0f / sr);
    depthRampRate = 4.0f / sr;
    lowShelvesDirty = true;
    gainsDirty = true;
    kneesDirty = false;
    diodeLowpass[0] = diodeLowpass[1] = 0.0f;
    diodeLowpassRate = 100.0f / sr;
    // Kept just above 0, like the small constant process adds to each follower input.
    diodeEnvelope[0] = diodeEnvelope[1] = 1e-8f;
    previousStage3Input[0] = previousStage3Input[1] = 0.0f;
    return true;
}

// An exponential glide closes in on its target without quite arriving, so anything within 1e-6 is
// put on it. Once all of a stage's values have arrived, moving goes false and process leaves out
// its smoothing.
void ProfiledDistortion::reevaluateMoving()
{
    for (Stage& s : stages)
    {
        bool moving = false;
        for (int c = 0; c < 2; ++c)
        {
            if (std::fabs(s.driveGain[c] - s.driveGainTarget[c]) < 1e-6f)
                s.driveGain[c] = s.driveGainTarget[c];
            else
                moving = true;
        }
        if (std::fabs(s.compensation - s.compensationTarget) < 1e-6f)
            s.compensation = s.compensationTarget;
        else
            moving = true;
        s.moving = moving;
    }
}

// Moves the slow values one step and redesigns the filters that depend on them, which would cost
// too much per sample. target is the depth to glide towards; blockLink was worked out when the
// block began.
void ProfiledDistortion::controlTick(float target, float blockLink)
{
    tickCountdown = tickPeriod;
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    if (target != controlDepth || lowShelvesDirty)
    {
        // Once this sets the two equal, the step below adds 0 and later ticks skip the branch.
        if (std::fabs(target - controlDepth) < 1e-6f) controlDepth = target;
        controlDepth += (target - controlDepth) * tickCoefficient;
        linkFactor = blockLink;
        updateLowShelves(false);
        // The drive gains follow the depth, so they are due again whenever it moves.
        gainsDirty = true;
    }
    if (gainsDirty)
    {
        const float d2 = controlDepth * controlDepth;
        // The diode low-pass opens with the fourth power of the depth: 500 Hz at 0, about 1219 Hz
        // at 0.5 and 12000 Hz at 1.
        diodeLowpassCoefficient = onePoleCoefficient(std::min(d2 * d2 * 11500.0f + 500.0f, 0.45f * sr) / sr);
        gainsDirty = false;
        const int32_t on = stagesOn();
        for (Stage& s : stages)
            updateStageGains(s, controlDepth, on);
    }
    if (splitHighPassFrequency != splitHighPassTarget)
    {
        if (std::fabs(splitHighPassTarget - splitHighPassFrequency) < 1e-6f)
            splitHighPassFrequency = splitHighPassTarget;
        splitHighPassFrequency += (splitHighPassTarget - splitHighPassFrequency) * tickCoefficient;
        // The glided frequency is limited at each step, as its target may lie above Nyquist at low
        // sample rates.
        splitHighPassFilter.setHighPass(false, std::min(splitHighPassFrequency, 0.45f * sr), 0.5f, 1.0f, sr);
    }
    if (splitLowPassFrequency != splitLowPassTarget)
    {
        if (std::fabs(splitLowPassTarget - splitLowPassFrequency) < 1e-6f)
            splitLowPassFrequency = splitLowPassTarget;
        splitLowPassFrequency += (splitLowPassTarget - splitLowPassFrequency) * tickCoefficient;
        splitLowPassFilter.setLowPass(false, std::min(splitLowPassFrequency, 0.45f * sr), 0.5f, 1.0f, sr);
    }
    // Comes last, because the gain targets may just have changed and process smooths only the
    // stages marked as moving.
    reevaluateMoving();
}

// Handles the model fade and the silent case first, then takes up what changed since the last
// block, then runs the sample loop and finally checks the result. The flags may be null, and
// without valid buffers it returns having touched nothing.
int64_t ProfiledDistortion::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                    int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
        outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;
    frames = std::max<int64_t>(frames, 0);
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;

    // A link point of 0 would make the ratio 0/0: it counts as a link factor of 1.
    const float blockLink = (linkPoint <= 0.0f || controlDepth > linkPoint) ? 1.0f : controlDepth / linkPoint;
    // Counts blocks, not samples. It is set to 3 when the fade-out ends, so the third block after
    // that loads the profile and starts fading in at once.
    if (fadeCountdown != 0 && --fadeCountdown == 0)
    {
        loadProfile();
        lowShelvesDirty = true;
        fadeState = 3;
    }
    if (fadeState == 0)
    {
        // Looked at only when no fade is running, so a model change is always carried through to
        // its end.
        if (Equalisers::tailSpent(word, tailCountdown, tailLength, frames))
        {
            // The output buffers are not written on this path; the flag alone reports the silence.
            word |= flagOutputSilent;
            // Here the countdown falls by one per block, so the controls go on gliding at little
            // cost.
            if (--tickCountdown <= 0)
            {
                for (Stage& s : stages)
                {
                    s.inputOffset += (s.bias - s.inputOffset) * tickCoefficient;
                    s.inputScale = 1.0f / (1.0f + std::fabs(s.inputOffset));
                }
                controlTick(depthTarget, blockLink);
            }
            // Nothing is heard, so the per-sample ramps can jump to their targets.
            sampleDepth = depthTarget;
            highPassBypass = highPassBypassTarget;
            smoothCoefficient = smoothCoefficientTarget;
            return 0;
        }
        word &= ~flagOutputSilent;
    }
    if (highShelvesDirty) updateHighShelves(false);
    if (kneesDirty)
    {
        for (Stage& s : stages)
            updateKnee(s);
        kneesDirty = false;
    }
    // A new request is taken up only from the steady state; one made during a fade waits until
    // that fade is over. currentModel changes now, but its profile is loaded only after the
    // fade-out.
    if (requestedModel != currentModel && fadeState == 0)
    {
        currentModel = requestedModel;
        fadeState = 1;
        fadeStep = -fadeRate;
        fadeGain = 1.0f;
    }
    else if (fadeState == 3)
    {
        fadeState = 4;
        fadeStep = fadeRate;
        fadeGain = 0.0f;
    }
    oversampleActive = oversample && oversampleAllowed;

    // The step is linear within a block and worked out afresh for each, so the glide slows down as
    // it nears the target: 512 frames at 48000 Hz cover about 4 % of the remaining distance.
    float dd = (depthTarget - sampleDepth) * depthRampRate;
    if (std::fabs(dd) < 1e-8f)
    {
        dd = 0.0f;
        sampleDepth = depthTarget;
    }
    float db = (highPassBypassTarget - highPassBypass) * rampStep;
    if (std::fabs(db) < 1e-6f)
    {
        db = 0.0f;
        highPassBypass = highPassBypassTarget;
    }
    float ds = (smoothCoefficientTarget - smoothCoefficient) * rampStep;
    if (std::fabs(ds) < 1e-8f)
    {
        ds = 0.0f;
        smoothCoefficient = smoothCoefficientTarget;
    }
    // Taken once per block: w1 scales the diode signal and w2 blends the differentiate law, each
    // reaching 1 at its own depth.
    const float w1 = controlDepth > 0.2f ? 1.0f : 5.0f * controlDepth;
    const float w2 = controlDepth > 0.5f ? 1.0f : 2.0f * controlDepth;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // The third stage's law is fixed for the block: each law gets a loop of its own, in which it
    // inlines.
    withMode(
        stages[2].mode, [&](auto mode) __attribute__((always_inline)) {
            constexpr int32_t M = mode.value;
            for (int64_t i = 0; i < frames; ++i)
            {
                sampleDepth += dd;
                highPassBypass += db;
                smoothCoefficient += ds;
                if (fadeState == 2)
                {
                    for (int64_t j = i; j < frames; ++j)
                    {
                        // Both inputs are read before either output is written, so an output that
                        // shares a buffer with the other channel's input does not spoil this
                        // sample.
                        const float l = inL[j], r = inR[j];
                        outL[j] = l;
                        outR[j] = r;
                    }
                    break;
                }
                fadeGain += fadeStep;
                // Ends the fade-in exactly on 1, as the steps would otherwise carry it past.
                if (fadeState == 4 && fadeGain >= 1.0f)
                {
                    fadeState = 0;
                    fadeStep = 0.0f;
                    fadeGain = 1.0f;
                }
                else if (fadeState == 1 && fadeGain <= 0.0f)
                {
                    fadeState = 2;
                    // Leaves the output dry for a few blocks before process loads the new profile.
                    fadeCountdown = 3;
                    fadeStep = 0.0f;
                    fadeGain = 0.0f;
                }
                if (--tickCountdown <= 0) controlTick(variedDepthTarget, blockLink);
                if (--varyCountdown <= 0)
                {
                    const float r1 = randomUnipolar();
                    const float r2 = randomUnipolar();
                    // Only ever lowers the depth: at 50 % Vary the factor lies between 0.7 and 1.
                    // A new one is drawn every 0.4 to 1.2 s, and controlTick glides to it.
                    varyFactor = 1.0f - r1 * varyAmount;
                    varyCountdown = std::max(1, int32_t((r2 * 0.8f + 0.4f) * sr));
                }
                variedDepthTarget = depthTarget * varyFactor;
                for (Stage& s : stages)
                    if (s.moving)
                    {
                        s.driveGain[0] += (s.driveGainTarget[0] - s.driveGain[0]) * gainSmoothing;
                        s.driveGain[1] += (s.driveGainTarget[1] - s.driveGain[1]) * gainSmoothing;
                        s.compensation += (s.compensationTarget - s.compensation) * gainSmoothing;
                    }

                const float xl = inL[i], xr = inR[i];
                // A low-passed copy of the dry input, mixed in after the stages, so it bypasses
                // them.
                addState[0] += (xl - addState[0]) * addLowpassCoefficient;
                addState[1] += (xr - addState[1]) * addLowpassCoefficient;
                float hl, hr;
                splitHighPassFilter.processStereoShortPath(xl, xr, &hl, &hr);
                // Blends the filter out towards the lowest settings, where it is bypassed instead
                // of tuned lower.
                hl = hl * (1.0f - highPassBypass) + xl * highPassBypass;
                hr = hr * (1.0f - highPassBypass) + xr * highPassBypass;
                float bandL, bandR;
                splitLowPassFilter.processStereoShortPath(hl, hr, &bandL, &bandR);
                float yl = bandL, yr = bandR;

                for (int k = 0; k < 2; ++k)
                {
                    Stage& s = stages[k];
                    if (!s.on) continue;
                    // Uses the depth of this very sample, as sampleShared does for the third
                    // stage.
                    const float weight = sampleDepth > 0.2f ? 1.0f : 5.0f * sampleDepth;
                    yl = biTubeLaw(weight, s, yl);
                    yr = biTubeLaw(weight, s, yr);
                    // An uneven curve shifts the average of the signal. A slow follower tracks
                    // that shift and it is taken off before the next stage, which would otherwise
                    // clip one side sooner.
                    dcState[k][0] += (yl - dcState[k][0]) * dcCoefficient;
                    dcState[k][1] += (yr - dcState[k][1]) * dcCoefficient;
                    yl -= dcState[k][0];
                    yr -= dcState[k][1];
                    if (s.outputLowpassOn) s.outputLowpass.processStereoShortPath(yl, yr, &yl, &yr);
                }
                Stage& s3 = stages[2];
                if (s3.on)
                {
                    // The steps that follow the law in every mode but the diodes: DC removal
                    // first, then the two post shelves and the output low-pass.
                    const auto dcAndPost = [&]() __attribute__((always_inline))
                    {
                        dcState[2][0] += (yl - dcState[2][0]) * dcCoefficient;
                        dcState[2][1] += (yr - dcState[2][1]) * dcCoefficient;
                        yl -= dcState[2][0];
                        yr -= dcState[2][1];
                        postHighShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        postLowShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        if (s3.outputLowpassOn) s3.outputLowpass.processStereoShortPath(yl, yr, &yl, &yr);
                    };
                    if constexpr (M == diodes)
                    {
                        // Kept so that the diode signal can be added beside it; in this mode the
                        // shaped sound does not replace the input.
                        const float sl = yl, sr3 = yr;
                        diodeHighPass.processStereoShortPath(yl, yr, &yl, &yr);
                        float* ys[2] = {&yl, &yr};
                        for (int c = 0; c < 2; ++c)
                        {
                            const float x = *ys[c];
                            diodeEnvelope[c] +=
                                (std::fabs(x) + 1e-8f - diodeEnvelope[c]) * diodeEnvelopeCoefficient[c];
                            // Smooths the input down to its slow movement, whose sign alone
                            // decides the polarity of the shaped signal. Its level comes from the
                            // follower, so the result is a square wave that tracks the loudness.
                            diodeLowpass[c] += (x - diodeLowpass[c]) * diodeLowpassRate;
                            *ys[c] = diodeLowpass[c];
                            // Has to be set before shapeStage3As, as the diode law returns just
                            // this level with the sign of its input.
                            s3.diodeLevel[c] = diodeEnvelope[c];
                        }
                        shapeStage3As<M>(yl, yr);
                        const float scale = 6.0f * s3.outputVolume * s3.drive * w1;
                        const float ss[2] = {sl, sr3};
                        for (int c = 0; c < 2; ++c)
                        {
                            float y = *ys[c];
                            diodeHighpassState[c] += (y - diodeHighpassState[c]) * diodeHighpassCoefficient;
                            y -= diodeHighpassState[c];
                            // Rounds off the square wave's edges with the cutoff controlTick
                            // derives from the depth, after the line above has removed its offset.
                            depthLowpassState[c] += (y - depthLowpassState[c]) * diodeLowpassCoefficient;
                            *ys[c] = depthLowpassState[c] * scale + ss[c];
                        }
                    }
                    else if constexpr (M == differentiate)
                    {
                        preLowShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        preHighShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        // Taken after the pre shelves, so the blend below fades between shelved
                        // and shaped sound as the depth falls.
                        const float sl = yl, sr3 = yr;
                        shapeStage3As<M>(yl, yr);
                        dcAndPost();
                        yl = yl * w2 + sl * (1.0f - w2);
                        yr = yr * w2 + sr3 * (1.0f - w2);
                    }
                    else if constexpr (M == vinyl)
                    {
                        preLowShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        preHighShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        // Works on mid and side instead of left and right: channel 0 of the shaper
                        // and its state carry the mid, channel 1 the side.
                        float m = 0.5f * (yl + yr);
                        float side = 0.5f * (yl - yr);
                        // Adds a share of the mid to the side that grows with the square of its
                        // level and keeps its sign; with an offset of 0 nothing is added.
                        side += std::fabs(m) * (2.0f * s3.inputOffset * s3.drive * sampleDepth * m);
                        shapeStage3As<M>(m, side);
                        // Undoes the split exactly, as m + side gives back the left and m - side
                        // the right.
                        yl = m + side;
                        yr = m - side;
                        dcAndPost();
                    }
                    else
                    {
                        preLowShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        preHighShelf.processStereoShortPath(yl, yr, &yl, &yr);
                        shapeStage3As<M>(yl, yr);
                        dcAndPost();
                    }
                }
                smoothState[0] += (yl - smoothState[0]) * smoothCoefficient;
                smoothState[1] += (yr - smoothState[1]) * smoothCoefficient;
                yl = smoothState[0] * outputGain + addState[0] * addLowpassGain;
                yr = smoothState[1] * outputGain + addState[1] * addLowpassGain;
                // Fades out the whole wet path below a depth of 0.1, so that at 0 the filters
                // leave no trace and the output is the dry input.
                const float w3 = sampleDepth > 0.1f ? 1.0f : 10.0f * sampleDepth;
                const float g = w3 * fadeGain * mixAmount;
                // Adds only what the stages changed, so sound outside the band stays dry. With
                // input 0.5, band 0.3 and shaped 0.7, g = 1 gives 0.9 and g = 0 gives 0.5.
                outL[i] = xl + g * (yl - bandL);
                outR[i] = xr + g * (yr - bandR);
            }
        });

    // A NaN or an infinity that reached a state would never leave it: start the states afresh
    // and give the dry input for the block.
    if (frames > 0 && !(std::isfinite(outL[frames - 1]) && std::isfinite(outR[frames - 1]) &&
                        std::isfinite(smoothState[0]) && std::isfinite(smoothState[1])))
    {
        // Clears only the signal memory; settings, gains and glides stay as they are, so the next
        // block carries on with the same sound.
        for (SmoothedBiquad* f : {&splitHighPassFilter, &splitLowPassFilter, &preLowShelf, &preHighShelf,
                                  &postHighShelf, &postLowShelf, &diodeHighPass})
            f->reset();
        for (Stage& s : stages)
            s.outputLowpass.reset();
        for (StageChannelState& st : channelStates)
            st = StageChannelState();
        std::fill(&dcState[0][0], &dcState[0][0] + 6, 0.0f);
        for (float* v : {diodeLowpass, diodeHighpassState, depthLowpassState, smoothState, addState,
                         previousStage3Input})
            v[0] = v[1] = 0.0f;
        // Back to the small starting level that prepare uses, not to 0.
        diodeEnvelope[0] = diodeEnvelope[1] = 1e-8f;
        for (int64_t i = 0; i < frames; ++i)
        {
            // The input itself may be the source of the bad value, so such samples become 0.
            outL[i] = std::isfinite(inL[i]) ? inL[i] : 0.0f;
            outR[i] = std::isfinite(inR[i]) ? inR[i] : 0.0f;
        }
    }
    return 0;
}
} // namespace Duzar::Ruzave
