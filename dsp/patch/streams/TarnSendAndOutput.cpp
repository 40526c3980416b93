/*
 * Mixes a block of channels into the send buses and one output destination, with gains that glide
 * instead of jumping. Parameter changes compute target gains; process moves the current gains
 * towards them block by block and adds the scaled input to what the buses already hold. The output
 * uses three gains (left, centre, right) shared by up to eight channel positions, while each send
 * has one gain for all its channels. setup supplies the stream manager, the flag and the ramp
 * factor, and its flag pointer also changes how the gains are computed.
 */
#include "dsp/patch/streams/TarnSendAndOutput.h"

#include "dsp/foundation/ParameterText.h"
#include "dsp/patch/streams/TarnStreamManager.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
constexpr const char* noneList = "None|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                 "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|"
                                 "Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|"
                                 "Out 32";
constexpr const char* patchList = "Patch|Out 1|Out 2|Out 3|Out 4|Out 5|Out 6|Out 7|Out 8|Out 9|Out 10|Out 11|"
                                  "Out 12|Out 13|Out 14|Out 15|Out 16|Out 17|Out 18|Out 19|Out 20|Out 21|"
                                  "Out 22|Out 23|Out 24|Out 25|Out 26|Out 27|Out 28|Out 29|Out 30|Out 31|"
                                  "Out 32";
// The highest index in both lists: entry 0 is the special choice, so "Out n" sits at index n.
constexpr int32_t lastOutputBus = 32;

// Both loops run in groups of eight independent lanes, which the compiler turns into vector
// operations without a cost model that would otherwise keep them scalar; the tail runs singly.
// float(j) + float(k) equals float(j + k) for every block length, so the ramp's gains are the
// same as sample by sample.
constexpr int32_t lanes = 8;

/** Adds gain × source to target over frames samples. */
void addScaled(float* __restrict target, const float* __restrict source, float gain, int32_t frames)
{
    int32_t j = 0;
    // With 20 frames two groups of eight run here and the last four samples go through the tail
    // loop.
    for (; j + lanes <= frames; j += lanes)
        for (int32_t k = 0; k < lanes; ++k)
            target[j + k] += gain * source[j + k];
    for (; j < frames; ++j)
        target[j] += gain * source[j];
}

/** Adds (start + j × step) × source to target over frames samples. */
void addRamped(float* __restrict target, const float* __restrict source, float start, float step,
               int32_t frames)
{
    int32_t j = 0;
    for (; j + lanes <= frames; j += lanes)
    {
        const float base = float(j);
        for (int32_t k = 0; k < lanes; ++k)
            target[j + k] += (start + (base + float(k)) * step) * source[j + k];
    }
    for (; j < frames; ++j)
        target[j] += (start + float(j) * step) * source[j];
}

/** Where a ramp stands after frames samples: its target once within the snap distance. */
float advanced(float current, float target, float step, int32_t frames)
{
    // Each block closes a share of the remaining gap, so the gain alone would approach its target
    // without landing on it: at a quarter per block a gap of 1 becomes 0.75, then 0.5625. Snapping
    // makes the two exactly equal, which the equality tests in process rely on.
    const float next = current + float(frames) * step;
    return std::fabs(next - target) < TarnSendAndOutput::snapDistance ? target : next;
}
} // namespace

// ---- vqParameterTypeLin_dB ------------------------------------------------------------------------

vqParameterTypeLin_dB::vqParameterTypeLin_dB() : vqParameterTypedB("%+.1f", "dB", -100.0f, 0.0f, "-Inf") {}

float vqParameterTypeLin_dB::normalisedToValue(float x) const
{
    if (x < 1e-20f) return -200.0f;
    return 20.0f * std::log10(x) + max;
}

float vqParameterTypeLin_dB::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    ParameterText::readFloat(text, v);
    if (v < min) return 0.0f;
    v = std::min(v, max);
    // The inverse of normalisedToValue: with max at 0 dB, −20 dB gives 10^(−1) = 0.1.
    return std::pow(10.0f, (v - max) / 20.0f);
}

const vqParameterTypeString& SendAndOutputTypes::outputBusNone()
{
    static const vqParameterTypeString type(noneList, -1);
    return type;
}

const vqParameterTypeString& SendAndOutputTypes::outputBusPatch()
{
    static const vqParameterTypeString type(patchList, -1);
    return type;
}

const vqParameterTypeLin_dB& SendAndOutputTypes::sendLevel()
{
    static const vqParameterTypeLin_dB type;
    return type;
}

// ---- TarnSendAndOutput ----------------------------------------------------------------------------

