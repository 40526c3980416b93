/*
 * Runs six child effects in series, then applies a common gain, high-pass, low-pass and stereo
 * width to their output. One flat parameter index covers everything: 0 to 10 are handled here,
 * while 11 to 63 are split into ranges and forwarded to the child that owns the range.
 * setParameter turns the own values into targets, and process moves the running gain, width and
 * filter values towards them. prepare has to come before process: it provides the scratch buffers,
 * recomputes the targets from the stored values and starts the running values on them.
 */
#include "dsp/effects/drive/TinctureMKII.h"

#include "dsp/effects/common/PeakMeterProperty.h"
#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/VolumeMods.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
// The table stores the addresses of these type objects, so they need static storage just as it
// does.
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypedB gainType("%+.1f", "dB", -100.0f, 6.0f);
const TinctureMKII::vqParameterTypeHP highPassType;
const TinctureMKII::vqParameterTypeLP lowPassType;
const vqParameterTypeFloat widthType("%.0f", "%", 0.0f, 200.0f);

// Row order is the parameter index. Rows 0 to 5 also follow the chain order, because setParameter
// uses the index directly to pick the switch. The default gain of 0.707 gives 2 * 0.707 * 0.707,
// about 1, so it leaves the level alone, as does the default width of 0.5, which becomes 1.
const vqParameterDescriptor table[TinctureMKII::ownCount] = {
    {"VibOn", "Pitch Mods On", &onOffType, nullptr, 0, 0, 0.0f, 0},
    {"DistOn", "Distortion On", &onOffType, nullptr, 1, 0, 0.0f, 0},
    {"DigitalOn", "Digital Mods On", &onOffType, nullptr, 2, 0, 0.0f, 0},
    {"NoiseOn", "Vinyl Noise On", &onOffType, nullptr, 3, 0, 0.0f, 0},
    {"VolOn", "Volume Mods On", &onOffType, nullptr, 4, 0, 0.0f, 0},
    {"EQOn", "Timbre Mods On", &onOffType, nullptr, 5, 0, 0.0f, 0},
    {"GlobalDepth", "Intensity", &percentType, nullptr, 6, 0, 1.0f, 0},
    {"GlobalGain", "Global Gain", &gainType, nullptr, 7, 0, 0.707f, 0},
    {"GlobalHP", "Global High-Pass", &highPassType, nullptr, 8, 0, 0.0f, 0},
    // Spelled so: stored states know the parameter by this identifier.
    {"GloablLP", "Global Low-Pass", &lowPassType, nullptr, 9, 0, 1.0f, 0},
    {"GlobalWidth", "Global Width", &widthType, nullptr, 10, 0, 0.5f, 0},
};

// First index of each child's range, in chain order, and one past the last.
constexpr int64_t rangeStart[TinctureMKII::slotCount + 1] = {11, 21, 28, 39, 52, 61, 64};
// Each child's hidden depth offset, in chain order.
constexpr int64_t depthOffsetIndex[TinctureMKII::slotCount] = {10, 7, 11, 13, 9, 3};
} // namespace

// The span has to agree with the 20 * 300^v in setParameter, which also runs from 20 to 6000 Hz;
// otherwise the display and the filter would disagree.
TinctureMKII::vqParameterTypeHP::vqParameterTypeHP() : vqParameterTypeExp("Hz", "%.0f", 20.0f, 6000.0f) {}

// Shows "Off" below 0.01, the same threshold at which setParameter fades the high-pass out of the
// signal.
void TinctureMKII::vqParameterTypeHP::valueToText(char* text, size_t size, float x) const
{
    if (x < 0.01f)
    {
        if (size > 0) std::snprintf(text, size, "Off");
        return;
    }
    vqParameterTypeExp::valueToText(text, size, x);
}

void TinctureMKII::vqParameterTypeHP::unitText(char* text, size_t size, float x) const
{
    if (x < 0.01f)
    {
        // An empty unit keeps "Hz" from following "Off".
        if (size > 0) text[0] = 0;
        return;
    }
    vqParameterTypeExp::unitText(text, size, x);
}

