/*
 * Splits each channel into ten parallel resonators plus a slow low-pass path and sums them under
 * gains that glide towards their settings. Preparing designs both channels' coefficients and band
 * weights from the sample rate, then re-applies the parameters, since a target gain is a band's
 * weight times its setting. A parameter change moves targets in both channels, and for the lowest
 * band the low path's input gain as well. The sample loop works on a local copy of the channel
 * record and stores it back when the block ends, so coefficients, gains and filter states persist
 * between blocks.
 */
#include "dsp/effects/eq/GraphicEQ.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/eq/EqualiserShared.h"
#include "dsp/foundation/detail/NyquistBound.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeCutBoost bandType("%+.1f", "dB", -12.0f, 12.0f);
const vqParameterTypeCutBoost outputType("%+.1f", "dB", -20.0f, 20.0f);

const vqParameterDescriptor table[GraphicEQ::parameterCount] = {
    {"Band31", "31 Hz", &bandType, nullptr, 0, 0, 0.5f, 0},
    {"Band63", "63 Hz", &bandType, nullptr, 1, 0, 0.5f, 0},
    {"Band125", "125 Hz", &bandType, nullptr, 2, 0, 0.5f, 0},
    {"Band250", "250 Hz", &bandType, nullptr, 3, 0, 0.5f, 0},
    {"Band500", "500 Hz", &bandType, nullptr, 4, 0, 0.5f, 0},
    {"Band1k", "1 kHz", &bandType, nullptr, 5, 0, 0.5f, 0},
    {"Band2k", "2 kHz", &bandType, nullptr, 6, 0, 0.5f, 0},
    {"Band4k", "4 kHz", &bandType, nullptr, 7, 0, 0.5f, 0},
    {"Band8k", "8 kHz", &bandType, nullptr, 8, 0, 0.5f, 0},
    {"Band16k", "16 kHz", &bandType, nullptr, 9, 0, 0.5f, 0},
    {"Output", "Output", &outputType, nullptr, 10, 0, 0.5f, 0},
};

/** The top two bands' width and angle factors (u, w, p, q) and the top band's weight n, by rate:
    the bilinear squeeze near Nyquist needs more correction the lower the rate. */
struct TopBandFactors
{
    double u, w, p, q, n;
};
const TopBandFactors topBandFactors[4] = {
    {0.86, 1.27, 0.78, 0.91, 1.8}, // up to 65 kHz
    {0.98, 0.96, 0.9, 0.93, 2.5},  // up to 130 kHz
    {1.0, 1.0, 1.0, 0.93, 2.5},    // up to 184 kHz
    {1.0, 1.0, 1.0, 0.91, 2.5},    // above
};
} // namespace

const vqParameterDescriptor* GraphicEQ::parameterTable()
{
    return table;
}

GraphicEQ::GraphicEQ(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

GraphicEQ::~GraphicEQ() = default;

void GraphicEQ::design(Channel& channel) const
{
    // This zeroes the gains and targets along with the states, so the caller has to re-apply the
    // parameters afterwards.
    channel = Channel();
    const double sr = rateOrDefault(sampleRate);
    // The lowest band's angle in radians per sample, 0.00326 at 48 kHz. The low path and the gain
    // glide scale from it too, which keeps their speed in seconds independent of the rate.
    const double theta = 156.25 / sr;
    channel.lowPathCoefficient = float(0.2 * theta);
    channel.gainSmoothing = float(4.0 * theta);
    const TopBandFactors& top = topBandFactors[sr <= 65000.0    ? 0
                                               : sr <= 130000.0 ? 1
                                               : sr <= 184000.0 ? 2
                                                                : 3];
    double angle[bandCount], width[bandCount];
    for (int k = 0; k < 8; ++k)
    {
        angle[k] = theta * double(1 << k);
        width[k] = angle[k] / 2.0;
    }
    // Each top band builds on the one below, so a change to u or w also moves band 9. At 48 kHz
    // angle[7] is 0.417, angle[8] is 2 · 0.417 · 1.27 = 1.058 and angle[9] is 2 · 1.058 · 0.91 =
    // 1.926.
    width[8] = 2.0 * width[7] * top.u;
    angle[8] = 2.0 * angle[7] * top.w;
    width[9] = 2.0 * width[8] * top.p;
    angle[9] = 2.0 * angle[8] * top.q;
    // At the low rates the top bands lie past Nyquist, where the resonators' poles leave the unit
    // circle: a band is held just under Nyquist, its width scaled with its angle.
    const double highestAngle = 2.0 * std::numbers::pi * double(NyquistBound::highestFraction);
    // At 22.05 kHz, for example, angle[9] comes out at 4.19, beyond π.
    for (int k = 0; k < bandCount; ++k)
        if (angle[k] > highestAngle)
        {
            width[k] *= highestAngle / angle[k];
            angle[k] = highestAngle;
        }
    for (int k = 0; k < bandCount; ++k)
    {
        const double r = 1.0 - width[k];
        channel.resonatorFeed2[k] = float(-r * r);
        // Multiplying the cosine by 4r² / (1 + r²) puts the peak of the two-pole response exactly
        // at the angle; the plain 2r·cos form would let it drift as the width grows.
        channel.resonatorFeed1[k] = float(4.0 * std::cos(angle[k]) * (-r * r) / (-r * r - 1.0));
        // A narrow resonator peaks at about 1 / width, which is 2 / angle for the lower bands, so
        // a weight that grows with the angle evens the bands out.
        channel.bandNorm[k] = float((1.0 - 0.33 * angle[k]) * angle[k] * (k == 9 ? top.n : 1.0));
    }
    channel.bandNorm[bandCount] = 0.318f;
}

bool GraphicEQ::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // The design comes first because applyGain multiplies by the band weights it computes. The
    // current gains are then copied from the targets, so playback starts at the settings instead
    // of fading up from zero.
    design(channels[0]);
    design(channels[1]);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    for (Channel& c : channels)
        std::copy(c.targetGain, c.targetGain + bandCount + 1, c.gain);
    gainsSettled = true;
    return true;
}

