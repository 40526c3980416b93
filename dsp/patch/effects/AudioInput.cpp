/*
 * Mixes the host's live input, scaled by the level, into the effect's input signal and removes the
 * DC offset from the sum. setParameter only moves the target gain; process ramps towards it from
 * block to block. The peak that process leaves behind becomes a meter reading when getProperty is
 * called for it.
 */
#include "dsp/patch/effects/AudioInput.h"

#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/streams/TarnStreamManager.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);

const vqParameterDescriptor table[AudioInput::parameterCount] = {
    {"Level", "Level", &levelType, nullptr, 0, 0, 0.5f, 0},
};

/** Keeps the blocker's state off denormals. */
constexpr float antiDenormal = 1e-8f;
} // namespace

AudioInput::AudioInput(vqDSP_Parent* parent, vqStreamInfo* info) : TarnEffect(parent, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    if (auto* patch = dynamic_cast<TarnPatch*>(findPatch(parent))) streams = patch->getStreamManager();
}

AudioInput::~AudioInput() = default;

const vqParameterDescriptor* AudioInput::parameterTable()
{
    return table;
}

bool AudioInput::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // At 48 kHz this is about 0.0026, which puts the filter's corner near 20 Hz.
    dcCoefficient = 125.0f * inverseSampleRate;
    std::fill(std::begin(dcState), std::end(dcState), antiDenormal);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Starts at the target, so the first block after prepare has no ramp.
    currentGain = gain;
    peak = 0.0f;
    meter = 0.0f;
    return true;
}

void AudioInput::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    if (index == levelParameter)
    {
        // An unchecked stored value would give any gain: the level's range ends at +12 dB.
        const float x = values[0] > 0.0f ? std::min(values[0], 1.0f) : 0.0f;
        // The square gives 0 dB (gain 1) at 0.5 and about +12 dB (gain 4) at 1.
        gain = 4.0f * x * x;
    }
}

int64_t AudioInput::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int32_t count = 0;
    float* const* host = streams != nullptr ? streams->getInputs(&count) : nullptr;
    if (host == nullptr) count = 0;
    count = std::min(count, maxChannels);

    float d = (gain - currentGain) * rampStep;
    // A step this small ends the ramp exactly on the target instead of creeping towards it.
    if (std::fabs(d) < 1e-6f)
    {
        currentGain = gain;
        d = 0.0f;
    }
    float blockPeak = 0.0f;
    float endGain = currentGain;
    for (int32_t c = 0; c < count; ++c)
    {
        const float* in = host[c] + offset;
        const float* signal = inputs[c] + offset;
        float* out = outputs[c] + offset;
        // Every channel ramps from the same start; currentGain moves on only after the loop.
        float g = currentGain;
        float state = dcState[c];
        for (int64_t j = 0; j < frames; ++j)
        {
            g += d;
            const float live = g * in[j];
            const float v = live + signal[j] + antiDenormal;
            // state follows the slow part of v, so for a constant input it approaches that
            // constant and the output approaches zero.
            state += (v - state) * dcCoefficient;
            out[j] = v - state;
            blockPeak = std::max(blockPeak, std::fabs(live));
        }
        dcState[c] = state;
        endGain = g;
    }
    if (count > 0) currentGain = endGain;
    peak = blockPeak;
    if (vqObserver* o = getObserver()) o->notify(this, kindMeter, propertyMeter, nullptr, 0, 0.0f);
    if (flags != nullptr)
    {
        if (peak > silenceThreshold && count > 2) *flags |= 0xF00000;
        if (peak > silenceThreshold || (*flags & flagInputSilent) == 0) *flags &= ~flagOutputSilent;
    }
    return 0;
}

const void* AudioInput::getProperty(uint32_t code, size_t* size)
{
    if (code != propertyMeter) return vqDSP::getProperty(code, size);
    // A negative peak marks a block already read: until process stores a new one, the last meter
    // value is returned again.
    if (peak >= 0.0f)
    {
        // A peak of 1 reads 1 and a peak of 0.1 about 0.65; the small addend keeps the logarithm
        // finite at silence, where the reading is negative.
        meter = std::min(1.0f, 1.0f + 0.15f * std::log(peak + 1e-8f));
        peak = -1.0f;
    }
    if (size != nullptr) *size = sizeof(float);
    return &meter;
}
} // namespace Duzar::Ruzave