// The same span as 200 * 100^v in setParameter, 200 to 20000 Hz.
TinctureMKII::vqParameterTypeLP::vqParameterTypeLP() : vqParameterTypeExp("Hz", "%.0f", 200.0f, 20000.0f) {}

// The low-pass is off at the top of its range, so the test is mirrored: above 0.99, as in
// setParameter.
void TinctureMKII::vqParameterTypeLP::valueToText(char* text, size_t size, float x) const
{
    if (x > 0.99f)
    {
        if (size > 0) std::snprintf(text, size, "Off");
        return;
    }
    vqParameterTypeExp::valueToText(text, size, x);
}

void TinctureMKII::vqParameterTypeLP::unitText(char* text, size_t size, float x) const
{
    if (x > 0.99f)
    {
        if (size > 0) text[0] = 0;
        return;
    }
    vqParameterTypeExp::unitText(text, size, x);
}

const vqParameterDescriptor* TinctureMKII::ownTable()
{
    return table;
}

TinctureMKII::TinctureMKII(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), profiledEQ(std::make_unique<ProfiledEQ>(parentSide, info)),
      doubleVibrato(std::make_unique<DoubleVibrato>(parentSide, info)),
      vinylNoise(std::make_unique<VinylNoise>(parentSide, info)),
      digitalDistortion(std::make_unique<DigitalDistortion>(parentSide, info)),
      profiledDistortion(std::make_unique<ProfiledDistortion>(parentSide, info)),
      volumeMods(std::make_unique<VolumeMods>(parentSide, info))
{
    // This order is the processing order, and it has to match rangeStart, depthOffsetIndex and the
    // first six table rows. The switches borrow these pointers; the unique_ptr members own the
    // effects.
    vqDSP* chain[slotCount] = {doubleVibrato.get(), profiledDistortion.get(), digitalDistortion.get(),
                               vinylNoise.get(),    volumeMods.get(),         profiledEQ.get()};
    for (int s = 0; s < slotCount; ++s)
        switches[s].effect = chain[s];
    highPassA.setSampleRate(0.0f);
    highPassB.setSampleRate(0.0f);
    lowPass.setSampleRate(0.0f);
    setParameterTable(table, parameterCount, parameterCount);
}

// Deleting through unique_ptr needs the complete child types, whose headers are included above.
TinctureMKII::~TinctureMKII() = default;

// Finds the child whose half-open range holds the index and gives the index within that child. For
// example, 23 lies in 21 to 27, so it becomes parameter 2 of profiledDistortion. Indices below 11
// or from 64 on give nullptr and leave childIndex untouched. Each child's depth parameter sits one
// past its range (profiledDistortion exposes 0 to 6, its depth is 7), so it cannot be reached from
// here.
vqDSP* TinctureMKII::route(int64_t index, int64_t& childIndex) const
{
    for (int s = 0; s < slotCount; ++s)
        if (index >= rangeStart[s] && index < rangeStart[s + 1])
        {
            childIndex = index - rangeStart[s];
            return switches[s].effect;
        }
    return nullptr;
}

int64_t TinctureMKII::getParameterCount(int32_t) const
{
    return parameterCount;
}

const vqParameterDescriptor* TinctureMKII::getParameterDescriptor(int64_t index) const
{
    if (index >= 0 && index < ownCount) return &table[index];
    int64_t childIndex = 0;
    if (vqDSP* c = route(index, childIndex)) return c->getParameterDescriptor(childIndex);
    return nullptr;
}

float TinctureMKII::getParameter(int64_t index) const
{
    if (index >= 0 && index < ownCount) return values[index];
    int64_t childIndex = 0;
    if (vqDSP* c = route(index, childIndex)) return c->getParameter(childIndex);
    return 0.0f;
}

void TinctureMKII::resetParametersToDefaults()
{
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (vqDSP* c : {static_cast<vqDSP*>(profiledEQ.get()), static_cast<vqDSP*>(doubleVibrato.get()),
                     static_cast<vqDSP*>(vinylNoise.get()), static_cast<vqDSP*>(digitalDistortion.get()),
                     static_cast<vqDSP*>(profiledDistortion.get()), static_cast<vqDSP*>(volumeMods.get())})
        c->resetParametersToDefaults();
}

