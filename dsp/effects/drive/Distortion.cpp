/*
 * Clips and filters stereo audio and blends the result with the dry signal. setParameter mostly
 * writes ramp targets and raises changed; process then starts the ramps at the next block and
 * advances them sample by sample, while processSample reads their current values. prepare has to
 * run before process, because it derives the coefficients that depend on the sample rate and lands
 * the ramps. With stereo off, channel 0 works for both outputs and channel 1 is kept ready for the
 * switch.
 */
#include "dsp/effects/drive/Distortion.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString modeType("Hard|Soft|Wrap", -1);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeSquared driveType("%.0f", "dB", 0.0f, 60.0f);
const vqParameterTypeFloat headroomType("%.1f", "dB FS", -20.0f, 0.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;

const vqParameterDescriptor table[Distortion::parameterCount] = {
    {"Mode", "Mode", &modeType, nullptr, 0, 0, 0.0f, 2},
    {"PreShape", "Pre-Shape", &biPercentType, nullptr, 1, 0, 0.5f, 0},
    {"Drive", "Drive", &driveType, nullptr, 2, 0, 0.5f, 0},
    {"Headroom", "Threshold", &headroomType, nullptr, 3, 0, 0.5f, 0},
    {"Bias", "Edge", &percentType, "Adjust dc bias for asymetric clipping", 4, 0, 0.0f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequencyTabled, nullptr, 5, 0, 1.0f, 0},
    {"Output", "Output", &percentType, nullptr, 6, 0, 1.0f, 0},
    {"Stereo", "Stereo", &onOffType, nullptr, 7, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 8, 0, 1.0f, 0},
};

/** The drive gains also land when within 0.1 % of their target. */
bool startDriveRamp(BlockRamp& ramp, float rampStep)
{
    // The tolerance scales with the target, so a gain of 17.7 lands once it is within about 0.018.
    if (std::fabs(ramp.target - ramp.current) <= 0.001f * std::fabs(ramp.target))
    {
        ramp.jumpToTarget();
        return false;
    }
    return ramp.startBlock(rampStep);
}
} // namespace

const vqParameterDescriptor* Distortion::parameterTable()
{
    return table;
}

Distortion::Distortion(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

Distortion::~Distortion() = default;

// Zeroing the current edge and drive makes the right channel ramp up from nothing at the next
// block, so it fades in instead of jumping in at full gain.
void Distortion::clearRightForStereo()
{
    Channel& r = channels[1];
    r.edge.current = 0.0f;
    r.driveGain.current = 0.0f;
    r.shapeBand = r.shapeLow = 0.0f;
    r.highCutState = 0.0f;
}

void Distortion::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    changed = true;
    switch (index)
    {
    case mode:
        // The modes at 0, 0.5 and 1 give amounts of 0, 110 and 220. At 220 modeCurve turns 0.125
        // into about 0.198 but 0.25 into about 0.032, which is the fold.
        modeAmount.target = 220.0f * value;
        break;
    case preShape:
        preShapeRamp.target = value;
        break;
    case drive:
    case headroom:
    case output:
    {
        const float d = values[drive], h = values[headroom], o = values[output];
        // Headroom enters the two gains with opposite signs, so lowering it clips harder while
        // their product stays practically the same. With drive and headroom at 0.5 and output at
        // 1, the drive gain is exp(1.725 + 1.15), about 17.7, and the output gain about 0.63.
        driveGain.target = std::exp(6.9f * d * d - (h - 1.0f) * 2.3f);
        outputGain.target = std::exp((h - 1.0f) * 2.3f) * 2.0f * o * o + 1e-5f;
        for (Channel& c : channels)
            c.driveGain.target = driveGain.target;
        break;
    }
    case bias:
        // The offset runs from about 0 to -0.25, the negative clip threshold, so at rest the
        // clipper passes it unchanged.
        edgeTarget.target = -0.25f * value + 1e-8f;
        for (Channel& c : channels)
            c.edge.target = edgeTarget.target;
        break;
    case highCut:
    {
        const float f = sharedParameterTypes().highFrequencyTabled.normalisedToValue(value);
        float c = onePoleCoefficient(f * inverseSampleRate);
        // Kept as voiced: above 0.75 the coefficient climbs to 1.5, lifting the top octave.
        if (value > 0.75f) c += (1.5f - c) * (value - 0.75f) * 4.0f;
        highCutCoefficient.target = c;
        break;
    }
    case stereo:
    {
        const bool on = onOffType.normalisedToIndex(value) != 0;
        if (on && !stereoOn) clearRightForStereo();
        stereoOn = on;
        break;
    }
    case mix:
        mixRamp.target = value * value;
        break;
    default:
        break;
    }
}

