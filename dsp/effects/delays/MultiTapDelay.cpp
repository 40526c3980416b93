/*
 * Renders a mono sum of the input through five panned delay taps, with a filtered feedback path
 * from one tap's time back to another's or to the input. setParameter turns normalised values into
 * targets, in samples and gains, and re-applies the parameters that depend on the one changed;
 * process moves to those targets by ramps and crossfades. Each piece of a block first fills two
 * rings, loopLine with feedback added and cleanLine without, and then each tap reads one of them.
 * prepare must run before process renders anything, as it allocates the rings.
 */
#include "dsp/effects/delays/MultiTapDelay.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace Duzar::Ruzave
{
namespace
{
// Added to the filter inputs so that, on silence, their states settle at a tiny normal number
// instead of decaying into slow denormal ones.
constexpr float denormalGuard = 1e-8f;

const vqParameterTypeOnOff onOffType;
const vqParameterTypeString
    divisionType("1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|1/1T|3/4|4/4|5/4|6/4|7/4|8/4", -1);
const MultiTapDelay::vqParameterTypeDelay freeDelayType(true, 4.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString fromType("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5", -1);
const vqParameterTypeString toType("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5", -1);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeString
    presetType("Init|One Tap|Ping Pong|Shuffle|L-C-R|Four Taps|Four-And Pan|Four Swing "
               "Pan|Four Autopan|Five Fade|Checkin' It Out|House Pattern|Gallop "
               "Cloud|Three Fast|Three Slow|Three Early|Three Swung",
               -1);

// One row for each entry of presetType, in the same order; a row holds On, Delay, Level and Pan
// for tap 1, then for taps 2 to 5. The first row equals the defaults in table(). A preset added to
// the string needs a row here, since getProperty picks the row by presetType's index.
constexpr float patterns[17][20] = {
    {1, 0.25f, 1, 0.5f, 1, 0.375f, 1, 0.5f, 1, 0.625f, 1, 0, 1, 0.75f, 1, 1, 1, 1, 1, 0.5f},
    {1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.5f, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.667f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.333f, 1, 0, 1, 0.667f, 1, 0.5f, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 1, 0.5f, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 0.5f, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.75f, 1, 0.3f, 1, 0.875f, 1, 0.7f, 1, 1, 1, 1},
    {1, 0.313f, 0.7f, 0.5f, 1, 0.5f, 1, 0, 1, 0.666f, 1, 0.3f, 1, 0.813f, 0.7f, 0.7f, 1, 1, 1, 1},
    {1, 0.25f, 1, 0, 1, 0.5f, 1, 0.5f, 1, 0.75f, 1, 1, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 1, 0.375f, 0.7f, 0.7f, 1, 0.5f, 0.7f, 0.3f, 1, 1, 1, 0.5f},
    {1, 0.125f, 0.7f, 1, 1, 0.25f, 0.7f, 1, 1, 0.375f, 1, 0.5f, 1, 0.75f, 0.7f, 1, 1, 1, 0.7f, 0},
    {1, 0.25f, 0.7f, 0.5f, 1, 0.5f, 1, 0.7f, 1, 0.625f, 0.7f, 0.5f, 1, 0.875f, 1, 0.3f, 1, 1, 1, 1},
    {1, 0.438f, 0.7f, 0.5f, 1, 0.6f, 1, 0.7f, 1, 0.775f, 1, 0, 1, 0.888f, 0.7f, 1, 1, 1, 1, 0.2f},
    {1, 0.125f, 1, 1, 1, 0.25f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.5f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.25f, 1, 1, 1, 0.75f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
    {1, 0.313f, 1, 1, 1, 0.813f, 1, 1, 0, 0.75f, 1, 0.5f, 0, 1, 1, 0.5f, 1, 1, 1, 0.5f},
};

/** The answer of the two yes-or-no properties: eight bytes that say yes. */
constexpr int64_t yes = 1;

const std::array<vqParameterDescriptor, MultiTapDelay::parameterCount>& table()
{
    static const std::array<vqParameterDescriptor, MultiTapDelay::parameterCount> t = []
    {
        std::array<vqParameterDescriptor, MultiTapDelay::parameterCount> d{};
        const auto& shared = sharedParameterTypes();
        d[0] = {"Sync", "Sync", &onOffType, nullptr, 0, 0, 1.0f, 0};
        d[1] = {"Delay", "Delay", &divisionType, nullptr, 1, 0, 0.5f, 0};
        d[2] = {"Feedback", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0};
        d[3] = {"From", "From", &fromType, nullptr, 3, 0, 1.0f, 0};
        d[4] = {"To", "To", &toType, nullptr, 4, 0, 0.0f, 0};
        d[5] = {"LowCut", "Low Cut", &shared.lowFrequency, nullptr, 5, 0, 0.0f, 0};
        d[6] = {"HighCut", "High Cut", &shared.highFrequency, nullptr, 6, 0, 1.0f, 0};
        d[7] = {"Mix", "Mix", &percentType, nullptr, 7, 0, 0.25f, 0};
        static const char* const ids[5][4] = {{"Tap1", "Tap1Delay", "Tap1Level", "Tap1Pan"},
                                              {"Tap2", "Tap2Delay", "Tap2Level", "Tap2Pan"},
                                              {"Tap3", "Tap3Delay", "Tap3Level", "Tap3Pan"},
                                              {"Tap4", "Tap4Delay", "Tap4Level", "Tap4Pan"},
                                              {"Tap5", "Tap5Delay", "Tap5Level", "Tap5Pan"}};
        static const char* const names[5][4] = {{"Tap 1", "Tap 1 Delay", "Tap 1 Level", "Tap 1 Pan"},
                                                {"Tap 2", "Tap 2 Delay", "Tap 2 Level", "Tap 2 Pan"},
                                                {"Tap 3", "Tap 3 Delay", "Tap 3 Level", "Tap 3 Pan"},
                                                {"Tap 4", "Tap 4 Delay", "Tap 4 Level", "Tap 4 Pan"},
                                                {"Tap 5", "Tap 5 Delay", "Tap 5 Level", "Tap 5 Pan"}};
        constexpr float delays[5] = {0.25f, 0.375f, 0.625f, 0.75f, 1.0f};
        constexpr float pans[5] = {0.5f, 0.5f, 0.0f, 1.0f, 0.5f};
        const vqParameterType* types[4] = {&onOffType, &percentType, &levelType, &panType};
        for (int n = 0; n < 5; ++n)
        {
            const float defaults[4] = {1.0f, delays[n], 1.0f, pans[n]};
            for (int k = 0; k < 4; ++k)
            {
                // Taps follow the eight general parameters in groups of four: tap 3 (n = 2), Level
                // (k = 2) lands at 8 + 8 + 2 = 18, and the last tap ends at 27, just before
                // Preset.
                const int index = 8 + 4 * n + k;
                d[size_t(index)] = {ids[n][k], names[n][k], types[k], nullptr, index, 0, defaults[k], 0};
            }
        }
        d[28] = {"Preset", "Preset", &presetType, nullptr, 28, 0, 0.0f, 0};
        return d;
    }();
    return t;
}

using DelayBlocks::cutCoefficient;
using DelayBlocks::finiteOrZero;
using DelayBlocks::glideStep;
using DelayBlocks::unitRange;

// The ring place delay samples before position; position 100, delay 300 and length 1000 give 800.
// delay must not be negative, as only the low side is wrapped.
inline int64_t behind(int64_t position, int64_t delay, int64_t length)
{
    int64_t r = position - delay;
    while (r < 0)
        r += length;
    return r;
}
} // namespace

MultiTapDelay::vqParameterTypeDelay::vqParameterTypeDelay(bool squaredLaw, float maximum)
    : vqParameterTypeFloat(nullptr, nullptr, 0.0f, maximum), squared(squaredLaw)
{
}

float MultiTapDelay::vqParameterTypeDelay::normalisedToValue(float x) const
{
    // Squaring gives short times more of the range: with a maximum of 4 s, x = 0.5 is 1 s and x =
    // 0.25 is 250 ms.
    return squared ? max * x * x : max * x;
}

void MultiTapDelay::vqParameterTypeDelay::valueToText(char* text, size_t size, float x) const
{
    if (size == 0) return;
    const float c = normalisedToValue(x);
    // Below this limit milliseconds round to at most 999; 0.9996 s shows as 1.00 s instead of 1000
    // ms. unitText tests the same limit, so number and unit agree.
    if (c < 0.9995f)
        std::snprintf(text, size, "%.0f", double(c * 1000.0f));
    else
        std::snprintf(text, size, "%.2f", double(c));
}

void MultiTapDelay::vqParameterTypeDelay::unitText(char* text, size_t size, float x) const
{
    if (size == 0) return;
    std::snprintf(text, size, "%s", normalisedToValue(x) < 0.9995f ? " ms" : " s");
}

// Inverts normalisedToValue for typed text. Text without a finite number keeps the current value,
// and a negative number gives 0. A number above max is taken as milliseconds: with a maximum of 4,
// 250 becomes 0.25 s, a ratio of 0.0625 and, under the squared law, the setting 0.25; 5000 becomes
// 5 s and is held to 4.
float MultiTapDelay::vqParameterTypeDelay::textToNormalised(const char* text, float current) const
{
    float v = normalisedToValue(current);
    if (text != nullptr)
    {
        // Numbers are read the C way whatever locale the host set.
        char* end = nullptr;
        const double read = std::strtod(text, &end);
        if (end != text && std::isfinite(read)) v = float(read);
    }
    if (v < 0.0f) return 0.0f;
    if (v > max) v *= 0.001f;
    v = std::min(v, max);
    const float ratio = v / max;
    return squared ? std::sqrt(ratio) : ratio;
}

const vqParameterDescriptor* MultiTapDelay::descriptors()
{
    return table().data();
}

const vqParameterType* MultiTapDelay::delayType()
{
    return &freeDelayType;
}

MultiTapDelay::MultiTapDelay(vqDSP_Parent* parentSide, vqStreamInfo* info, bool)
    : TarnEffect(parentSide, info), delayDescriptor(table()[delay], &freeDelayType, &divisionType)
{
    delayDescriptor.choose(true);
    setParameterTable(table().data(), visibleCount, parameterCount);
    syncOn = true;
    master = 0.0f;
}

MultiTapDelay::~MultiTapDelay() = default;

const vqParameterDescriptor* MultiTapDelay::getParameterDescriptor(int64_t index) const
{
    if (index == delay) return delayDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

const void* MultiTapDelay::getProperty(uint32_t code, size_t* size)
{
    size_t ignored = 0;
    size_t& out = size != nullptr ? *size : ignored;
    out = 0;
    switch (code)
    {
    case propertyPattern:
        out = sizeof patterns[0];
        return patterns[presetType.normalisedToIndex(values[preset])];
    case propertyLoopRuns:
        // The loop circulates only when it reads further back than it injects: with From at 1000
        // and To at 500 samples, an injected sample is read 500 samples later. Otherwise the read
        // place has already passed the injection.
        if (fromTarget > toTarget)
        {
            out = sizeof yes;
            return &yes;
        }
        return nullptr;
    case propertyFits:
        if (fits)
        {
            out = sizeof yes;
            return &yes;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

void MultiTapDelay::updateDelayTimes()
{
    fits = true;
    const float x = values[delay];
    if (syncOn)
    {
        master = beatClock.samplesPerBeat(streamInfo, sampleRate) *
                 DelayDivisions::stereoBeats(divisionType.normalisedToIndex(x));
        const float longest = 4.0f * sampleRate;
        // A synced time over the 4 s the rings are sized for is halved until it fits, so it stays
        // related to the beat: 6 s becomes 3 s. fits then reports that the chosen division was not
        // met.
        if (master > longest)
        {
            fits = false;
            while (master > longest)
                master *= 0.5f;
        }
    }
    else
    {
        const float y = std::max(x, 0.01f);
        master = y * y * 4.0f * sampleRate;
    }
    // The tap delays are fractions of master; going through setParameter also renews From, To and
    // the tap's targets.
    for (int32_t n = 1; n <= tapCount; ++n)
        setParameter(tapIndex(n, tapDelay), values[tapIndex(n, tapDelay)]);
}

void MultiTapDelay::updateTap(int32_t n)
{
    Tap& tap = taps[n - 1];
    const float g = values[tapIndex(n, tapOn)] >= 0.5f ? wetScale : 0.0f;
    const float level = values[tapIndex(n, tapLevel)];
    const float gain = level * level * g;
    const float p = values[tapIndex(n, tapPan)];
    // D lifts the middle of the pan range: at p = 0.5 it is about 0.207, so both sides get 0.707
    // and their summed power equals one side at full gain; at p = 0 or 1 it vanishes.
    const float D = 0.82843f * (p - p * p);
    tap.targetLeft = (1.0f - p + D) * gain;
    tap.targetRight = (p + D) * gain;
    // A target of 0 or more tells Tap::process that a change is waiting, even when only a gain
    // changed. The tap's fraction is at most 1, so the delay never exceeds master.
    tap.targetDelay = int32_t(values[tapIndex(n, tapDelay)] * master);
}

// Stores the value and derives its targets, calling itself for the parameters that depend on it:
// Sync leads to Delay, Delay to each tap's delay, a tap's delay to From and To, and Mix to each
// tap's level. Keep these calls one-way, or the recursion would not end.
void MultiTapDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index))
    {
        vqDSP::setParameter(index, value);
        return;
    }
    const float x = unitRange(value);
    values[index] = x;
    switch (index)
    {
    case sync:
        syncOn = onOffType.normalisedToIndex(x) != 0;
        delayDescriptor.choose(syncOn);
        setParameter(delay, values[delay]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, delay, 0, 0, 0.0f);
        break;
    case delay:
        updateDelayTimes();
        break;
    case feedback:
        feedbackTarget = 0.99f * x;
        break;
    case from:
    {
        const int32_t i = fromType.normalisedToIndex(x);
        fromTarget = int32_t(master * values[tapIndex(i + 1, tapDelay)]);
        break;
    }
    case to:
    {
        const int32_t i = toType.normalisedToIndex(x);
        toTarget = i == 0 ? 0 : int32_t(master * values[tapIndex(i, tapDelay)]);
        break;
    }
    case lowCut:
        lowCutCoefficient = lowCutFor(x, inverseSampleRate);
        break;
    case highCut:
        highCutCoefficient = highCutFor(x, inverseSampleRate);
        break;
    case mix:
        // At x = 0.25 the dry gain is 0.9375 and the wet scale about 0.292; at x = 1 the dry gain
        // is 0 and the wet scale 0.6675.
        dryTarget = 1.0f - x * x;
        wetScale = (2.0f * x - x * x) * 0.6675f;
        for (int32_t n = 1; n <= tapCount; ++n)
            setParameter(tapIndex(n, tapLevel), values[tapIndex(n, tapLevel)]);
        break;
    case preset:
        break;
    default:
    {
        const int32_t n = int32_t((index - firstTap) / tapEntries) + 1;
        if ((index - firstTap) % tapEntries == tapDelay)
        {
            // From and To are kept in samples, so if they point at this tap they hold its old time
            // until re-applied.
            setParameter(from, values[from]);
            setParameter(to, values[to]);
        }
        updateTap(n);
        break;
    }
    }
    idle = false;
    vqDSP::setParameter(index, x);
}

void MultiTapDelay::Tap::settle()
{
    if (targetDelay >= 0)
    {
        currentDelay = newDelay = targetDelay;
        targetDelay = -1;
    }
    position = 0.0f;
    currentLeft = newLeft = targetLeft;
    currentRight = newRight = targetRight;
}

// Ends ramps and crossfades at once; process calls it when the tail has run out, so the next sound
// starts at the current settings.
void MultiTapDelay::settle()
{
    routing = 0.0f;
    fromCurrent = fromNew = fromTarget;
    toCurrent = toNew = toTarget;
    feedbackCurrent = feedbackTarget;
    dryCurrent = dryTarget;
    fadeIn = 1.0f;
    for (Tap& tap : taps)
        tap.settle();
}

bool MultiTapDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    routingStep = rampStep;
    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    blockLimit = std::max<int64_t>(stream != nullptr ? stream->blockSize : 4096, 1);
    // The extra blockLimit is needed because a piece is written before the taps read. At a 4 s
    // delay the first read lies blockLimit places past the piece's start, just beyond what the
    // piece may have overwritten; without the extra, long delays would read new input.
    const int64_t newLength = int64_t(4.0f * sampleRate) + blockLimit;
    if (newLength != lineLength || !loopLine)
    {
        loopLine = std::make_unique<float[]>(size_t(newLength));
        cleanLine = std::make_unique<float[]>(size_t(newLength));
        lineLength = newLength;
    }
    std::fill(loopLine.get(), loopLine.get() + lineLength, 0.0f);
    std::fill(cleanLine.get(), cleanLine.get() + lineLength, 0.0f);
    writePosition = 0;
    tailLength = lineLength;
    inputLowPass = inputHighPass = loopLowPass = loopHighPass = 0.0f;
    // Times and filter coefficients depend on the sample rate, so they are derived again here,
    // before the targets are copied below.
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    routing = 0.0f;
    fromCurrent = fromNew = fromTarget;
    toCurrent = toNew = toTarget;
    feedbackCurrent = feedbackTarget;
    dryCurrent = dryTarget;
    fadeIn = 0.0f;
    for (Tap& tap : taps)
    {
        tap.settle();
        tap.step = rampStep;
    }
    return true;
}

void MultiTapDelay::tempoChanged(int32_t flags, float unused)
{
    if (syncOn) updateDelayTimes();
}

// Adds this tap's share of a piece to the output, so outL and outR must already hold the dry
// signal. With no change waiting it reads one place at fixed gains; otherwise it crossfades from
// the old delay and gains to the new, over as many pieces as that takes. Changes that arrive
// meanwhile wait until the crossfade has ended.
void MultiTapDelay::Tap::process(const float* lineData, int64_t writeStart, int64_t length, float* outL,
                                 float* outR, int64_t n)
{
    if (targetDelay < 0 && position == 0.0f)
    {
        // Neither gain can be negative, so a sum of 0 means both are 0.
        if (currentLeft + currentRight == 0.0f) return;
        int64_t r = behind(writeStart, currentDelay, length);
        for (int64_t s = 0; s < n; ++s)
        {
            const float v = lineData[r];
            if (++r == length) r = 0;
            outL[s] += currentLeft * v;
            outR[s] += currentRight * v;
        }
        return;
    }
    if (position == 0.0f)
    {
        newDelay = targetDelay;
        targetDelay = -1;
        newLeft = targetLeft;
        newRight = targetRight;
        // Starts at step instead of 0, since position 0 stands for no crossfade running.
        position = step;
    }
    float stepNow = step;
    if (stepNow * float(n) + position > 1.0f) stepNow = (1.0f - position) / float(n);
    int64_t a = behind(writeStart, currentDelay, length);
    int64_t b = behind(writeStart, newDelay, length);
    float pos = position;
    for (int64_t s = 0; s < n; ++s)
    {
        const float old = lineData[a], fresh = lineData[b];
        if (++a == length) a = 0;
        if (++b == length) b = 0;
        const float v = old + (fresh - old) * pos;
        outL[s] += (currentLeft + (newLeft - currentLeft) * pos) * v;
        outR[s] += (currentRight + (newRight - currentRight) * pos) * v;
        pos += stepNow;
    }
    position = pos;
    // The margin below 1 absorbs rounding in the summed steps; with position back at 0, a waiting
    // change can start.
    if (position > 0.99f)
    {
        currentDelay = newDelay;
        currentLeft = newLeft;
        currentRight = newRight;
        position = 0.0f;
    }
}

int64_t MultiTapDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames))
    {
        // Settles once on running out; setParameter clears idle, so a later change settles again.
        if (!idle)
        {
            settle();
            idle = true;
        }
        return 0;
    }
    idle = false;
    if (frames <= 0 || offset < 0 || inputs == nullptr || outputs == nullptr || !loopLine) return 0;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;

    for (int64_t done = 0; done < frames;)
    {
        // The rings have only blockLimit places to spare, so longer calls run in pieces of at most
        // that.
        const int64_t n = std::min(blockLimit, frames - done);
        const float* inL = inputs[0] + offset + done;
        const float* inR = inputs[1] + offset + done;
        float* outL = outputs[0] + offset + done;
        float* outR = outputs[1] + offset + done;

        const float feedbackStep = glideStep(feedbackCurrent, feedbackTarget, rampStep);
        const float dryStep = glideStep(dryCurrent, dryTarget, rampStep);
        const float fadeStep = glideStep(fadeIn, 1.0f, rampStep);
        const bool routingRuns = fromTarget != fromCurrent || toTarget != toCurrent || routing != 0.0f;
        float stepNow = 0.0f;
        if (routingRuns)
        {
            // New routing is taken up only between crossfades; a change during one starts the
            // next.
            if (routing == 0.0f)
            {
                fromNew = fromTarget;
                toNew = toTarget;
            }
            stepNow = routingStep;
            if (stepNow * float(n) + routing > 1.0f) stepNow = (1.0f - routing) / float(n);
        }

        const int64_t writeStart = writePosition;
        int64_t wp = writePosition;
        float* F = loopLine.get();
        float* K = cleanLine.get();
        float fb = feedbackCurrent, dry = dryCurrent, fade = fadeIn, pos = routing;
        // Read and injection places move along with the write position.
        int64_t fromOld = behind(wp, fromCurrent, lineLength), fromFresh = behind(wp, fromNew, lineLength);
        int64_t toOld = behind(wp, toCurrent, lineLength), toFresh = behind(wp, toNew, lineLength);
        auto next = [this](int64_t& at)
        {
            if (++at == lineLength) at = 0;
        };
        float ilp = inputLowPass, ihp = inputHighPass, flp = loopLowPass, fhp = loopHighPass;
        for (int64_t s = 0; s < n; ++s)
        {
            const float xL = finiteOrZero(inL[s]), xR = finiteOrZero(inR[s]);
            dry += dryStep;
            outL[s] = dry * xL;
            outR[s] = dry * xR;
            const float sum = xL + xR + denormalGuard;
            ilp += (sum - ilp) * highCutCoefficient;
            // The high-pass is the low-passed signal less its own slow average. The feedback path
            // below uses the same two coefficients, so repeats are filtered again on each pass.
            const float u = ilp - ihp;
            ihp += u * lowCutCoefficient;
            fade += fadeStep;
            const float v = fade * u;
            // Replaces what the ring held, so it has to come before the injection: with To at
            // Input, feedback is added to this very place and would be wiped if the write came
            // later. A From delay of 0 reads this new sample.
            F[wp] = v;
            K[wp] = v;
            float r;
            if (routingRuns)
            {
                pos += stepNow;
                const float old = F[fromOld];
                const float fresh = F[fromFresh];
                r = old + (fresh - old) * pos;
            }
            else
            {
                r = F[fromOld];
            }
            r += denormalGuard;
            flp += (r - flp) * highCutCoefficient;
            fhp += (flp - fhp) * lowCutCoefficient;
            float y;
            if (routingRuns)
            {
                fb += feedbackStep;
                y = (flp - fhp) * fb;
                // The two shares add up to y, so the feedback level holds while the injection
                // place moves.
                F[toOld] += (1.0f - pos) * y;
                F[toFresh] += pos * y;
            }
            else
            {
                y = (flp - fhp) * fb;
                fb += feedbackStep;
                F[toOld] += y;
            }
            if (++wp == lineLength) wp = 0;
            next(fromOld);
            next(fromFresh);
            next(toOld);
            next(toFresh);
        }
        writePosition = wp;
        inputLowPass = ilp;
        inputHighPass = ihp;
        loopLowPass = flp;
        loopHighPass = fhp;
        if (feedbackStep != 0.0f) feedbackCurrent = fb;
        if (dryStep != 0.0f) dryCurrent = dry;
        if (fadeStep != 0.0f) fadeIn = fade;
        if (routingRuns)
        {
            routing = pos;
            if (routing > 0.99f)
            {
                fromCurrent = fromNew;
                toCurrent = toNew;
                routing = 0.0f;
            }
        }
        // Taps read after the whole piece is written. A tap whose delay is longer than toCurrent
        // gets the feedback from F. One with an equal or shorter delay reads K: in F its places
        // may already hold feedback injected later in this piece, and how much would depend on the
        // piece's length.
        for (Tap& tap : taps)
            tap.process(toCurrent < tap.currentDelay ? F : K, writeStart, lineLength, outL, outR, n);
        done += n;
    }
    // With feedback, repeats can outlast one length of the rings, so sound in the output restarts
    // the tail while the input is silent.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