// Own values are stored as given and converted to targets, which process approaches gradually.
// Other indices go to the child found by route.
void TinctureMKII::setParameter(int64_t index, float v)
{
    if (index >= 0 && index < ownCount)
    {
        values[index] = v;
        switch (index)
        {
        case globalDepth:
        {
            vinylNoise->handleCommand(fourCharCode("redu"), 0, nullptr);
            // The exponent raises low and middle settings while keeping 0 and 1 in place: 0.5
            // becomes about 0.66. Every child gets the same depth, through its hidden parameter.
            const float u = std::pow(std::clamp(v, 0.0f, 1.0f), 0.6f);
            doubleVibrato->setParameter(depthOffsetIndex[0], u);
            vinylNoise->setParameter(depthOffsetIndex[3], u);
            digitalDistortion->setParameter(depthOffsetIndex[2], u);
            profiledDistortion->setParameter(depthOffsetIndex[1], u);
            volumeMods->setParameter(depthOffsetIndex[4], u);
            profiledEQ->setParameter(depthOffsetIndex[5], u);
            break;
        }
        case globalGain:
            // A square law: 0.5 gives 0.5, and 1 gives 2, about +6 dB.
            gainTarget = 2.0f * v * v;
            break;
        case globalHighPass:
            // Exponential, so equal knob steps are equal frequency ratios: 0.5 gives about 346 Hz.
            highPassFrequency = 20.0f * std::pow(300.0f, std::clamp(v, 0.0f, 1.0f));
            highPassOnTarget = v < 0.01f ? 0.0f : 1.0f;
            break;
        case globalLowPass:
            lowPassTarget = 200.0f * std::pow(100.0f, std::clamp(v, 0.0f, 1.0f));
            lowPassOnTarget = v > 0.99f ? 0.0f : 1.0f;
            break;
        case globalWidth:
            widthTarget = 2.0f * std::clamp(v, 0.0f, 1.0f);
            break;
        default:
            // Table rows 0 to 5 end up here, and the index is also the chain slot. Exactly 0.5
            // counts as off.
            switches[index].targetOn = v > 0.5f;
            break;
        }
        // The gain is computed from the unclamped v, so an infinite or NaN value, or a square that
        // overflows, turns into silence here.
        if (!std::isfinite(gainTarget)) gainTarget = 0.0f;
    }
    else
    {
        int64_t childIndex = 0;
        if (vqDSP* c = route(index, childIndex))
        {
            // Indices 21 and 23 are parameters 0 and 2 of profiledDistortion, yet vinylNoise is
            // sent a command as well, before the new value is forwarded.
            if (index == 21) vinylNoise->handleCommand(fourCharCode("redu"), 0, nullptr);
            if (index == 23) vinylNoise->handleCommand(fourCharCode("red2"), 0, nullptr);
            c->setParameter(childIndex, v);
        }
    }
    if (observer) observer->notify(this, vqObserver::kindValue, index, 0, 0, v);
}