TarnSendAndOutput::TarnSendAndOutput()
{
    // The option type is built here, never first on the processing thread.
    SendAndOutputTypes::outputBusPatch();
    updateGains();
}

void TarnSendAndOutput::setup(TarnStreamManager* streams, bool* flag, float factor)
{
    // Both pointers are kept and used by later process calls, so their objects must outlive that
    // use.
    streamManager = streams;
    outputFlag = flag;
    rampFactor = factor;
    mainIsDirect = streams != nullptr && !streams->getUseAlternateMain();
    // Starting at the targets lets the first block play at its set level rather than fade in.
    std::copy(std::begin(targetGains), std::end(targetGains), currentGains);
    std::copy(std::begin(targetSendGains), std::end(targetSendGains), currentSendGains);
}

float TarnSendAndOutput::computeSendGain(int32_t send)
{
    if (send < 0 || send >= sendCount) return 0.0f;
    float gain = sendLevel[send];
    if (!sendPre[send])
    {
        // A send that is not "pre" follows the volume, and gainA too when there is an output flag.
        gain *= volume;
        if (outputFlag != nullptr) gain *= gainA;
    }
    // The return value ignores the on switches; the stored target is 0 while the send or all sends
    // are off, so process fades it out.
    targetSendGains[send] = sendOn[send] && sendsEnabled ? gain : 0.0f;
    return gain;
}

void TarnSendAndOutput::setParameter(int32_t index, float value)
{
    const bool on = value >= 0.5f;
    switch (index)
    {
    case volumeParameter:
        volume = value;
        updateGains();
        return;
    case panParameter:
        pan = value;
        updateGains();
        return;
    case outputBusParameter:
        // Once lockOutputBus has run, bus changes are ignored.
        if (outputBus == lockedToMain) return;
        outputBus =
            std::clamp(SendAndOutputTypes::outputBusPatch().normalisedToIndex(value), 0, lastOutputBus);
        updateGains();
        // A new bus starts at its own level: a ramp would carry the old bus's level across.
        std::copy(std::begin(targetGains), std::end(targetGains), currentGains);
        return;
    case sendsEnabledParameter:
        sendsEnabled = on;
        for (int32_t k = 0; k < sendCount; ++k)
            computeSendGain(k);
        return;
    case outputsEnabledParameter:
        outputsEnabled = on;
        updateGains();
        return;
    case gainAParameter:
        gainA = value;
        updateGains();
        return;
    case gainBParameter:
        gainB = value;
        updateGains();
        return;
    default:
        break;
    }
    if (index < firstSendParameter || index >= sendsEnabledParameter) return;
    // Each send takes three consecutive parameters: on, pre, level. An offset of 4 from
    // firstSendParameter is send 1 (4 / 3), parameter 1 (4 % 3), its pre switch.
    const int32_t send = (index - firstSendParameter) / 3;
    switch ((index - firstSendParameter) % 3)
    {
    case 0:
        sendOn[send] = on;
        break;
    case 1:
        sendPre[send] = on;
        break;
    default:
        sendLevel[send] = value;
        break;
    }
    computeSendGain(send);
}

float TarnSendAndOutput::postSendGain(int32_t send) const
{
    if (!sendOn[send] || !sendsEnabled) return 0.0f;
    float gain = sendLevel[send] * volume;
    if (outputFlag != nullptr) gain *= gainA;
    return gain;
}

void TarnSendAndOutput::updateGains()
{
    if (!outputsEnabled)
    {
        // Zero targets rather than an immediate cut: process still ramps the output down.
        targetGains[leftGain] = targetGains[centreGain] = targetGains[rightGain] = 0.0f;
        return;
    }
    // The full product holds for buses above 1, and for bus 1 when there is no flag and the main
    // is direct. Bus 0 takes the volume alone, as the branches below set.
    float e = volume * gainA * gainB;
    if (outputBus == 0)
        e = volume;
    else if (outputBus == 1)
    {
        if (outputFlag == nullptr && !mainIsDirect)
            e = volume;
        else if (outputFlag != nullptr)
            e = volume * gainA;
    }
    const float p = pan;
    // The added curve lifts the middle of the pan range: at p = 0.5, f is 0.25 × 0.8284 = 0.2071,
    // so both sides get 0.7071 before panScale. At p = 0 or 1, f is 0 and one side is silent. The
    // centre gain ignores pan.
    const float f = (p - p * p) * 0.8284f;
    targetGains[leftGain] = (1.0f - p + f) * panScale * e;
    targetGains[rightGain] = (p + f) * panScale * e;
    targetGains[centreGain] = e;
    // Sends that are not "pre" depend on volume and gainA, so they must be refreshed with the
    // output; the others keep their targets.
    for (int32_t k = 0; k < sendCount; ++k)
        if (!sendPre[k]) targetSendGains[k] = postSendGain(k);
}

