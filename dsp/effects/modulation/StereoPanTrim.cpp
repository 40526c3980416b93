/*
 * Mixes two input channels into two outputs through four gains, one for each input-output pair.
 * setParameter stores a value, has updateTargets recompute the two target gains of the input
 * concerned and raises parametersChanged. process sees that flag, asks the four ramps for their
 * steps and glides towards the targets, or mixes with constant gains once nothing moves. prepare
 * goes through the same setParameter path and then jumps the gains to their targets.
 */
#include "dsp/effects/modulation/StereoPanTrim.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/vqParameterType.h"

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString polarityType("+|-", -1);

// Rows stand in the order of the Parameter enum, whose enumerators index the stored values. With
// these defaults the left input gets gains 1 and 0 towards left and right, and the right input 0
// and 1.
const vqParameterDescriptor table[] = {
    {"LevelL", "Left Level", &levelType, nullptr, 0, 0, 0.5f, 0},
    {"PanL", "Left Pan", &percentType, nullptr, 1, 0, 0.0f, 0},
    {"PhaseLL", "L>L Phase", &polarityType, nullptr, 2, 0, 0.0f, 0},
    {"PhaseLR", "L>R Phase", &polarityType, nullptr, 3, 0, 0.0f, 0},
    {"LevelR", "Right Level", &levelType, nullptr, 4, 0, 0.5f, 0},
    {"PanR", "Right Pan", &percentType, nullptr, 5, 0, 1.0f, 0},
    {"PhaseRL", "R>L Phase", &polarityType, nullptr, 6, 0, 0.0f, 0},
    {"PhaseRR", "R>R Phase", &polarityType, nullptr, 7, 0, 0.0f, 0},
};

/** The level's squared law: 0.5 is unity, 1.0 is +12 dB. */
float levelGain(float x)
{
    return 4.0f * x * x;
}

float withPolarity(float gain, float polarity)
{
    return polarity < 0.5f ? gain : -gain;
}
} // namespace

const vqParameterDescriptor* StereoPanTrim::descriptors()
{
    return table;
}

StereoPanTrim::StereoPanTrim(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

StereoPanTrim::~StereoPanTrim() = default;

void StereoPanTrim::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    updateTargets(index);
    parametersChanged = true;
}

// Level, pan and polarity enter as a product, so a change to one of them recomputes both gains of
// that input. An index outside both ranges changes no target.
void StereoPanTrim::updateTargets(int64_t index)
{
    if (index >= levelLeft && index <= phaseLeftToRight)
    {
        // Level 0.5, pan 0.25 and an L>R polarity of 1 give g = 1, then targets of 0.75 to the
        // left and -0.25 to the right.
        const float g = levelGain(values[levelLeft]);
        gains[leftToLeft].target = (1.0f - values[panLeft]) * withPolarity(g, values[phaseLeftToLeft]);
        gains[leftToRight].target = values[panLeft] * withPolarity(g, values[phaseLeftToRight]);
    }
    else if (index >= levelRight && index <= phaseRightToRight)
    {
        const float g = levelGain(values[levelRight]);
        gains[rightToLeft].target = (1.0f - values[panRight]) * withPolarity(g, values[phaseRightToLeft]);
        gains[rightToRight].target = values[panRight] * withPolarity(g, values[phaseRightToRight]);
    }
}

bool StereoPanTrim::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    for (auto& gain : gains)
        gain.jumpToTarget();
    return true;
}

int64_t StereoPanTrim::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    // The block is rendered, so the output is not reported silent (also when a pending change
    // makes a block run after the tail).
    if (!SilenceProtocol::blockRuns(flags, parametersChanged, frames, tailCountdown, tailLength,
                                    SilenceProtocol::OwedBlock::sounding))
        return 0;
    if (frames <= 0 || inputs == nullptr || outputs == nullptr) return 0;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;

    bool moving = false;
    if (parametersChanged)
    {
        parametersChanged = false;
        // The |= calls startBlock on each gain even after one has reported movement; a
        // short-circuiting test would skip the later gains. The flag then stays raised until a
        // block finds no gain moving.
        for (auto& gain : gains)
            moving |= gain.startBlock(rampStep);
        parametersChanged = moving;
    }

    if (!moving)
    {
        const float ll = gains[leftToLeft].current, lr = gains[leftToRight].current;
        const float rl = gains[rightToLeft].current, rr = gains[rightToRight].current;
        for (int64_t i = 0; i < frames; ++i)
        {
            // Both inputs are read before either output is written, so rendering in place works.
            const float l = inL[i], r = inR[i];
            outL[i] = ll * l + rl * r;
            outR[i] = lr * l + rr * r;
        }
        return 0;
    }

    float ll = gains[leftToLeft].current, lr = gains[leftToRight].current;
    float rl = gains[rightToLeft].current, rr = gains[rightToRight].current;
    const float dll = gains[leftToLeft].step, dlr = gains[leftToRight].step;
    const float drl = gains[rightToLeft].step, drr = gains[rightToRight].step;
    for (int64_t i = 0; i < frames; ++i)
    {
        ll += dll;
        lr += dlr;
        rl += drl;
        rr += drr;
        const float l = inL[i], r = inR[i];
        outL[i] = ll * l + rl * r;
        outR[i] = lr * l + rr * r;
    }
    // The gains reached here are kept, so the next block goes on from where this one ended.
    gains[leftToLeft].current = ll;
    gains[leftToRight].current = lr;
    gains[rightToLeft].current = rl;
    gains[rightToRight].current = rr;
    return 0;
}
} // namespace Duzar::Ruzave