bool TinctureMKII::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;
    if (info != nullptr && info->blockSize > 0 && info->blockSize != scratchBlockSize)
    {
        scratchBlockSize = info->blockSize;
        // The channel pointers are fetched again after each request, since the buffers may have
        // moved.
        scratchLeft.request(int32_t(scratchBlockSize));
        scratchRight.request(int32_t(scratchBlockSize));
        scratchChannels[0] = scratchLeft.get();
        scratchChannels[1] = scratchRight.get();
    }
    // Replaying the stored values recomputes every target and hands the depth to the children. It
    // has to precede the filter designs and the copies of targets below, which read the results.
    for (int64_t i = 0; i < ownCount; ++i)
        setParameter(i, values[i]);
    // The limit of 0.45 times the sample rate keeps the cutoff below Nyquist: at 44100 Hz a 20000
    // Hz low-pass is designed at 19845 Hz.
    highPassA.setHighPass(true, std::min(highPassFrequency, 0.45f * sr), 0.7f, 1.0f, sr);
    highPassB.copyCoefficientsFrom(highPassA, true);
    // Keeps the frequency before limiting, because process compares it with highPassFrequency to
    // detect a change.
    designedHighPassFrequency = highPassFrequency;
    lowPass.setLowPass(true, std::min(lowPassTarget, 0.45f * sr), 0.7f, 1.0f, sr);
    lowPass.setSmoothingSampleRate(sr);
    // The running values start on their targets, so the first block has no ramp.
    lowPassOn = lowPassOnTarget;
    highPassOn = highPassOnTarget;
    lowPassFrequency = lowPassTarget;
    highPassFade = 0.0f;
    // Added once per frame, this completes a fade in 10 ms, 441 frames at 44100 Hz.
    highPassFadeStep = 1.0f / (0.01f * sr);
    // About 0.7 ms, or 30 frames at 44100 Hz; the floor of 1 covers very low sample rates.
    tickPeriod = tickCountdown = std::max(1, int32_t(0.0007f * sr));
    lowPassGlide = onePoleCoefficient(0.0035f);
    for (FadeSwitchedEffect& s : switches)
    {
        // All slots share one pair of scratch buffers, which works because process runs them one
        // after another.
        s.scratch = scratchChannels;
        s.currentOn = s.targetOn;
        s.fade = s.currentOn ? 1.0f : 0.0f;
        s.fadeStep = 0.0f;
        s.fadeIncrement = 50.0f / sr;
        s.effect->prepare(info);
    }
    gain = gainTarget;
    width = widthTarget;
    inputPeakLeft = inputPeakRight = outputPeakLeft = outputPeakRight = 0.0f;
    return true;
}

const void* TinctureMKII::getProperty(uint32_t code, size_t* size)
{
    return readPeakMeter(code, size, inputPeakLeft, inputPeakRight, outputPeakLeft, outputPeakRight,
                         meterValue);
}

