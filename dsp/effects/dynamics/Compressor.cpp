/*
 * Reduces both channels by one gain derived from the louder key sample. setParameter turns stored
 * 0…1 settings into coefficients, and rebuildCurve blends the knee table into gainTable. For each
 * frame the key power goes through advance, which updates detector, envelope and gain; the caller
 * then multiplies the audio by gain and the output gain. process and the per-sample methods share
 * this state, so one object can follow only one signal. prepare has to run before audio, because
 * the time coefficients depend on the sample rate.
 */
#include "dsp/effects/dynamics/Compressor.h"

#include "dsp/effects/dynamics/DynamicsShared.h"
#include "dsp/foundation/ParameterText.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("Peak|RMS|Opto", -1);
const vqParameterTypeBiPercent kneeType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat thresholdType("%.1f", "dB", -40.0f, 0.0f);
const Compressor::vqParameterTypeCompressorRatio ratioType;
const vqParameterTypeExp attackType("s", nullptr, 0.00001f, 0.1f);
const vqParameterTypeExp releaseType("s", nullptr, 0.01f, 10.0f);
const vqParameterTypeCutBoost sensType("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[Compressor::totalParameters] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 2},
    {"Knee", "Knee", &kneeType, nullptr, 1, 0, 0.5f, 0},
    {"Threshold", "Threshold", &thresholdType, nullptr, 2, 0, 0.5f, 0},
    {"Ratio", "Ratio", &ratioType, nullptr, 3, 0, 0.505f, 0},
    {"Attack", "Attack", &attackType, nullptr, 4, 0, 0.5f, 0},
    {"Release", "Release", &releaseType, nullptr, 5, 0, 0.5f, 0},
    {"LowSens", "Low Sens", &sensType, nullptr, 6, 0, 0.5f, 0},
    {"HighSens", "High Sens", &sensType, nullptr, 7, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 8, 0, 0.5f, 0},
    {"Punch", "Punch", &percentType, nullptr, 9, 0, 0.5f, 0},
    {"Adapt", "Adapt", &percentType, nullptr, 10, 0, 0.0f, 0},
    {"AdaptRate", "Adapt Rate", &percentType, nullptr, 11, 0, 0.33f, 0},
};

// Output level in dB for input levels −18, −15, … +30 dB relative to the threshold, from the
// softest knee (row 0) through the hard knee (row 2) to the two overshooting shapes.
constexpr float kneeRows[5][Compressor::curvePoints] = {
    {-18.0f, -15.5f, -13.1f, -11.1f, -9.0f, -7.3f, -5.6f, -4.2f, -3.0f, -2.0f, -1.3f, -0.7f, -0.4f, -0.2f,
     0.0f, 0.0f, 0.0f},
    {-18.0f, -15.0f, -12.0f, -9.0f, -6.3f, -4.2f, -2.7f, -1.4f, -0.6f, -0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f},
    {-18.0f, -15.0f, -12.0f, -9.0f, -6.0f, -3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f},
    {-18.0f, -15.0f, -12.0f, -9.0f, -6.0f, -3.0f, 0.0f, 2.2f, 3.2f, 3.0f, 2.1f, 1.2f, 0.7f, 0.3f, 0.2f, 0.0f,
     0.0f},
    {-18.0f, -15.0f, -12.0f, -9.0f, -6.0f, -3.0f, 0.0f, 1.8f, 2.5f, 2.5f, 2.2f, 2.8f, 4.1f, 6.3f, 9.0f, 12.0f,
     15.0f},
};

/** 1 − e^(−e^(a − b·x) / rate): a one-pole coefficient for the time constant e^(b·x − a) s. */
float timeCoefficient(float a, float b, float x, float inverseRate)
{
    return 1.0f - std::exp(-std::exp(a - b * x) * inverseRate);
}
} // namespace

Compressor::vqParameterTypeCompressorRatio::vqParameterTypeCompressorRatio()
    : vqParameterTypeFloat("%.1f:1", nullptr, 1.0f, 100.0f)
{
}

void Compressor::vqParameterTypeCompressorRatio::valueToText(char* text, size_t size, float x) const
{
    // At x = 0.505 the divisor is about 0.5, a ratio of 2; the factor 0.99 keeps the divisor from
    // reaching zero, so x = 1 gives 100.
    const float r = 1.0f / (1.0f - 0.99f * x);
    ParameterText::formatNumber(text, size, x > 0.906f ? "%.0f:1" : format, double(r), false);
}

