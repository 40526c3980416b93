/*
 * Sums the input channels to one signal, filters it and plays it back through five delay taps
 * panned over the surround outputs, with a feedback loop read at one tap's time and injected at
 * the input or at another tap's time. setParameter turns Sync and Delay into a master length, the
 * master into tap offsets, and those into the loop's two offsets, leaving the results as pending
 * values or ramp targets. process cuts a block into stretches, and runStretch picks up pending
 * values at the start of a stretch and crossfades to them. prepare has to come first: it sizes the
 * two delay lines and replays the parameters at the real sample rate.
 */
#include "dsp/effects/delays/MultiTapSurround.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeOnOff onOffType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString fromType("Tap 1|Tap 2|Tap 3|Tap 4|Tap 5", -1);
// Input comes first here, so a tap's entry sits one higher than in fromType; setParameter
// subtracts that one again.
const vqParameterTypeString toType("Input|Tap 1|Tap 2|Tap 3|Tap 4|Tap 5", -1);
// The order must match the rows of presets, since the chosen entry's index picks the row.
const vqParameterTypeString presetType("Init|One Tap|Ping-Pong|Shuffle|L-C-R|Four Taps", -1);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
// Stands in the shared table for the rows each instance answers with its own delay types.
const vqParameterTypeFloat delayPlaceholder(nullptr, nullptr, 0.0f, 1.0f);