int64_t TinctureMKII::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    if (inputs == nullptr || outputs == nullptr || inputs[0] == nullptr || inputs[1] == nullptr ||
        outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;
    // The children write a fading block into scratch buffers of the prepared block size.
    frames = std::clamp<int64_t>(frames, 0, std::max<int64_t>(0, int64_t(scratchBlockSize) - offset));
    // An empty block has to leave here, since the check at the end reads the sample at frames - 1.
    if (frames == 0 || scratchChannels[0] == nullptr) return 0;
    const float sr = sampleRate > 0.0f ? sampleRate : 44100.0f;

    for (int64_t i = 0; i < frames; ++i)
    {
        inputPeakLeft = std::max(inputPeakLeft, inputs[0][offset + i]);
        inputPeakRight = std::max(inputPeakRight, inputs[1][offset + i]);
    }
    // The first slot reads the inputs and writes the outputs; the others then work in place on the
    // outputs.
    switches[0].process(inputs, outputs, frames, flags, offset);
    for (int s = 1; s < slotCount; ++s)
        switches[s].process(outputs, outputs, frames, flags, offset);

    // Gives the per-frame increment that covers the fraction rampStep of the remaining distance. A
    // distance of 1 with a rampStep of 0.01 moves by 0.01 per frame. Once the increment falls
    // below 1e-6 the value lands exactly on its target, so the ramp ends instead of creeping on.
    const auto stepOf = [&](float& value, float target)
    {
        const float step = (target - value) * rampStep;
        if (std::fabs(step) < 1e-6f)
        {
            value = target;
            return 0.0f;
        }
        return step;
    };
    const float gainStep = stepOf(gain, gainTarget);
    const float widthStep = stepOf(width, widthTarget);
    const float lowOnStep = stepOf(lowPassOn, lowPassOnTarget);
    const float highOnStep = stepOf(highPassOn, highPassOnTarget);

    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    for (int64_t i = 0; i < frames; ++i)
    {
        // The countdown is a member, so the tick spacing carries on across block borders. The
        // low-pass is redesigned at ticks rather than at every frame, and not at all once it has
        // arrived.
        if (--tickCountdown <= 0)
        {
            tickCountdown = tickPeriod;
            if (lowPassFrequency != lowPassTarget)
            {
                lowPassFrequency += (lowPassTarget - lowPassFrequency) * lowPassGlide;
                // A one-pole glide comes ever closer without arriving, so the last 0.01 Hz is
                // skipped to stop the redesigns.
                if (std::fabs(lowPassTarget - lowPassFrequency) < 0.01f) lowPassFrequency = lowPassTarget;
                lowPass.setLowPass(false, std::min(lowPassFrequency, 0.45f * sr), 0.7f, 1.0f, sr);
            }
        }
        // A new high-pass design fades in over 10 ms, and only when the frequency changed: an
        // unchanged setting keeps one filter running.
        if (highPassFade > 0.0f)
        {
            highPassFade += highPassFadeStep;
            if (highPassFade > 1.0f)
            {
                // The faded-in filter takes over with its state as well as its coefficients, so
                // the output continues unbroken. A frequency change made during a fade waits for
                // this point and starts its own fade on the next frame.
                highPassA = highPassB;
                highPassFade = 0.0f;
            }
        }
        else if (highPassFrequency != designedHighPassFrequency)
        {
            designedHighPassFrequency = highPassFrequency;
            highPassB.setHighPass(true, std::min(highPassFrequency, 0.45f * sr), 0.7f, 1.0f, sr);
            // A value above 0 marks a fade in progress, so it starts at one step rather than at 0.
            highPassFade = highPassFadeStep;
        }
        gain += gainStep;
        width += widthStep;
        lowPassOn += lowOnStep;
        highPassOn += highOnStep;

        const float xl = outL[i] * gain, xr = outR[i] * gain;
        float al, ar;
        // The filter runs even while highPassOn is 0, so its state follows the signal and
        // switching it on is a plain crossfade. The low-pass below is handled the same way.
        highPassA.processStereoShortPath(xl, xr, &al, &ar);
        if (highPassFade > 0.0f)
        {
            float bl, br;
            highPassB.processStereoShortPath(xl, xr, &bl, &br);
            al = al * (1.0f - highPassFade) + bl * highPassFade;
            ar = ar * (1.0f - highPassFade) + br * highPassFade;
        }
        const float yl = al * highPassOn + xl * (1.0f - highPassOn);
        const float yr = ar * highPassOn + xr * (1.0f - highPassOn);
        float ll, lr;
        lowPass.processStereoSmoothedShortPath(yl, yr, &ll, &lr);
        const float zl = ll * lowPassOn + yl * (1.0f - lowPassOn);
        const float zr = lr * lowPassOn + yr * (1.0f - lowPassOn);
        // Width scales the difference between the channels: 0 gives mono, 1 returns the input, 2
        // doubles the difference. With zl = 1 and zr = 0, a width of 2 gives 1.5 and -0.5.
        const float m = (zl + zr) * 0.5f, s = (zl - zr) * 0.5f;
        outL[i] = m + width * s;
        outR[i] = m - width * s;
        outputPeakLeft = std::max(outputPeakLeft, std::fabs(outL[i]));
        outputPeakRight = std::max(outputPeakRight, std::fabs(outR[i]));
    }
    // A NaN or an infinity in a filter state would stay there for good.
    if (!(std::isfinite(outL[frames - 1]) && std::isfinite(outR[frames - 1])))
    {
        // Testing the last frame is enough to catch a bad filter state, as it persists to the end
        // of the block. The whole block is silenced because earlier frames may be affected too.
        highPassA.reset();
        highPassB.reset();
        lowPass.reset();
        std::fill(outL, outL + frames, 0.0f);
        std::fill(outR, outR + frames, 0.0f);
        // An infinite peak would otherwise stay in the meter, since no later sample could exceed
        // it.
        outputPeakLeft = outputPeakRight = 0.0f;
    }
    return 0;
}
} // namespace Duzar::Ruzave