float Compressor::vqParameterTypeCompressorRatio::textToNormalised(const char* text, float current) const
{
    float r = normalisedToValue(current);
    ParameterText::readFloat(text, r);
    if (r < 1.0f) return 0.0f;
    if (r > 100.0f) return 1.0f;
    // Inverts r = 1/(1 − 0.99·x); 1.010101 is 1/0.99, so a typed 2 gives about 0.505 and 100 gives
    // 1.
    return (1.0f - 1.0f / r) * 1.010101f;
}

const vqParameterDescriptor* Compressor::parameterTable()
{
    return table;
}

Compressor::Compressor(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    fixedOutputGain = false;
    setParameterTable(table, visibleParameters, totalParameters);
    // gainTable starts as zeros, which would pull levels near the threshold to silence; the Knee
    // update fills it.
    setParameter(knee, values[knee]);
}

Compressor::~Compressor() = default;

bool Compressor::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    lowState[0] = lowState[1] = 0.0f;
    highState[0] = highState[1] = 0.0f;
    // Mode writes its presets over the stored Punch and Adapt, so values given to those two
    // directly do not survive prepare.
    setParameter(mode, values[mode]);
    // Knee is not repeated: the Ratio update rebuilds the same curve.
    for (int64_t i = threshold; i < totalParameters; ++i)
        setParameter(i, values[i]);
    adaptLevel = 0.0f;
    gain = 1.0f;
    envelope = 0.0f;
    detectorLevel = 0.0f;
    meterHold = 1.0f;
    smoothedOutputGain = outputGain;
    return true;
}

void Compressor::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case mode:
    {
        const int32_t option = std::clamp(modeType.normalisedToIndex(x), 0, 2);
        if (option == 0)
        {
            optoMode = false;
            setParameter(punch, 0.0f);
            setParameter(adapt, 0.75f);
            detectorCoefficient = 1.0f;
        }
        else if (option == 1)
        {
            optoMode = false;
            setParameter(punch, 0.4f);
            setParameter(adapt, 0.0f);
            // Averages power with a time constant of about 1 ms: at 48 kHz each frame closes about
            // 2 % of the distance. The other modes use 1, so the detector equals the key power at
            // once.
            detectorCoefficient = 1000.0f * inverseSampleRate;
        }
        else
        {
            optoMode = true;
            setParameter(punch, 0.1f);
            setParameter(adapt, 0.25f);
            detectorCoefficient = 1.0f;
        }
        // The scale depends on optoMode, so a mode change has to recompute it. On this path x
        // holds the Mode value, which is why the next case reads values[threshold].
        [[fallthrough]];
    }
    case threshold:
        // Power to table level: a detector power at the threshold lands just under 2^7 (entry
        // 6, the curve's 0 dB point); Opto's factor moves the curve one 3 dB step lower.
        thresholdScale = std::exp((1.45f - values[threshold]) * 9.21034f) * (optoMode ? 4.0f : 2.0f);
        break;
    case knee:
    case ratio:
        rebuildCurve();
        break;
    case attack:
        attackCoefficient = x < 0.01f ? 1.0f : timeCoefficient(12.0f, 10.0f, x, inverseSampleRate);
        break;
    case release:
        releaseCoefficient = timeCoefficient(4.5f, 6.7f, x, inverseSampleRate);
        break;
    case lowSens:
        // In the key, the band below the corner is multiplied by 1 + lowGain = 4x²: 0 at x = 0, 1
        // at the centre and 4 (+12 dB) at x = 1.
        lowGain = 4.0f * x * x - 1.0f;
        lowCoefficient = onePoleCoefficient((x > 0.5f ? 100.0f : 250.0f) * inverseSampleRate);
        updateSensActive();
        break;
    case highSens:
        highGain = 4.0f * x * x - 1.0f;
        highCoefficient = onePoleCoefficient((x > 0.5f ? 2500.0f : 800.0f) * inverseSampleRate);
        updateSensActive();
        break;
    case output:
        // 4.60517 is ln 100, so the gain runs from 0.1 to 10. A gain from setFixedOutputGain wins,
        // even when prepare replays the parameters.
        if (!fixedOutputGain) outputGain = std::exp((x - 0.5f) * 4.60517f);
        break;
    case punch:
        punchCoefficient = timeCoefficient(8.0f, 8.0f, x, inverseSampleRate);
        break;
    case adapt:
        adaptAmount = x;
        break;
    case adaptRate:
        adaptCoefficient = timeCoefficient(10.0f, 12.0f, x, inverseSampleRate);
        break;
    default:
        break;
    }
}

void Compressor::updateSensActive()
{
    // Small offsets count as centred and skip the filters: Low Sens alone at 0.51 gives about 0.04
    // and stays off, 0.52 gives about 0.08.
    sensActive = std::fabs(lowGain) + std::fabs(highGain) > 0.05f;
}