// Builds one tap's five rows with consecutive indices from base. Their order, switch, delay,
// level, pan, rear, is also the order of the values in presets.
#define PLUME_TAP_ROWS(n, base, delayDefault, panDefault)                                                    \
    {"Tap" #n, "Tap " #n, &onOffType, nullptr, base, 0, 1.0f, 0},                                            \
        {"Tap" #n "Delay", "Tap " #n " Delay", &delayPlaceholder, nullptr, base + 1, 0, delayDefault, 0},    \
        {"Tap" #n "Level", "Tap " #n " Level", &levelType, nullptr, base + 2, 0, 1.0f, 0},                   \
        {"Tap" #n "Pan", "Tap " #n " Pan", &panType, nullptr, base + 3, 0, panDefault, 0},                   \
    {                                                                                                        \
        "Tap" #n "Rear", "Tap " #n " Rear", &percentType, nullptr, base + 4, 0, 0.0f, 0                      \
    }

// A row's position has to equal its index field, because the constructor picks rows by parameter
// index. The defaults give a one-second master when free (4 * 0.5 * 0.5) or eight sixteenths when
// synced (16 * 0.5), with Tap 2 at 0.375 of that.
const vqParameterDescriptor table[MultiTapSurround::totalParameters] = {
    {"Sync", "Sync", &onOffType, nullptr, 0, 0, 1.0f, 0},
    {"Delay", "Delay", &delayPlaceholder, nullptr, 1, 0, 0.5f, 0},
    {"Feedback", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"From", "From", &fromType, nullptr, 3, 0, 1.0f, 0},
    {"To", "To", &toType, nullptr, 4, 0, 0.0f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 5, 0, 0.0f, 0},
    {"HighCut", "High Cut", &sharedParameterTypes().highFrequency, nullptr, 6, 0, 1.0f, 0},
    {"CentreOutput", "Center Output", &percentType, nullptr, 7, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 8, 0, 0.25f, 0},
    PLUME_TAP_ROWS(1, 9, 0.25f, 0.5f),
    PLUME_TAP_ROWS(2, 14, 0.375f, 0.5f),
    PLUME_TAP_ROWS(3, 19, 0.625f, 0.0f),
    PLUME_TAP_ROWS(4, 24, 0.75f, 1.0f),
    PLUME_TAP_ROWS(5, 29, 1.0f, 0.5f),
    {"Preset", "Preset", &presetType, nullptr, 34, 0, 0.0f, 0},
};
#undef PLUME_TAP_ROWS

// A row holds five groups of switch, delay, level, pan and rear, in normalised form. In Four Taps
// the pan and rear pairs 0/0, 1/0, 0/1 and 1/1 send the taps to output channels 0, 1, 2 and 3 in
// turn, a quarter of the master apart.
constexpr float presets[MultiTapSurround::presetCount][25] = {
    // Init
    {1, 0.25f, 1, 0.5f,  0.5f, 1, 0.375f, 1, 0.5f, 0.5f, 1,    0.625f, 1,
     0, 0.5f,  1, 0.75f, 1,    1, 0.5f,   1, 1,    1,    0.5f, 0.5f},
    // One Tap
    {1, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    // Ping-Pong
    {1, 0.5f, 1, 0, 0.5f, 1, 1, 1, 1, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    // Shuffle
    {1,    0.667f, 1, 0.5f, 0.5f, 1,    1,    1, 0.5f, 0.5f, 0,    1,   1,
     0.5f, 0.5f,   0, 1,    1,    0.5f, 0.5f, 0, 1,    1,    0.5f, 0.5f},
    // L-C-R
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 0.5f, 0, 1, 0.75f, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0.5f},
    // Four Taps
    {1, 0.25f, 1, 0, 0, 1, 0.5f, 1, 1, 0, 1, 0.75f, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0.5f, 0.5f},
};

using DelayBlocks::cutCoefficient;
using DelayBlocks::unitRange;

// From this value on, a millisecond text without decimals would round up to 1000, so the display
// changes to seconds: 0.9994 reads 999 ms, 0.9996 reads 1.00 s.
constexpr float secondsFrom = 0.9995f;

// Gives a zero-based tap for an index inside the tap rows. Index 16, Tap 2 Level, gives (16 - 9) /
// 5 = 1.
int32_t tapOf(int64_t index)
{
    return int32_t((index - MultiTapSurround::firstTap) / MultiTapSurround::tapStride);
}
} // namespace

// ---- the delay type ---------------------------------------------------------------------------

MultiTapSurround::vqParameterTypeDelay::vqParameterTypeDelay(const MultiTapSurround& effect, bool isMaster)
    : vqParameterTypeFloat(nullptr, nullptr, 0.0f, 4.0f), owner(effect), master(isMaster)
{
}

// The value at the top of the knob, in sixteenths when synced and in seconds when free. A tap
// can't exceed the master, so its top is the master's present value: Delay at 0.5 gives 8
// sixteenths or 1 second.
float MultiTapSurround::vqParameterTypeDelay::maximum() const
{
    const bool synced = owner.syncOn.load(std::memory_order_relaxed);
    if (master) return synced ? 16.0f : 4.0f;
    const float d = unitRange(owner.values[delay]);
    return synced ? 16.0f * d : 4.0f * d * d;
}

// Only the free master follows a squared law. A tap is a linear share of the master, whose
// squaring is already inside maximum(): with Delay at 0.5 free, a tap at 0.375 is 0.375 s.
float MultiTapSurround::vqParameterTypeDelay::normalisedToValue(float x) const
{
    const float v = unitRange(x);
    if (master && !owner.syncOn.load(std::memory_order_relaxed)) return 4.0f * v * v;
    return maximum() * v;
}

void MultiTapSurround::vqParameterTypeDelay::valueToText(char* text, size_t size, float x) const
{
    const float v = normalisedToValue(x);
    if (owner.syncOn.load(std::memory_order_relaxed))
        ParameterText::format(text, size, "%.2f", double(v));
    else if (v < secondsFrom)
        ParameterText::format(text, size, "%.0f", double(v * 1000.0f));
    else
        ParameterText::format(text, size, "%.2f", double(v));
}

void MultiTapSurround::vqParameterTypeDelay::unitText(char* text, size_t size, float x) const
{
    if (owner.syncOn.load(std::memory_order_relaxed))
        ParameterText::copy(text, size, "/16th");
    else
        ParameterText::copy(text, size, normalisedToValue(x) < secondsFrom ? "ms" : "s");
}

// Inverse of normalisedToValue. Text that holds no number leaves the current setting as it is, and
// negative numbers count as zero.
float MultiTapSurround::vqParameterTypeDelay::textToNormalised(const char* text, float current) const
{
    float v = 0.0f;
    if (text == nullptr || !ParameterText::readFloat(text, v)) return current;
    const float most = maximum();
    // A tap's maximum is zero while Delay stands at zero, and the ratio below would divide by it.
    if (!(most > 0.0f)) return 0.0f;
    if (v < 0.0f) v = 0.0f;
    // A number beyond the maximum is scaled down by a thousand: on the free master, 250 becomes
    // 0.25 s, a ratio of 0.0625 and a knob position of 0.25.
    if (v > most) v *= 0.001f;
    v = std::min(v, most);
    const float ratio = v / most;
    return master && !owner.syncOn.load(std::memory_order_relaxed) ? std::sqrt(ratio) : ratio;
}

// ---- the effect -------------------------------------------------------------------------------

const vqParameterDescriptor* MultiTapSurround::parameterTable()
{
    return table;
}

const float* MultiTapSurround::presetValues(int32_t preset)
{
    return presets[std::clamp(preset, 0, presetCount - 1)];
}

// The delay types keep a reference to this object and ownRows point at those types, so the texts
// depend on the instance's own Sync and Delay and the object must stay at its address. ownRows[0]
// is the master and ownRows[t + 1] is tap t.
MultiTapSurround::MultiTapSurround(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), masterType(*this, true), tapType(*this, false)
{
    ownRows[0] = table[delay];
    ownRows[0].type = &masterType;
    for (int32_t t = 0; t < tapCount; ++t)
    {
        ownRows[t + 1] = table[tapIndex(t, tapDelay)];
        ownRows[t + 1].type = &tapType;
    }
    setParameterTable(table, visibleParameters, totalParameters);
}

MultiTapSurround::~MultiTapSurround() = default;

bool MultiTapSurround::isParameterDescriptorDynamic(int64_t index) const
{
    return index == delay ||
           (index >= firstTap && index < preset && (index - firstTap) % tapStride == tapDelay);
}

const vqParameterDescriptor* MultiTapSurround::getParameterDescriptor(int64_t index) const
{
    if (index == delay) return &ownRows[0];
    if (isParameterDescriptorDynamic(index)) return &ownRows[tapOf(index) + 1];
    return vqDSP::getParameterDescriptor(index);
}

// Answers with a pointer and its size; a null pointer with size zero means no. size itself may be
// null. The yes or no properties use the mere presence of an answer as the yes.
const void* MultiTapSurround::getProperty(uint32_t code, size_t* size)
{
    const auto none = [&]() -> const void*
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    };
    const auto present = [&]() -> const void*
    {
        if (size != nullptr) *size = sizeof(propertyAnswer);
        return &propertyAnswer;
    };
    switch (code)
    {
    case 34:
        if (size != nullptr) *size = 25 * sizeof(float);
        return presetValues(presetType.normalisedToIndex(unitRange(values[preset])));
    case 36:
        // Feedback written at the To offset comes round to the From offset only if From lies
        // further back. With equal offsets the loop has already read the sample before the
        // feedback is added to it, so nothing recirculates.
        return fromOffset.pending > toOffset.pending ? present() : none();
    case 37:
        return fits ? present() : none();
    default:
        return none();
    }
}

// Whole samples, rounded down, whether or not the tap is switched on; an off tap can therefore
// still set the loop's From or To. A master of 48000 samples and a tap at 0.375 give 18000.
int32_t MultiTapSurround::tapOffset(int32_t tap) const
{
    return int32_t(masterDelay * unitRange(values[tapIndex(tap, tapDelay)]));
}

// Sets masterDelay in samples, never above four seconds, which is what the delay lines are sized
// for. With notify false the stored Delay stays untouched, so a later, faster tempo starts again
// from the full setting.
void MultiTapSurround::computeMaster(bool notify)
{
    const float rate = rateOrDefault(sampleRate);
    float d = std::max(unitRange(values[delay]), 0.01f);
    if (syncOn.load(std::memory_order_relaxed))
    {
        float master = d * beatClock.samplesPerBeat(streamInfo, rate) * 4.0f;
        // An infinite length would keep the halving loop below running forever, and a NaN would
        // reach the conversion to whole samples.
        if (!std::isfinite(master)) master = 4.0f * rate;
        const float most = 4.0f * rate;
        fits = true;
        // Halving rather than clamping keeps the time on a musical division. With beats of 96000
        // samples at 48 kHz, a full Delay asks for 384000 samples, is halved once to 192000 and
        // clears fits.
        while (master > most)
        {
            master *= 0.5f;
            d *= 0.5f;
            fits = false;
            // The host sees the time actually in use.
            if (notify) vqDSP::setParameter(delay, d);
        }
        masterDelay = master;
    }
    else
    {
        masterDelay = 4.0f * d * d * rate;
        fits = true;
    }
}

// Leaves the tap's gains and offset as pending values for runStretch, so a crossfade already under
// way isn't disturbed. The wet gain is folded in here, which is why a Mix change has to revisit
// the taps.
void MultiTapSurround::updateTap(int32_t t)
{
    Tap& tap = taps[t];
    const float onValue = unitRange(values[tapIndex(t, tapOn)]);
    const float level = unitRange(values[tapIndex(t, tapLevel)]);
    const float pan = unitRange(values[tapIndex(t, tapPan)]);
    const float rear = unitRange(values[tapIndex(t, tapRear)]);
    const float h = onValue >= 0.5f ? wetGain : 0.0f;
    const float g = level * level * h;
    // The added term is zero at both ends and about 0.207 in the middle, so a centred tap gets
    // 0.707 on each side, equal in power to a hard-panned one.
    const float e = 0.82843f * (pan - pan * pan);
    const float left = (1.0f - pan + e) * g;
    const float right = (pan + e) * g;
    tap.pendingGains[0] = left * (1.0f - rear);
    tap.pendingGains[1] = right * (1.0f - rear);
    tap.pendingGains[2] = left * rear;
    tap.pendingGains[3] = right * rear;
    tap.pendingGains[4] = 0.0f;
    tap.gainsPending = true;
    tap.pendingDelay = tapOffset(t);
}

// Values that derive from others are refreshed through setAgain: Sync leads to Delay, Delay to the
// five tap times, and a tap time to From and To. The order matters, since each step reads the
// result of the one before.
void MultiTapSurround::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    changedSinceSilence = true;
    if (index == preset)
    {
        // Chosen by the host to read its values; nothing to tell anyone.
        values[preset] = value;
        return;
    }
    vqDSP::setParameter(index, value);
    const float x = unitRange(value);
    const float rate = rateOrDefault(sampleRate);
    switch (index)
    {
    case sync:
        // Must be stored before Delay is set again, because computeMaster chooses its formula by
        // it.
        syncOn.store(onOffType.normalisedToIndex(x) != 0, std::memory_order_relaxed);
        setAgain(delay);
        break;
    case delay:
        computeMaster(true);
        for (int32_t t = 0; t < tapCount; ++t)
            setAgain(tapIndex(t, tapDelay));
        break;
    case feedback:
        // Staying below one makes the repeats die away even at full Feedback.
        feedbackGain.target = 0.99f * x;
        break;
    case from:
        fromOffset.pending = tapOffset(fromType.normalisedToIndex(x));
        break;
    case to:
    {
        const int32_t option = toType.normalisedToIndex(x);
        // Input means no offset, so the feedback joins the newest sample. Entry 3, for instance,
        // is Tap 3 and asks for the offset of tap 2 counted from zero.
        toOffset.pending = option == 0 ? 0 : tapOffset(option - 1);
        break;
    }
    case lowCut:
        lowCutCoefficient =
            cutCoefficient(sharedParameterTypes().lowFrequency.normalisedToValue(x), 1.0f / rate);
        break;
    case highCut:
        // A coefficient of one makes the low-pass copy its input, so the top of the range switches
        // the high cut off.
        highCutCoefficient =
            x > 0.99f
                ? 1.0f
                : cutCoefficient(sharedParameterTypes().highFrequency.normalisedToValue(x), 1.0f / rate);
        break;
    case centreOutput:
        for (int32_t t = 0; t < tapCount; ++t)
            setAgain(tapIndex(t, tapPan));
        break;
    case mix:
        // At a Mix of 0.25 the dry gain is 0.9375 and the wet gain 0.4375 * 0.6675, about 0.292.
        dryGain.target = 1.0f - x * x;
        wetGain = (2.0f * x - x * x) * 0.6675f;
        for (int32_t t = 0; t < tapCount; ++t)
            setAgain(tapIndex(t, tapLevel));
        break;
    default:
        if (index >= firstTap && index < preset)
        {
            updateTap(tapOf(index));
            if ((index - firstTap) % tapStride == tapDelay)
            {
                // From or To may refer to this tap, and their offsets were taken from its old
                // time.
                setAgain(from);
                setAgain(to);
            }
        }
        break;
    }
}

void MultiTapSurround::tempoChanged(int32_t flags, float unused)
{
    if (!syncOn.load(std::memory_order_relaxed)) return;
    computeMaster(false);
    for (int32_t t = 0; t < tapCount; ++t)
        setAgain(tapIndex(t, tapDelay));
}

// Drops every fade and puts the pending values in force at once, for moments when a jump can't be
// heard. startFade is left to the callers, as prepare wants it to start from zero and the silent
// path wants it finished.
void MultiTapSurround::snapCrossfades()
{
    fromOffset.current = fromOffset.target = fromOffset.pending;
    toOffset.current = toOffset.target = toOffset.pending;
    feedbackRunning = false;
    feedbackPhase = 0.0f;
    feedbackGain.jumpToTarget();
    dryGain.jumpToTarget();
    for (Tap& tap : taps)
    {
        // A negative pendingDelay means no change is waiting.
        if (tap.pendingDelay >= 0) tap.currentDelay = tap.targetDelay = tap.pendingDelay;
        tap.pendingDelay = -1;
        if (tap.gainsPending)
            for (int32_t c = 0; c < channelCount; ++c)
                tap.currentGains[c] = tap.targetGains[c] = tap.pendingGains[c];
        tap.gainsPending = false;
        tap.running = false;
        tap.phase = 0.0f;
    }
}

bool MultiTapSurround::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    // Without a valid rate nothing is allocated; if the lines were never sized, process returns
    // early on their zero length.
    if (!(sampleRate > 0.0f)) return true;
    crossfadeStep = rampStep;
    const int32_t block = std::max(1, streamInfo != nullptr ? streamInfo->blockSize : 512);
    // Four seconds for the longest delay plus one block, because the taps read a stretch after it
    // has been written whole. At 48 kHz with blocks of 512 this is 192512 samples.
    const int32_t n = int32_t(4.0f * sampleRate) + block;
    if (n != lineLength)
    {
        lineA.assign(size_t(n), 0.0f);
        lineB.assign(size_t(n), 0.0f);
        lineLength = n;
    }
    std::fill(lineA.begin(), lineA.end(), 0.0f);
    std::fill(lineB.begin(), lineB.end(), 0.0f);
    writeIndex = 0;
    tailLength = n;
    inputHigh = inputLow = feedbackLow = feedbackHigh = 0.0f;
    // Offsets and filter coefficients depend on the sample rate, so the stored values are run
    // through setParameter again once it is known. snapCrossfades follows, so that playback starts
    // on the settled values rather than fading to them.
    for (int64_t i = 0; i < visibleParameters; ++i)
        setParameter(i, values[i]);
    startFade.current = 0.0f;
    startFade.target = 1.0f;
    startFade.step = 0.0f;
    snapCrossfades();
    return true;
}

// Runs in two passes: first the dry signal, the filters and the loop fill the lines sample by
// sample, then each tap adds its output for the whole stretch. The write index moves downwards, so
// a sample d steps old lies at w + d, wrapped by one subtraction since both are below the line
// length.
void MultiTapSurround::runStretch(const float* const* in, float* const* out, int32_t readChannels,
                                  int64_t frames)
{
    const int32_t n = lineLength;
    float* const a = lineA.data();
    float* const b = lineB.data();
    const int32_t w0 = writeIndex;

    // Whether the loop's crossfade moves in this stretch, and by how much per sample: ending
    // within the stretch.
    if (!feedbackRunning && (fromOffset.pending != fromOffset.target || toOffset.pending != toOffset.target))
    {
        fromOffset.target = fromOffset.pending;
        toOffset.target = toOffset.pending;
        feedbackRunning = true;
        feedbackPhase = 0.0f;
    }
    // The second term is the least step that reaches one by the last sample: 1/64 for a fresh fade
    // over 64 frames. A larger crossfadeStep ends it sooner.
    const float loopStep =
        feedbackRunning ? std::max(crossfadeStep, (1.0f - feedbackPhase) / float(frames)) : 0.0f;

    int32_t w = w0;
    for (int64_t i = 0; i < frames; ++i)
    {
        // The tiny offset gives the recursive filters something to settle on, so that in silence
        // their states don't decay into denormal numbers. The sum is complete before any output of
        // this frame is written, so an output may share its buffer with an input.
        float sum = 1e-8f;
        for (int32_t c = 0; c < readChannels; ++c)
            sum += in[c][i];
        const float dry = dryGain.current;
        dryGain.advance();
        for (int32_t c = 0; c < readChannels; ++c)
            out[c][i] = in[c][i] * dry;
        inputHigh += (sum - inputHigh) * highCutCoefficient;
        // Subtracting a slow low-pass of the signal removes what lies below the low cut.
        float y = inputHigh - inputLow;
        inputLow += lowCutCoefficient * y;
        y *= startFade.current;
        startFade.advance();
        // Assignment replaces the oldest sample in both lines. Feedback is added to line a
        // afterwards, so b holds the input alone.
        a[w] = y;
        b[w] = y;

        const float gain = feedbackGain.current;
        feedbackGain.advance();
        float v;
        if (feedbackRunning)
        {
            feedbackPhase = std::min(1.0f, feedbackPhase + loopStep);
            int32_t p0 = w + fromOffset.current;
            if (p0 >= n) p0 -= n;
            int32_t p1 = w + fromOffset.target;
            if (p1 >= n) p1 -= n;
            v = a[p0] * (1.0f - feedbackPhase) + a[p1] * feedbackPhase;
        }
        else
        {
            int32_t p = w + fromOffset.current;
            if (p >= n) p -= n;
            v = a[p];
        }
        v += 1e-8f;
        // The loop passes through both cuts on each round, so later repeats grow narrower in band.
        feedbackLow += (v - feedbackLow) * highCutCoefficient;
        feedbackHigh += (feedbackLow - feedbackHigh) * lowCutCoefficient;
        const float f = (feedbackLow - feedbackHigh) * gain;
        if (feedbackRunning)
        {
            int32_t q0 = w + toOffset.current;
            if (q0 >= n) q0 -= n;
            int32_t q1 = w + toOffset.target;
            if (q1 >= n) q1 -= n;
            a[q0] += f * (1.0f - feedbackPhase);
            a[q1] += f * feedbackPhase;
        }
        else
        {
            int32_t q = w + toOffset.current;
            if (q >= n) q -= n;
            a[q] += f;
        }
        w = w == 0 ? n - 1 : w - 1;
    }
    writeIndex = w;
    // The threshold is below one so that rounding in the summed steps can't leave a finished fade
    // running.
    if (feedbackRunning && feedbackPhase > 0.99f)
    {
        fromOffset.current = fromOffset.target;
        toOffset.current = toOffset.target;
        feedbackRunning = false;
        feedbackPhase = 0.0f;
    }

    for (Tap& tap : taps)
    {
        if (!tap.running && (tap.pendingDelay >= 0 || tap.gainsPending))
        {
            if (tap.pendingDelay >= 0) tap.targetDelay = tap.pendingDelay;
            if (tap.gainsPending)
                for (int32_t c = 0; c < channelCount; ++c)
                    tap.targetGains[c] = tap.pendingGains[c];
            tap.pendingDelay = -1;
            tap.gainsPending = false;
            // updateTap posts an offset and gains even when they equal the present ones; a fade
            // starts only if something really differs.
            tap.running = tap.targetDelay != tap.currentDelay ||
                          !std::equal(tap.currentGains, tap.currentGains + channelCount, tap.targetGains);
            tap.phase = 0.0f;
        }
        // Only a tap beyond the injection point may hear the repeats. Line a already holds the
        // feedback of the whole stretch, so a nearer tap reading it could pick up feedback from
        // frames still ahead of its own; line b has none.
        const bool feedbackHeard = toOffset.current < (tap.running ? tap.targetDelay : tap.currentDelay);
        const float* line = feedbackHeard ? a : b;
        if (!tap.running)
        {
            const float* g = tap.currentGains;
            // Skipping a silent tap loses nothing, because the read position is worked out afresh
            // from w0 in each stretch.
            if (g[0] == 0.0f && g[1] == 0.0f && g[2] == 0.0f && g[3] == 0.0f) continue;
            int32_t p = w0 + tap.currentDelay;
            if (p >= n) p -= n;
            for (int64_t i = 0; i < frames; ++i)
            {
                const float s = line[p];
                p = p == 0 ? n - 1 : p - 1;
                out[0][i] += g[0] * s;
                out[1][i] += g[1] * s;
                out[2][i] += g[2] * s;
                out[3][i] += g[3] * s;
            }
            continue;
        }
        const float step = std::max(crossfadeStep, (1.0f - tap.phase) / float(frames));
        int32_t p0 = w0 + tap.currentDelay;
        if (p0 >= n) p0 -= n;
        int32_t p1 = w0 + tap.targetDelay;
        if (p1 >= n) p1 -= n;
        float phase = tap.phase;
        for (int64_t i = 0; i < frames; ++i)
        {
            phase = std::min(1.0f, phase + step);
            // One phase drives both the move between the two read positions and the gain change
            // below, so a new time and a new level arrive together.
            const float s = line[p0] * (1.0f - phase) + line[p1] * phase;
            p0 = p0 == 0 ? n - 1 : p0 - 1;
            p1 = p1 == 0 ? n - 1 : p1 - 1;
            for (int32_t c = 0; c < 4; ++c)
                out[c][i] += (tap.currentGains[c] + (tap.targetGains[c] - tap.currentGains[c]) * phase) * s;
        }
        tap.phase = phase;
        if (phase > 0.99f)
        {
            tap.currentDelay = tap.targetDelay;
            std::copy(tap.targetGains, tap.targetGains + channelCount, tap.currentGains);
            tap.running = false;
            tap.phase = 0.0f;
        }
    }
}

int64_t MultiTapSurround::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                  int64_t* flags, int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (lineLength == 0 || outputs == nullptr || frames <= 0) return 0;

    // Remembers that sound or a parameter change has come since the last silent stop, so that the
    // snapping below is done once per silence and not on each silent block.
    if ((word & flagInputSilent) == 0) changedSinceSilence = true;
    if (tailRunOut(word, frames))
    {
        if (changedSinceSilence)
        {
            // Nothing is being rendered, so changes made during silence take effect at once and
            // the next sound starts without a fade.
            snapCrossfades();
            startFade.jumpToTarget();
            changedSinceSilence = false;
        }
        return 0;
    }

    // Has to be read before the same bits are set for the output further down. Without them only
    // the first two channels count as input.
    const int32_t readChannels = (word & surroundBits) != 0 ? channelCount : 2;
    // A host block longer than the announced block size is taken in parts of that size: a part
    // never covers more than the line holds beyond four seconds, so the taps (read after the
    // part is written) never meet samples of the same part, and no ramp overshoots its target.
    const int64_t most = std::max<int64_t>(1, int64_t(lineLength) - int64_t(4.0f * sampleRate));
    for (int64_t part = 0; part < frames; part += most)
    {
        // With an announced block of 512, a call of 1200 frames is taken as 512, 512 and 176.
        const int64_t partFrames = std::min(most, frames - part);
        feedbackGain.startBlock(rampStep);
        dryGain.startBlock(rampStep);
        startFade.startBlock(rampStep);
        const int64_t stretch = SurroundChannels::stretchLength(inputs, outputs, channelCount, partFrames);
        for (int64_t start = 0; start < partFrames; start += stretch)
        {
            const int64_t length = std::min(stretch, partFrames - start);
            channels.point(inputs, outputs, channelCount, offset + part + start);
            runStretch(channels.in, channels.out, readChannels, length);
        }
    }

    word |= surroundBits;
    word &= ~flagOutputSilent;
    if ((word & flagInputSilent) != 0)
    {
        float* present[channelCount];
        int32_t count = 0;
        for (int32_t c = 0; c < channelCount; ++c)
            if (outputs[c] != nullptr) present[count++] = outputs[c];
        // Refills the countdown while the output can still be heard, as feedback may ring far
        // longer than the line. The length is that of a whole line because a lone late tap can
        // stay quiet for almost four seconds before its echo arrives.
        if (count > 0 && !isSilent(present, frames, offset, count)) tailCountdown = tailLength;
    }
    return 0;
}
} // namespace Duzar::Ruzave
