/*
 * Turns the four controls into target gains and filter coefficients, then shapes each channel with
 * values that ramp from the current ones to those targets over a block. setParameter writes
 * targets only; settle makes the current values jump to them, and process advances them. Headroom
 * and Output both work by running the Drive calculation again, since the two gains depend on all
 * three controls. prepare has to recompute the targets before it settles, or the first block would
 * ramp from old values.
 */
#include "dsp/effects/drive/TubeDrive.h"

#include "dsp/effects/common/BlockRamp.h"
#include "dsp/foundation/vqParameterType.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat headroomType("%+.1f", "dB", -30.0f, 0.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);

// Row order must match the Parameter enum, because the same index selects the row and the stored
// value.
const vqParameterDescriptor table[TubeDrive::parameterCount] = {
    {"Drive", "Drive", &percentType, nullptr, 0, 0, 0.0f, 0},
    {"Headroom", "Headroom", &headroomType, nullptr, 1, 0, 0.5f, 0},
    {"Saturation", "Saturation", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 3, 0, 0.5f, 0},
};

} // namespace

const vqParameterDescriptor* TubeDrive::parameterTable()
{
    return table;
}

TubeDrive::TubeDrive(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    headroomGain = 0.0f;
    headroomInverse = 0.0f;
}

TubeDrive::~TubeDrive() = default;

float TubeDrive::compensation(float c)
{
    // Both branches give 1.5 at c = 0.1, so the gain does not jump there. The curve in
    // setParameter starts at 0.072 for a Drive of 0, which keeps the division and the logarithm
    // away from zero.
    return c < 0.1f ? 0.15f / c : 0.5f - std::log10(c);
}

void TubeDrive::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    if (values[index] != value) vqDSP::setParameter(index, value);
    switch (index)
    {
    case drive:
    {
        const float v = value;
        const float h = values[headroom];
        const float o = values[output];
        // With Drive at 0, c is 0.072 and the compensation is 2.083. Drive gain times output gain
        // is then 0.072 * 6.66667 * 2.083 = 1 with Output centred, whatever the Headroom, because
        // headroomGain cancels against its inverse.
        const float c = (v * v + 0.5f) * v + 0.072f;
        outputGain.target = std::exp((o - 0.5f) * 4.6f) * headroomInverse * compensation(c);
        driveGain.target = (2.0f * (c - 0.072f) * h + 0.072f) * headroomGain;
        break;
    }
    case headroom:
        // Gives about 177 at 0, 24 at 0.5 and 3.2 at 1, so a higher setting drives the curve less.
        headroomGain = 24.0f * std::exp(2.0f - 4.0f * value);
        headroomInverse = 6.66667f / headroomGain;
        // Passing the stored value back recomputes both gains without storing it again, as it
        // compares equal.
        setParameter(drive, values[drive]);
        break;
    case saturation:
    {
        // The corner falls from about 19900 Hz at 0 to 250 Hz at 1, so more Saturation lifts a
        // wider part of the spectrum.
        const float k = onePoleCoefficient(std::exp(9.9f - 4.38f * value) * inverseSampleRate);
        emphasisCoefficient.target = k;
        // A polynomial close to k / (4 - 3k), the value at which the closing filter cancels the
        // fourfold lift exactly. For k = 0.5 it gives 0.198 against 0.2; for small k it is about k
        // / 4.
        deEmphasisCoefficient.target = k * ((((k - 0.862f) * k + 0.4452f) * k + 0.1599f) * k + 0.25f);
        break;
    }
    case output:
        setParameter(drive, values[drive]);
        break;
    default:
        break;
    }
}

void TubeDrive::settle()
{
    driveGain.value = driveGain.target;
    outputGain.value = outputGain.target;
    emphasisCoefficient.value = emphasisCoefficient.target;
    deEmphasisCoefficient.value = deEmphasisCoefficient.target;
}

bool TubeDrive::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (Channel& c : channels)
        c = Channel{};
    dcRate = 250.0f * inverseSampleRate;
    // Drive comes first and may use an outdated headroom gain; the Headroom pass that follows
    // computes it again with the right one.
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    settle();
    return true;
}

int64_t TubeDrive::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // Leaves the state ready for the next sound: the DC trackers sit at the silent level and
        // no ramp is left half done.
        channels[0].dcState = channels[1].dcState = restValue;
        settle();
        return 0;
    }

    const float driveStep = blockRampStep(driveGain.value, driveGain.target, rampStep);
    const float outputStep = blockRampStep(outputGain.value, outputGain.target, rampStep);
    const float emphasisStep = blockRampStep(emphasisCoefficient.value, emphasisCoefficient.target, rampStep);
    const float deEmphasisStep =
        blockRampStep(deEmphasisCoefficient.value, deEmphasisCoefficient.target, rampStep);

    for (int32_t ch = 0; ch < 2; ++ch)
    {
        const float* in = inputs[ch] + offset;
        float* out = outputs[ch] + offset;
        Channel& s = channels[ch];
        // Both channels start from the same stored values, so they run through identical ramps.
        float d = driveGain.value, g = outputGain.value, k = emphasisCoefficient.value,
              kd = deEmphasisCoefficient.value;
        float emphasis = s.emphasisState, dc = s.dcState, deEmphasis = s.deEmphasisState;
        for (int64_t i = 0; i < frames; ++i)
        {
            // A non-finite sample enters as silence.
            const float x = (std::fabs(in[i]) <= 3.4e38f ? in[i] : 0.0f) + 1e-8f;
            emphasis += (x - emphasis) * k;
            // Slow signals pass at gain 1 because emphasis follows them, while fast ones reach 4.
            // The bias of -0.22 makes the curve asymmetric; shape(-0.22) is the restValue of
            // -0.21891.
            const float a = (x + 3.0f * (x - emphasis)) * d - 0.22f;
            const float sat = shape(a);
            // Tracks the mean with a time constant of 1/250 s, and is subtracted before the gain
            // so that a gain ramp cannot move an offset.
            dc += (sat - dc) * dcRate;
            const float y = (sat - dc) * g;
            deEmphasis += (y - deEmphasis) * kd;
            out[i] = y - 0.75f * (y - deEmphasis);
            d += driveStep;
            g += outputStep;
            k += emphasisStep;
            kd += deEmphasisStep;
        }
        // A non-finite input would stick in the one-poles; start them again from rest.
        if (!std::isfinite(emphasis + dc + deEmphasis))
            s = Channel{};
        else
        {
            s.emphasisState = emphasis;
            s.dcState = dc;
            s.deEmphasisState = deEmphasis;
        }
        // The ramp ends are stored after the second channel only; storing them earlier would start
        // that channel where the first one finished.
        if (ch == 1)
        {
            driveGain.value = d;
            outputGain.value = g;
            emphasisCoefficient.value = k;
            deEmphasisCoefficient.value = kd;
        }
    }
    return 0;
}
} // namespace Duzar::Ruzave
