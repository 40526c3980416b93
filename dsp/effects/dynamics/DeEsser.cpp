/*
 * Splits each channel into two bands at the Tune frequency and derives one shared gain from the
 * louder upper band. setParameter computes the crossover frequency and the detector factors;
 * process programs the filters at the start of a block, compares the upper band with the
 * threshold, smooths the gain and recombines the bands. getProperty hands out the lowest gain
 * since the last read. prepare must come first, since it sets the attack and release coefficients.
 */
#include "dsp/effects/dynamics/DeEsser.h"

#include "dsp/effects/dynamics/DynamicsShared.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
const vqParameterTypeExp tuneType("Hz", nullptr, 1000.0f, 16000.0f);
const vqParameterTypeFloat thresholdType("%.1f", "dB", -60.0f, 0.0f);
const vqParameterTypeFloat pressureType("%.1f", "dB", 0.0f, 20.0f);
// The fixed attack and release come from these two ranges.
const vqParameterTypeExp attackTimeType("s", nullptr, 0.00001f, 0.1f);
const vqParameterTypeExp releaseTimeType("s", nullptr, 0.001f, 1.0f);

const vqParameterDescriptor table[DeEsser::parameterCount] = {
    {"Mode", "Key Listen", &onOffType, nullptr, 0, 0, 0.0f, 0},
    {"Freq", "Tune", &tuneType, nullptr, 1, 0, 0.5f, 0},
    {"Thresh", "Threshold", &thresholdType, nullptr, 2, 0, 0.5f, 0},
    {"Pressure", "Pressure", &pressureType, nullptr, 3, 0, 0.0f, 0},
};
} // namespace

const vqParameterDescriptor* DeEsser::parameterTable()
{
    return table;
}

DeEsser::DeEsser(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    meterValue = 1.0f;
    meterHold = 2.0f;
}

DeEsser::~DeEsser() = default;

bool DeEsser::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // No parameter changes these two times. The formula gives a one-pole step that covers about 63
    // % of the distance in the chosen time.
    attackCoefficient = 1.0f - std::exp(-1.0f / (attackTimeType.normalisedToValue(0.25f) * sampleRate));
    releaseCoefficient = 1.0f - std::exp(-1.0f / (releaseTimeType.normalisedToValue(0.5f) * sampleRate));
    gain = 1.0f;
    meterValue = 1.0f;
    meterHold = 2.0f;
    // No real frequency equals −1, so the next block that is processed has to program both
    // crossovers.
    appliedFrequency = -1.0f;
    return true;
}

void DeEsser::setParameter(int64_t index, float value)
{
    const float x = Dynamics::unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case keyListen:
        listenMode = onOffType.normalisedToIndex(x) + 1;
        break;
    case tune:
        crossoverFrequency = tuneType.normalisedToValue(x) * 1.5f * inverseSampleRate;
        break;
    case threshold:
        // 6.9078 is ln 1000, so the inverse threshold runs from 1000 at x = 0 (−60 dB) through
        // 31.6 at 0.5 to 1 at x = 1.
        inverseThreshold = std::exp((1.0f - x) * 6.9078f);
        break;
    case pressure:
        pressureGain = std::exp(x * 2.3026f);
        break;
    default:
        break;
    }
}

int64_t DeEsser::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || frames <= 0 || offset < 0) return 0;
    int64_t noFlags = 0;
    int64_t& word = flags != nullptr ? *flags : noFlags;
    if (Dynamics::tailIsSpent(word, tailCountdown, tailLength, frames))
    {
        meterHold = 1.0f;
        gain = 1.0f;
        return 0;
    }
    if (crossoverFrequency != appliedFrequency)
    {
        appliedFrequency = crossoverFrequency;
        crossover[0].setFrequency(appliedFrequency);
        crossover[1].setFrequency(appliedFrequency);
    }

    const float* inLeft = inputs[0] + offset;
    const float* inRight = inputs[1] + offset;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;
    const bool listen = listenMode == 2;
    const float detectorScale = inverseThreshold * pressureGain;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float input[2] = {Dynamics::finiteOrZero(inLeft[i]), Dynamics::finiteOrZero(inRight[i])};
        float low[2], high[2];
        for (int c = 0; c < 2; ++c)
        {
            // a and b are the two branches of the crossover. Halving the input makes their sum
            // full level: equal branches of 0.5 give low = 1 and high = 0, opposite ones the
            // reverse.
            double a = 0.0, b = 0.0;
            Dynamics::crossoverStep(crossover[c], double((input[c] + 1e-8f) * 0.5f) + crossover[c].bias, a,
                                    b);
            low[c] = float(a + b);
            high[c] = float(a - b);
        }
        const float v = std::max(std::fabs(high[0]), std::fabs(high[1])) * detectorScale;
        // Scaling by 1/v puts a band above the threshold back onto it: with Threshold 0.5 and no
        // pressure, a peak of 0.1 gives v = 3.16 and a target of 0.316. Pressure is part of v
        // because the band gets the same boost below.
        const float target = v < 1.0f ? 1.0f : 1.0f / v;
        gain += (target - gain) * (gain > target ? attackCoefficient : releaseCoefficient);
        meterHold = std::min(meterHold, gain);
        if (listen)
        {
            outLeft[i] = high[0];
            outRight[i] = high[1];
        }
        else
        {
            outLeft[i] = Dynamics::splitBandSum(low[0], high[0] * pressureGain, gain);
            outRight[i] = Dynamics::splitBandSum(low[1], high[1] * pressureGain, gain);
        }
    }
    return 0;
}

const void* DeEsser::getProperty(uint32_t code, size_t* size)
{
    if (code == 5)
    {
        // gain never exceeds 1, so a hold of 2 means nothing was processed since the last read,
        // and the previous reading is repeated.
        if (meterHold < 2.0f)
        {
            meterValue = meterHold;
            meterHold = 2.0f;
        }
        if (size != nullptr) *size = sizeof(meterValue);
        return &meterValue;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}
} // namespace Duzar::Ruzave