void GraphicEQ::applyGain(int band)
{
    const float v = values[band];
    // A cut in a neighbour eases a boost and deepens a cut; boosts around leave the band alone.
    float neighbour = 0.5f;
    if (band < bandCount)
    {
        const float below = band >= 1 ? values[band - 1] : 0.5f;
        const float above = band <= 8 ? values[band + 1] : 0.5f;
        neighbour = std::min(below, above);
    }
    // s runs from −0.5, with a neighbour fully cut, to 0. A full boost (v = 1) beside a full cut
    // gets 0.5 + 0.4 · (−0.5) = 0.3 instead of 0.5. Both branches give a factor of 0.7 at v = 0.5,
    // so the curve has no jump at the centre.
    const float s = neighbour > 0.5f ? 0.0f : neighbour - 0.5f;
    const float effective = v - 0.5f + (v < 0.5f ? 1.4f * v : 1.0f - 0.6f * v) * s;
    // For the output, 4.605 · 0.5 gives e^2.3 = 10, the 20 dB its parameter type displays.
    const float gain = std::exp(effective * (band == bandCount ? 4.605f : 3.7f));
    for (Channel& c : channels)
    {
        c.targetGain[band] = c.bandNorm[band] * gain;
        // A cut of the lowest band takes the low path down with it, while a boost leaves the path
        // at its full −4. This gain does not glide; the one-pole it feeds smooths the step.
        if (band == 0) c.lowPathInputGain = gain > 1.0f ? -4.0f : -4.0f * gain;
    }
}

void GraphicEQ::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, Equalisers::unitRange(value));
    // A band's gain depends on both neighbours, so three entries are recomputed: index 4 refreshes
    // 3 to 5, index 0 refreshes 0 to 2, and indices 9 and 10 refresh 8 to 10, where 10 is the
    // output.
    const int first = index == outputParameter ? 8 : index == 0 ? 0 : int(index) - 1;
    for (int band = first; band < first + 3; ++band)
        applyGain(band);
}

void GraphicEQ::processChannel(Channel& channel, const float* input, float* output, int64_t frames)
{
    // A copy kept in registers: the caller's buffers may alias the record for the compiler.
    Channel c = channel;
    int smoothed = bandCount;
    for (int64_t i = 0; i < frames; ++i)
    {
        const float x = input[i];
        c.lowPathState += c.lowPathCoefficient * (double(x * c.lowPathInputGain) - c.lowPathState);
        // Both differences must be taken before the input history shifts. The two-sample one has
        // zeros at DC and Nyquist; the top band uses the one-sample one, which does not vanish at
        // Nyquist. The tiny offset keeps the resonator states out of the denormal range in
        // silence.
        const double d2 = double(x - c.olderInput) + 1e-11;
        const double d1 = double(x - c.previousInput) + 1e-11;
        c.olderInput = c.previousInput;
        c.previousInput = x;
        double sum = 0.0;
        for (int k = 0; k < bandCount; ++k)
        {
            const double y = double(c.resonatorFeed1[k]) * c.resonatorState1[k] +
                             double(c.resonatorFeed2[k]) * c.resonatorState2[k] + (k < 9 ? d2 : d1);
            c.resonatorState2[k] = c.resonatorState1[k];
            c.resonatorState1[k] = y;
            sum += double(c.gain[k]) * y;
        }
        output[i] = float((sum + c.lowPathState) * double(c.gain[bandCount]));
        // One gain per frame glides, the output first, then the bands downwards.
        c.gain[smoothed] += c.gainSmoothing * (c.targetGain[smoothed] - c.gain[smoothed]);
        smoothed = smoothed == 0 ? bandCount : smoothed - 1;
    }
    // A residue below 1e-4 in magnitude is dropped at the end of the block, so the slow decay does
    // not creep on into ever smaller numbers.
    if (c.lowPathState * c.lowPathState < 1e-8) c.lowPathState = 0.0;
    // A NaN or an infinity taken in would ring in the resonators for good.
    if (!Equalisers::allFinite(c.resonatorState1, bandCount) ||
        !Equalisers::allFinite(c.resonatorState2, bandCount) || !std::isfinite(c.lowPathState) ||
        !std::isfinite(c.previousInput) || !std::isfinite(c.olderInput))
    {
        std::fill(c.resonatorState1, c.resonatorState1 + bandCount, 0.0);
        std::fill(c.resonatorState2, c.resonatorState2 + bandCount, 0.0);
        c.lowPathState = 0.0;
        c.previousInput = c.olderInput = 0.0f;
    }
    channel = c;
}

int64_t GraphicEQ::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    const auto start =
        Equalisers::beginStereoBlock(inputs, outputs, flags, frames, tailCountdown, tailLength);
    if (start == Equalisers::BlockStart::missing) return 0;
    if (start == Equalisers::BlockStart::tailSpent)
    {
        // With the tail spent, the gains jump to their targets instead of gliding; the flag stops
        // the copy from repeating on every silent block.
        if (!gainsSettled)
        {
            for (Channel& c : channels)
                std::copy(c.targetGain, c.targetGain + bandCount + 1, c.gain);
            gainsSettled = true;
        }
        return 0;
    }
    gainsSettled = false;
    processChannel(channels[0], inputs[0] + offset, outputs[0] + offset, frames);
    processChannel(channels[1], inputs[1] + offset, outputs[1] + offset, frames);
    return 0;
}
} // namespace Duzar::Ruzave