bool Distortion::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (Channel& c : channels)
    {
        c.shapeBand = c.shapeLow = c.level = c.previousDriven = c.highCutState = 0.0f;
        c.clipper.setAmount(clipThreshold, 0.0f);
    }
    shapeCoefficient = onePoleCoefficient(600.0f * inverseSampleRate);
    levelRate = 300.0f * inverseSampleRate;
    levelScale = 0.00013f * sampleRate;
    dcRate = 100.0f * inverseSampleRate;
    // Replaying the stored values recomputes the high cut for the current sample rate. It also
    // raises changed, which is lowered again below once the ramps have landed.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    for (BlockRamp* r :
         {&mixRamp, &preShapeRamp, &edgeTarget, &driveGain, &modeAmount, &outputGain, &highCutCoefficient})
        r->jumpToTarget();
    for (Channel& c : channels)
    {
        c.edge.jumpToTarget();
        c.driveGain.jumpToTarget();
    }
    changed = false;
    firstBlock = true;
    return true;
}

float Distortion::processSample(Channel& c, float x, bool useMode)
{
    const float u = x - c.shapeBand + 1e-8f;
    c.shapeBand += shapeCoefficient * (u - c.shapeLow);
    c.shapeLow += shapeCoefficient * c.shapeBand;
    // A preShape of 0 leaves u less half the lows, and 1 leaves the band plus half the lows. At
    // 0.5 the parts add up to about half of x, so the response is nearly flat there.
    const float p = u + preShapeRamp.current * (c.shapeBand + c.shapeLow - u) - 0.5f * c.shapeLow;
    float y = c.edge.current + c.driveGain.current * p;
    // Step size times levelScale measures slope per unit of time, so the measure does not shift
    // with the sample rate. At 48 kHz the scale is 6.24, and the division below starts once steps
    // average more than about 0.08.
    c.level += (std::fabs(y - c.previousDriven) * levelScale + 0.5f - c.level) * levelRate;
    c.previousDriven = y;
    if (c.level > 1.0f) y /= c.level;
    y = clip(c.clipper, y);
    if (useMode) y = modeCurve(y, modeAmount.current);
    c.dcState += (y - c.dcState) * dcRate;
    y = (y - c.dcState) * outputGain.current;
    c.highCutState += (y - c.highCutState) * highCutCoefficient.current;
    return c.highCutState;
}

int64_t Distortion::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (changed) tailCountdown = tailLength;
    if (tailRunOut(flagWord, frames)) return 0;

    if (firstBlock)
    {
        firstBlock = false;
        const float e = edgeTarget.target;
        channels[0].edge.current = e;
        // This is where the chain settles on silent input. Starting the DC blocker there avoids a
        // thump in the first block.
        const float rest =
            modeAmount.target + modeAmount.current != 0.0f ? modeCurve(e, modeAmount.current) : e;
        for (Channel& c : channels)
        {
            c.clipper.amount = e;
            c.dcState = rest;
        }
    }

    bool ramping = false;
    if (changed)
    {
        changed = false;
        for (BlockRamp* r : {&mixRamp, &preShapeRamp, &channels[0].edge, &channels[1].edge, &modeAmount,
                             &outputGain, &highCutCoefficient})
            ramping |= r->startBlock(rampStep);
        for (Channel& c : channels)
            ramping |= startDriveRamp(c.driveGain, rampStep);
        // While a ramp is still moving, changed stays raised, so the next block continues the
        // ramps and keeps the tail countdown full.
        changed = ramping;
    }
    // The curve stays in use until both the target and the current amount are zero, so a move to
    // Hard glides out of the old mode.
    const bool useMode = modeAmount.target + modeAmount.current != 0.0f;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        // A non-finite sample enters, and leaves on the dry path, as silence.
        const float l = std::fabs(inL[i]) <= 3.4e38f ? inL[i] : 0.0f;
        const float r = std::fabs(inR[i]) <= 3.4e38f ? inR[i] : 0.0f;
        float zl, zr;
        if (stereoOn)
        {
            zl = processSample(channels[0], l, useMode);
            zr = processSample(channels[1], r, useMode);
        }
        else
            zl = zr = processSample(channels[0], (l + r) * 0.5f, useMode);
        outL[i] = l + mixRamp.current * (zl - l);
        outR[i] = r + mixRamp.current * (zr - r);
        if (ramping)
        {
            for (BlockRamp* ramp : {&mixRamp, &preShapeRamp, &modeAmount, &outputGain, &highCutCoefficient})
                ramp->advance();
            for (Channel& c : channels)
            {
                c.edge.advance();
                c.driveGain.advance();
            }
        }
    }
    if (!stereoOn)
    {
        // Channel 1 did not run, so its filters are emptied. Its DC blocker follows channel 0,
        // which gives it a settled offset to start from when stereo is turned on.
        Channel& right = channels[1];
        right.shapeBand = right.shapeLow = right.level = right.highCutState = 0.0f;
        right.dcState = channels[0].dcState;
    }
    // A non-finite input would stick in the states; they start again from rest.
    for (Channel& c : channels)
        if (!std::isfinite(c.shapeBand + c.shapeLow + c.level + c.dcState + c.highCutState +
                           c.previousDriven + c.clipper.amount))
        {
            c.shapeBand = c.shapeLow = c.level = c.previousDriven = c.highCutState = 0.0f;
            c.dcState = edgeTarget.target;
            c.clipper.setAmount(clipThreshold, 0.0f);
        }
    return 0;
}
} // namespace Duzar::Ruzave