void Compressor::rebuildCurve()
{
    // The factor stays below 4 so that row + 1 remains inside the five rows: Knee 1 blends rows 3
    // and 4 with fraction 0.999. Knee 0.5 gives 1.9995, almost exactly the hard knee.
    const float k = values[knee] * 3.999f;
    const int32_t row = std::clamp(int32_t(k), 0, 3);
    const float fraction = k - float(row);
    const float amount = values[ratio];
    for (int32_t i = 0; i < curvePoints; ++i)
    {
        const float m = -18.0f + 3.0f * float(i);
        const float c = kneeRows[row][i] + (kneeRows[row + 1][i] - kneeRows[row][i]) * fraction;
        // Ratio scales the distance from unity: on the hard knee, m = 30 with amount 0.5 gives 15
        // dB, while amount 0 leaves each level unchanged.
        const float t = (c - m) * amount + m;
        curveDb[i] = t;
        // 0.1155245 is ln 2 / 6, which treats 6 dB as exactly a factor of two in amplitude. Each 3
        // dB step is then one doubling of power, as the octave lookup in targetGain requires.
        gainTable[i] = std::exp((t - m) * 0.1155245f);
    }
    // Beyond +30 dB the curve goes on with the slope of its last step.
    const float q = gainTable[16] / gainTable[15];
    float g = gainTable[16];
    for (int32_t n = 0; n < 15; ++n)
    {
        g *= q;
        gainTable[17 + n] = g;
    }
}

int64_t Compressor::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    // Once the tail is over, the detector is emptied but gain is kept, so the smoother resumes
    // from its last value.
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        adaptLevel = 0.0f;
        envelope = 0.0f;
        detectorLevel = 0.0f;
        meterHold = 1.0f;
        return 0;
    }

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float left = Dynamics::finiteOrZero(inLeft[i]);
        const float right = Dynamics::finiteOrZero(inRight[i]);
        float keyLeft = left;
        float keyRight = right;
        if (sensActive)
        {
            // The tiny offset keeps the recursive filter states out of the slow denormal range
            // during silence.
            const float u = left + 1e-8f;
            lowState[0] += (u - lowState[0]) * lowCoefficient;
            highState[0] += (u - highState[0]) * highCoefficient;
            keyLeft = u + lowGain * lowState[0] + highGain * (u - highState[0]);
            const float v = right + 1e-8f;
            lowState[1] += (v - lowState[1]) * lowCoefficient;
            highState[1] += (v - highState[1]) * highCoefficient;
            keyRight = v + lowGain * lowState[1] + highGain * (v - highState[1]);
        }
        // The louder channel sets one gain for both, so reduction does not shift the stereo image.
        // The shelves shape only this key, not the audio.
        advance(std::max(keyLeft * keyLeft, keyRight * keyRight));
        smoothedOutputGain += (outputGain - smoothedOutputGain) * rampStep;
        outLeft[i] = left * smoothedOutputGain * gain;
        outRight[i] = right * smoothedOutputGain * gain;
    }
    if (!sensActive)
    {
        // The filters did not run, so their states are parked where silence would settle them; a
        // shelf switched on later starts without remnants of old audio.
        lowState[0] = lowState[1] = 1e-8f;
        highState[0] = highState[1] = 1e-8f;
    }
    return 0;
}

const void* Compressor::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("KNEE") || code == 13)
    {
        if (size != nullptr) *size = sizeof(curveDb);
        return curveDb;
    }
    if (code == fourCharCode("rmet"))
        return meter.reduction(meterHold, size, Dynamics::GainAboveUnity::readsAsUnity);
    return Dynamics::MeterReadout::none(size);
}

void Compressor::processSamplePair(float& left, float& right)
{
    advance(std::max(left * left, right * right));
    const float g = outputGain * gain;
    left *= g;
    right *= g;
}

void Compressor::processSamplePairKeyed(float& left, float& right, float keyLeft, float keyRight)
{
    advance(std::max(keyLeft * keyLeft, keyRight * keyRight));
    smoothedOutputGain += (outputGain - smoothedOutputGain) * rampStep;
    const float g = gain * smoothedOutputGain;
    left *= g;
    right *= g;
}

void Compressor::setFixedOutputGain(float linearGain)
{
    // Nothing after construction clears this flag. process and processSamplePairKeyed glide to the
    // new gain, while processSamplePair uses it from its next frame.
    fixedOutputGain = true;
    outputGain = linearGain;
}
} // namespace Duzar::Ruzave