void TarnSendAndOutput::lockOutputBus()
{
    outputBus = lockedToMain;
}

void TarnSendAndOutput::measurePeak(const float* channel, int32_t frames, float* peak)
{
    if (frames < 3) return;
    float m = *peak;
    // Probes samples 2, 4, 8 and so on, five of them in 64 frames, so the cost stays tiny but a
    // peak between probes goes unnoticed. The caller's peak is raised, never lowered.
    for (int32_t i = 2; i < frames; i *= 2)
        m = std::max(m, std::fabs(channel[i]));
    if (m > *peak) *peak = m;
}

int32_t TarnSendAndOutput::gainOfPosition(int32_t position)
{
    switch (position)
    {
    case 1:
    case 3:
    case 7:
        return rightGain;
    case 4:
    case 5:
        return centreGain;
    default:
        return leftGain;
    }
}

float* const* TarnSendAndOutput::destinationOf(int32_t n, float* const* destination)
{
    if (outputBus != 0)
        return streamManager != nullptr ? streamManager->getOutputBus(outputBus - 1, n) : nullptr;
    // On bus 0 an object without an output flag has no destination; with one, the caller's
    // destination goes before mix group 0.
    if (outputFlag == nullptr) return nullptr;
    if (destination != nullptr) return destination;
    return streamManager != nullptr ? streamManager->getMixGroup(0) : nullptr;
}

void TarnSendAndOutput::process(const float* const* x, int32_t frames, int32_t offset, int32_t n,
                                float* const* destination)
{
    // The buses have eight positions; further channels have nowhere to go.
    n = std::min(n, maxChannels);
    frames = std::max(frames, 0);
    if (n <= 0)
    {
        // Without channels nothing is heard, so the gains jump to their targets and no old ramp is
        // left for the next block.
        std::copy(std::begin(targetGains), std::end(targetGains), currentGains);
        std::copy(std::begin(targetSendGains), std::end(targetSendGains), currentSendGains);
        return;
    }

    // A block closes frames × rampFactor of each gap; more than the whole gap would carry the
    // gain past its target and on (a factor of 1 on 256 frames ends at 255 times the gap).
    const float fraction = frames > 0 ? std::min(rampFactor, 1.0f / float(frames)) : rampFactor;
    for (int32_t k = 0; k < sendCount; ++k)
    {
        const float target = targetSendGains[k];
        const float current = currentSendGains[k];
        // A silent send that stays silent skips even the bus request.
        if (target == 0.0f && current == 0.0f) continue;
        float* const* bus = streamManager != nullptr ? streamManager->getSendBus(k, n) : nullptr;
        if (target == current)
        {
            if (bus != nullptr)
                for (int32_t i = 0; i < n; ++i)
                    addScaled(bus[i] + offset, x[i] + offset, target, frames);
            continue;
        }
        const float step = (target - current) * fraction;
        // Without a bus nothing is mixed, but the gain below still advances, so the ramp is not
        // held up.
        if (bus != nullptr)
            for (int32_t i = 0; i < n; ++i)
                addRamped(bus[i] + offset, x[i] + offset, current, step, frames);
        currentSendGains[k] = advanced(current, target, step, frames);
    }

    float* const* out = destinationOf(n, destination);
    if (out == nullptr) return;
    // Set as soon as a destination exists, before the gains are looked at, so a silent output
    // raises it too.
    if (outputFlag != nullptr) *outputFlag = true;

    if (std::equal(std::begin(targetGains), std::end(targetGains), currentGains))
    {
        // Left, right and centre share the same factor, so when the two sides sum to zero the
        // centre is silent as well.
        if (targetGains[leftGain] + targetGains[rightGain] == 0.0f) return;
        for (int32_t i = 0; i < n; ++i)
            addScaled(out[i] + offset, x[i] + offset, currentGains[gainOfPosition(i)], frames);
        return;
    }
    float steps[3];
    // Steps are fixed per gain before any channel is mixed, and currentGains moves only after the
    // last one: channels 1, 3 and 7 share the right gain and must all start from the same value.
    for (int32_t g = 0; g < 3; ++g)
        steps[g] = (targetGains[g] - currentGains[g]) * fraction;
    for (int32_t i = 0; i < n; ++i)
    {
        const int32_t g = gainOfPosition(i);
        addRamped(out[i] + offset, x[i] + offset, currentGains[g], steps[g], frames);
    }
    for (int32_t g = 0; g < 3; ++g)
        currentGains[g] = advanced(currentGains[g], targetGains[g], steps[g], frames);
}
} // namespace Duzar::Ruzave
