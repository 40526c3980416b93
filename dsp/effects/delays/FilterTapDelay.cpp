/*
 * Eight-tap filter delay on one mono ring. For each block, process sums the inputs with the
 * feedback, passes them through an optional modulated line and the two cut filters, and writes the
 * result to the ring; the taps then read that block back and add their filtered, panned sound to
 * the dry signal in the outputs. setParameter turns stored 0 to 1 values into targets, which
 * process approaches by glides or crossfades. prepare has to run first, because it allocates both
 * lines and sets the block limit.
 */
#include "dsp/effects/delays/FilterTapDelay.h"

#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
constexpr float twoPi = 6.2831853f;
// Added to the circulating signal, about 160 dB below full scale, so that decaying echoes do not
// sink into denormal numbers, which are slow on many processors.
constexpr float denormalGuard = 1e-8f;

const vqParameterTypeOnOff onOffType;
const vqParameterTypeString divisionType(DelayDivisions::stereoList, -1);
// The entries before the last are passed by index to DelayDivisions::stereoBeats, so they must
// keep its order. Linked has index 17, which feedbackDelayUpdate tests for.
const vqParameterTypeString
    feedbackDivisionType("16|8T|16D|8|4T|8D|4|2T|4D|2|1T|3/4|4/4|5/4|6/4|7/4|8/4|Linked", -1);
// The range has to agree with the law 0.05 · 80^x used for the real delay, since 0.05 · 80 is 4
// seconds.
const vqParameterTypeExp secondsType("s", nullptr, 0.05f, 4.0f);
const FilterTapDelay::vqParameterTypeFbkDel feedbackDelayType;
const vqParameterTypeString modulationType("Off|Sine|Square|S&H|Saw|Pitch", -1);
const vqParameterTypePower rateType("%.3f", "Hz", 0.0f, 50.0f, 4.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeFloat semitoneType("%+.2f", nullptr, -12.0f, 12.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeFloat tapDelayType("%.2f", "%", 0.0f, 100.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypeString phaseType("+|-", -1);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeString filterType("Off|Lowpass|Bandpass|Highpass", -1);
const vqParameterTypeExp cutoffType("Hz", nullptr, 40.0f, 16000.0f);

// 0 is left and 1 is right, so by default the taps walk from left to right and back again.
constexpr float tapPans[8] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f};
constexpr float tapCutoffs[8] = {0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
constexpr float tapResos[8] = {0.7f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};

/** Identifiers and display names of the tap entries, kept for the life of the program. */
struct TapTexts
{
    char ids[8][8][16];
    char names[8][8][24];
};

// The descriptors point into these texts instead of owning them, hence the function-local static:
// it is built once, on first use, and its addresses stay valid afterwards.
const TapTexts& tapTexts()
{
    static const TapTexts texts = []
    {
        TapTexts t{};
        static const char* const idSuffix[8] = {"",    "Delay",  "Level",  "Phase",
                                                "Pan", "Filter", "Cutoff", "Reso"};
        static const char* const nameSuffix[8] = {"",     " Delay",  " Level",  " Phase",
                                                  " Pan", " Filter", " Cutoff", " Resonance"};
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 8; ++k)
            {
                std::snprintf(t.ids[n][k], sizeof t.ids[n][k], "Tap%d%s", n + 1, idSuffix[k]);
                std::snprintf(t.names[n][k], sizeof t.names[n][k], "Tap %d%s", n + 1, nameSuffix[k]);
            }
        return t;
    }();
    return texts;
}

// Built on first call, so code that runs during static initialisation elsewhere does not depend on
// the order in which files are initialised. The constructor, too, keeps a pointer to this array.
const std::array<vqParameterDescriptor, FilterTapDelay::parameterCount>& table()
{
    static const std::array<vqParameterDescriptor, FilterTapDelay::parameterCount> t = []
    {
        std::array<vqParameterDescriptor, FilterTapDelay::parameterCount> d{};
        const auto& shared = sharedParameterTypes();
        d[0] = {"Sync", "Sync", &onOffType, nullptr, 0, 0, 1.0f, 0};
        d[1] = {"MasterDelay", "Delay", &divisionType, nullptr, 1, 0, 0.567f, 0};
        d[2] = {"Feedback", "Feedback", &percentType, nullptr, 2, 0, 0.5f, 0};
        d[3] = {"FeedbackDelay", "Feedback Delay", &feedbackDivisionType, nullptr, 3, 0, 1.0f, 0};
        d[4] = {"LowCut", "Low Cut", &shared.lowFrequency, nullptr, 4, 0, 0.0f, 0};
        d[5] = {"HighCut", "High Cut", &shared.highFrequency, nullptr, 5, 0, 1.0f, 0};
        d[6] = {"ModMode", "Delay Mod", &modulationType, nullptr, 6, 0, 0.0f, 2};
        d[7] = {"ModRate", "Mod Rate", &rateType, nullptr, 7, 0, 0.5f, 0};
        d[8] = {"ModDepth", "Mod Depth", &biPercentType, nullptr, 8, 0, 0.5f, 0};
        d[9] = {"MasterCutoff", "Cutoff", &biPercentType, nullptr, 9, 0, 0.5f, 0};
        d[10] = {"CutoffRate", "Cutoff Rate", &shared.lfoRate, nullptr, 10, 0, 0.5f, 0};
        d[11] = {"CutoffDepth", "Cutoff Depth", &percentType, nullptr, 11, 0, 0.0f, 0};
        d[12] = {"MasterReso", "Resonance", &biPercentType, nullptr, 12, 0, 0.5f, 0};
        d[13] = {"Mix", "Mix", &percentType, nullptr, 13, 0, 0.33f, 0};
        const TapTexts& texts = tapTexts();
        const vqParameterType* types[8] = {&onOffType, &tapDelayType, &levelType,  &phaseType,
                                           &panType,   &filterType,   &cutoffType, &percentType};
        for (int n = 0; n < 8; ++n)
        {
            // Delays default to even steps of the master delay: 12.5 % for tap 1, 25 % for tap 2,
            // up to 100 % for tap 8.
            const float defaults[8] = {1.0f,  float(n + 1) / 8.0f, 0.5f,       0.0f, tapPans[n],
                                       0.67f, tapCutoffs[n],       tapResos[n]};
            for (int k = 0; k < 8; ++k)
            {
                // setParameter reverses this layout by division and remainder, so the two must
                // change together. The cutoff of tap 3 has n = 2 and k = 6, which gives 14 + 16 +
                // 6 = 36.
                const int index = 14 + 8 * n + k;
                d[size_t(index)] = {texts.ids[n][k], texts.names[n][k], types[k], nullptr, index, 0,
                                    defaults[k],     k == 5 ? 2 : 0};
            }
        }
        return d;
    }();
    return t;
}

using DelayBlocks::cutCoefficient;
using DelayBlocks::finiteOrZero;
using DelayBlocks::glideStep;
using DelayBlocks::unitRange;

/** One tap's block, with its filter type and whether anything glides fixed at compile time. */
struct TapKernel
{
    // Tap::process fills this struct by position, so the order of the fields matters. runTap
    // writes the changed state back into it at the end of the block.
    const float* line;
    int64_t length;
    // Ring positions for the new and the old delay; both move forward by one per sample while a
    // delay change is being crossfaded.
    int64_t cur, prev;
    float* outL;
    float* outR;
    int64_t n;
    float d, f;
    float low, band, previousInput;
    // position is the crossfade between the two reads: 0 is wholly the old delay, 1 wholly the new
    // one.
    float gain, pan, position;
    float gainStep, panStep, positionStep;
};

// Adds one tap's block to the outputs. The state lives in locals because the outputs are float
// pointers too, and a store through them could otherwise force the struct's floats to be reloaded
// for every sample. The version without glides reads only cur, so it relies on position resting at
// 1.
template <int32_t Type, bool Glides> void runTap(TapKernel& k)
{
    float lo = k.low, bd = k.band, pin = k.previousInput;
    float g = k.gain, p = k.pan, pos = k.position;
    int64_t cur = k.cur, prev = k.prev;
    const float d = k.d, f = k.f;
    for (int64_t s = 0; s < k.n; ++s)
    {
        float x;
        if constexpr (Glides)
        {
            const float a = k.line[cur], b = k.line[prev];
            if (++prev == k.length) prev = 0;
            x = b + pos * (a - b);
        }
        else
        {
            x = k.line[cur];
        }
        if (++cur == k.length) cur = 0;
        float y;
        if constexpr (Type == FilterTapDelay::filterOff)
        {
            y = x;
        }
        else if constexpr (Type == FilterTapDelay::filterHighpass)
        {
            // One step of a state-variable filter. The band is updated before the low state, which
            // uses the new band value; swapping these lines would change the tuning and the
            // stability limit.
            const float hp = x - lo - d * bd;
            bd += f * hp;
            lo += f * bd;
            y = hp;
        }
        else
        {
            // Adding the previous sample cancels the signal at half the sample rate but doubles it
            // at low frequencies. Tap::process makes up for the doubling with its factor of 0.5.
            const float u = x + pin;
            pin = x;
            const float hp = u - lo - d * bd;
            bd += f * hp;
            lo += f * bd;
            y = Type == FilterTapDelay::filterLowpass ? lo : bd;
        }
        y *= g;
        // The pan is linear here, half to each side at the centre. The matching level correction
        // is already part of the gain, from the tapLevel case of setParameter.
        k.outL[s] += y * (1.0f - p);
        k.outR[s] += y * p;
        if constexpr (Glides)
        {
            g += k.gainStep;
            p += k.panStep;
            pos += k.positionStep;
        }
    }
    k.low = lo;
    k.band = bd;
    k.previousInput = pin;
    k.gain = g;
    k.pan = p;
    k.position = pos;
}
} // namespace

FilterTapDelay::vqParameterTypeFbkDel::vqParameterTypeFbkDel() : vqParameterTypeExp("s", nullptr, 0.05f, 4.0f)
{
}

// The 0.99 threshold is the one feedbackDelayUpdate uses for free times, so the text says Linked
// exactly when the feedback follows the master delay.
void FilterTapDelay::vqParameterTypeFbkDel::valueToText(char* text, size_t size, float x) const
{
    if (x > 0.99f)
    {
        if (size > 0) std::snprintf(text, size, "%s", "Linked");
        return;
    }
    vqParameterTypeExp::valueToText(text, size, x);
}

void FilterTapDelay::vqParameterTypeFbkDel::unitText(char* text, size_t size, float x) const
{
    // Without this the display would put a seconds unit behind the word Linked.
    if (x > 0.99f)
    {
        if (size > 0) text[0] = '\0';
        return;
    }
    vqParameterTypeExp::unitText(text, size, x);
}

const vqParameterDescriptor* FilterTapDelay::descriptors()
{
    return table().data();
}

FilterTapDelay::FilterTapDelay(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), delayDescriptor(table()[masterDelay], &secondsType, &divisionType),
      feedbackDelayDescriptor(table()[feedbackDelay], &feedbackDelayType, &feedbackDivisionType),
      depthDescriptor(table()[modDepth], &biPercentType, &semitoneType)
{
    // Sync is on by default, so both delay entries start with their division lists. The sync case
    // of setParameter switches them later.
    delayDescriptor.choose(true);
    feedbackDelayDescriptor.choose(true);
    setParameterTable(table().data(), parameterCount, parameterCount);
}

FilterTapDelay::~FilterTapDelay() = default;

// These three entries change their type at run time, between seconds and divisions or between
// percent and semitones, so the fixed table row would describe them wrongly.
const vqParameterDescriptor* FilterTapDelay::getParameterDescriptor(int64_t index) const
{
    if (index == masterDelay) return delayDescriptor.get();
    if (index == feedbackDelay) return feedbackDelayDescriptor.get();
    if (index == modDepth) return depthDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool FilterTapDelay::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("Tnzz")) return false;
    // Only the working target is capped; the stored value stays. A feedback of 1 therefore runs at
    // 0.9 until the parameter is set again or prepare re-applies it.
    if (feedbackTarget > 0.9f) feedbackTarget = 0.9f;
    return true;
}

// Times beyond the 4 seconds the line can hold are halved until they fit, which keeps them in step
// with the beat. Eight beats at 60 beats per minute last 8 seconds and become 4.
float FilterTapDelay::syncedFrames(float beats)
{
    float frames = beatClock.samplesPerBeat(streamInfo, sampleRate) * beats;
    const float longest = 4.0f * sampleRate;
    while (frames > longest)
        frames *= 0.5f;
    return frames;
}

// The linked setting copies master, so master has to be current before this runs; updateDelayTimes
// therefore calls it last.
void FilterTapDelay::feedbackDelayUpdate()
{
    const float x = values[feedbackDelay];
    float frames;
    if (syncOn)
    {
        const int32_t i = feedbackDivisionType.normalisedToIndex(x);
        frames = i >= 17 ? master : syncedFrames(DelayDivisions::stereoBeats(i));
    }
    else
    {
        frames = x > 0.99f ? master : 0.05f * std::pow(80.0f, x) * sampleRate;
    }
    // A read of 0 samples back would find the oldest sample of the line, not the newest.
    feedbackDelayTarget = std::clamp<int64_t>(int64_t(frames), 1, int64_t(4.0f * sampleRate));
}

void FilterTapDelay::updateDelayTimes()
{
    const float x = values[masterDelay];
    // The free time runs from 50 ms at 0 through about 447 ms at the centre to 4 s at 1.
    if (syncOn)
        master = syncedFrames(DelayDivisions::stereoBeats(divisionType.normalisedToIndex(x)));
    else
        master = 0.05f * std::pow(80.0f, x) * sampleRate;
    master = std::min(master, 4.0f * sampleRate);
    // Taps keep their delay as a sample count taken from master, so a new master means working out
    // their targets again from the stored percentages.
    for (int32_t n = 1; n <= tapCount; ++n)
        setParameter(tapIndex(n, tapDelay), values[tapIndex(n, tapDelay)]);
    feedbackDelayUpdate();
}

// Some parameters feed others, and reapply passes the change down: Sync to the master delay and on
// to the taps, Mix and pan to tap levels, resonance to cutoff. The chains end at the delay, level
// and cutoff cases, which call no further; adding a call back up from one of those would recurse
// without end.
void FilterTapDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index))
    {
        vqDSP::setParameter(index, value);
        return;
    }
    const float x = unitRange(value);
    // Stored before the switch, because the dependent cases read their own and other values from
    // this array.
    values[index] = x;
    auto reapply = [this](int64_t i) { setParameter(i, values[i]); };
    switch (index)
    {
    case sync:
    {
        syncOn = x >= 0.5f;
        delayDescriptor.choose(syncOn);
        feedbackDelayDescriptor.choose(syncOn);
        reapply(masterDelay);
        // Observers are told after the descriptors have switched, so one that asks for them during
        // the call gets the new type.
        if (observer)
        {
            observer->notify(this, vqObserver::kindDescriptor, masterDelay, 0, 0, 0.0f);
            observer->notify(this, vqObserver::kindDescriptor, feedbackDelay, 0, 0, 0.0f);
        }
        break;
    }
    case masterDelay:
        updateDelayTimes();
        break;
    case feedback:
        feedbackTarget = x;
        break;
    case feedbackDelay:
        feedbackDelayUpdate();
        break;
    case lowCut:
        lowCutCoefficient = lowCutFor(x, inverseSampleRate);
        break;
    case highCut:
        highCutCoefficient = highCutFor(x, inverseSampleRate);
        break;
    case modMode:
    {
        const int32_t newMode = modulationType.normalisedToIndex(x);
        // Only entering or leaving Pitch changes the depth's unit. Going from Sine to Saw sends no
        // notice.
        const bool swapped = (newMode == modPitch) != (mode == modPitch);
        mode = newMode;
        depthDescriptor.choose(mode == modPitch);
        // The depth skips its own case here, since the numbers derived from it do not depend on
        // the mode.
        vqDSP::setParameter(modDepth, values[modDepth]);
        if (swapped && observer) observer->notify(this, vqObserver::kindDescriptor, modDepth, 0, 0, 0.0f);
        break;
    }
    case modRate:
        // Cycles per sample. The centre gives 50/16, or 3.125 Hz, and 0 gives exactly 0, which
        // process tests for.
        lfoIncrement = 50.0f * x * x * x * x * inverseSampleRate;
        break;
    case modDepth:
    {
        // 1.38629 is ln 4, so w is 2^(1 − 2x). In Pitch mode the read speed is w when the LFO is
        // at 0 and 1/w when it is at 1; a control at 1 gives w = 0.5 and a swing between half and
        // double speed.
        const float w = std::exp((0.5f - x) * 1.38629f);
        pitchBase = 1.0f - w;
        pitchSpan = w - 1.0f / w;
        // Depth in samples, 0 at the centre and one second at either end. At 48 kHz a control of
        // 0.75 gives 0.0625 · 48000 = 3000 samples; the even power makes 0.25 give the same.
        const float b = 1.0f - 2.0f * x;
        depthTarget = b * b * b * b * sampleRate;
        break;
    }
    case masterCutoff:
    {
        const float t = x - 0.5f;
        // Reaches −1 and +1 at the ends, enough to move a tap's cutoff across its whole range,
        // while 0.75 moves it by only 0.25.
        cutoffOffset = 4.0f * t * std::fabs(t);
        for (int32_t n = 1; n <= tapCount; ++n)
            reapply(tapIndex(n, tapCutoff));
        break;
    }
    case cutoffRate:
        // The sweep's phase runs from 0 to 2 per cycle, hence the factor of 2.
        cutoffIncrement = 2.0f * sharedParameterTypes().lfoRate.normalisedToValue(x) * inverseSampleRate;
        break;
    case cutoffDepth:
        cutoffDepthValue = 3.45f * x * x;
        break;
    case masterReso:
    {
        const float t = x - 0.5f;
        // 1 at the centre, 2 at the bottom and 0 at the top. The tap's own resonance is subtracted
        // from it, and the cutoff coefficients follow because they depend on the damping.
        dampingBase = 1.0f - 4.0f * t * std::fabs(t);
        for (int32_t n = 1; n <= tapCount; ++n)
            reapply(tapIndex(n, tapReso));
        break;
    }
    case mix:
        mixValue = x;
        // At full mix this is 4, so a tap level of 0.5, which is squared, gives a gain of exactly
        // 1, and a level of 1 gives +12 dB.
        wetScale = 4.0f * (2.0f * x - x * x);
        for (int32_t n = 1; n <= tapCount; ++n)
            reapply(tapIndex(n, tapLevel));
        break;
    default:
    {
        // Turns the index back into a tap number counted from 1, as tapIndex expects, and an entry
        // within that tap.
        const int32_t n = int32_t((index - firstTap) / tapEntries) + 1;
        const int64_t k = (index - firstTap) % tapEntries;
        Tap& tap = taps[n - 1];
        switch (k)
        {
        // Neither entry has a target of its own. Off makes the tap's gain 0 and inverted phase
        // makes it negative, so both changes glide like a level change.
        case tapOn:
        case tapPhase:
            reapply(tapIndex(n, tapLevel));
            break;
        case tapDelay:
            tap.targetDelay = int32_t(master * x);
            break;
        case tapLevel:
        {
            float g = values[tapIndex(n, tapOn)] < 0.5f ? 0.0f : wetScale * x * x;
            const float p = values[tapIndex(n, tapPan)] - 0.5f;
            // Evens out the loudness of the linear pan. Hard to one side the factor is 1 −
            // 1.1716/4, about 0.707, which equals the combined power of two sides at one half each
            // in the centre.
            g -= 1.1716f * g * p * p;
            tap.targetGain = values[tapIndex(n, tapPhase)] >= 0.5f ? -g : g;
            break;
        }
        case tapPan:
            tap.targetPan = x;
            reapply(tapIndex(n, tapLevel));
            break;
        case tapFilter:
            tap.targetType = filterType.normalisedToIndex(x);
            break;
        case tapCutoff:
        {
            const float fc = cutoffType.normalisedToValue(x + cutoffOffset);
            // The cutoff stops at 0.4 of the sample rate, whatever the master offset adds.
            const float omega = twoPi * std::min(0.4f, fc * inverseSampleRate);
            const float c = 1.0f - std::cos(omega);
            const float G = 0.5f * tap.damping * c;
            // Positive root of f² + 2Gf = 2c. With no damping it would be 2 sin(ω/2), the usual
            // coefficient of this filter; more damping lowers it.
            tap.coefficient = std::sqrt(G * G + 2.0f * c) - G;
            break;
        }
        case tapReso:
            // The lower limit keeps some damping in the filter, without which it would ring on
            // endlessly. The cutoff is worked out again because its formula uses this value.
            tap.damping = std::clamp(dampingBase - 0.95f * x, 0.05f, 1.0f);
            reapply(tapIndex(n, tapCutoff));
            break;
        default:
            break;
        }
        break;
    }
    }
    vqDSP::setParameter(index, x);
}

// Allocates and clears the lines, then re-applies the parameters, then moves current values onto
// their targets. That order matters: the targets depend on the sample rate and are only right
// after the second step.
bool FilterTapDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const int32_t newMod = std::max(int32_t(sampleRate), 64);
    if (newMod != modLength || !modLine)
    {
        // One second of samples plus two guard places, which let an interpolated read run past the
        // end without wrapping.
        modLine = std::make_unique<float[]>(size_t(newMod) + 2);
        modLength = newMod;
    }
    std::fill(modLine.get(), modLine.get() + modLength + 2, 0.0f);
    modWrite = 0;
    lfoPhase = lfoOutput = holdOld = holdNew = 0.0f;
    lowPass = highPass = 0.0f;
    cutoffPhase = 0.0f;
    pitchAccumulator = 0.0f;
    const vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    // At least 1, since process advances by this amount and would otherwise loop without progress.
    blockLimit = std::max<int64_t>(stream != nullptr ? stream->blockSize : 4096, 1);
    // Four seconds plus one block, 192512 samples at 48 kHz with blocks of 512. The extra block
    // keeps the oldest sample a tap can ask for from being overwritten before it is read.
    const int64_t newLength = int64_t(4.0f * sampleRate) + blockLimit;
    if (newLength != lineLength || !line)
    {
        line = std::make_unique<float[]>(size_t(newLength));
        lineLength = newLength;
    }
    std::fill(line.get(), line.get() + lineLength, 0.0f);
    writePosition = 0;
    tailLength = int64_t(sampleRate) + lineLength;
    halfWindow = std::max(int32_t(0.033f * sampleRate), 1);
    window = float(2 * halfWindow);
    inverseHalfWindow = 1.0f / float(halfWindow);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Values start at their targets so that old settings do not glide in. Only fadeIn and the tap
    // gains start at 0, to bring the sound in from silence.
    dryCurrent = 1.0f - mixValue * mixValue;
    crossfade = 1.0f;
    feedbackDelayCurrent = feedbackDelayPrevious = feedbackDelayTarget;
    feedbackCurrent = feedbackTarget;
    depthCurrent = depthTarget;
    fadeIn = 0.0f;
    for (Tap& tap : taps)
    {
        tap.low = tap.band = tap.previousInput = 0.0f;
        tap.gain = 0.0f;
        tap.currentType = tap.targetType;
        tap.currentDelay = tap.previousDelay = tap.targetDelay;
        tap.position = 1.0f;
        tap.pan = tap.targetPan;
        tap.silent = false;
    }
    return true;
}

void FilterTapDelay::tempoChanged(int32_t flags, float unused)
{
    // Free-running delays do not depend on the tempo, so there is nothing to update unless Sync is
    // on.
    if ((flags & 0x20) != 0 && syncOn) updateDelayTimes();
}

// Expects the whole block to be on the line already. A delay of 0 then reads the block's own
// samples, and writeStart must be the position before the block was written.
void FilterTapDelay::Tap::process(const float* lineData, int64_t writeStart, int64_t length, float* outL,
                                  float* outR, int64_t n, float rampStep, float cutoffFactor)
{
    if (std::fabs(targetGain) + std::fabs(gain) < 1e-8f)
    {
        // Marks the filter state and read positions as out of date, since they are not kept up
        // while the tap is skipped.
        silent = true;
        return;
    }
    if (silent)
    {
        // On waking, the tap jumps to its current settings. Nothing was audible, so no glide is
        // needed, and old filter memory would be heard as a burst.
        low = band = previousInput = 0.0f;
        gain = 0.0f;
        currentType = targetType;
        currentDelay = previousDelay = targetDelay;
        pan = targetPan;
        position = 1.0f;
        silent = false;
    }
    else if (currentType != targetType && std::fabs(gain) < 0.01f)
    {
        // A filter change waits until the gain has dropped below 0.01, or −40 dB, to hide the
        // jump. Until then gainTarget is forced to 0 further down, and afterwards the gain rises
        // again.
        currentType = targetType;
    }
    // The sweep can multiply the coefficient far beyond what the filter can take. The limit falls
    // as damping rises, from 1.86 at 0.05 to 1.1 at 1, and stays below the point where the filter
    // becomes unstable.
    const float f = std::min(cutoffFactor * coefficient, 1.9f - 0.8f * damping);
    float gainTarget = targetGain;
    if (currentType != filterOff)
    {
        // Little damping means a high resonant peak, so the level drops to 0.24 at a damping of
        // 0.05. The highpass is also trimmed as its cutoff rises, for example by a fifth at f = 1.
        gainTarget *= (0.8f * damping + 0.2f) * (currentType == filterHighpass ? 1.0f - 0.2f * f * f : 0.5f);
        if (std::fabs(low) < 1e-8f) low = 0.0f;
        if (std::fabs(band) < 1e-8f) band = 0.0f;
    }
    // A new delay is taken up only when the last crossfade has ended, because there are just two
    // read points. Changes made meanwhile wait in targetDelay.
    if (position == 1.0f && targetDelay != currentDelay)
    {
        previousDelay = currentDelay;
        currentDelay = targetDelay;
        position = 0.0f;
    }
    if (currentType != targetType) gainTarget = 0.0f;
    const float gainStep = glideStep(gain, gainTarget, rampStep);
    const float panStep = glideStep(pan, targetPan, rampStep);
    const float positionStep = glideStep(position, 1.0f, rampStep);
    const bool glides = gainStep != 0.0f || panStep != 0.0f || positionStep != 0.0f;

    int64_t cur = writeStart - currentDelay;
    while (cur < 0)
        cur += length;
    int64_t prev = writeStart - previousDelay;
    while (prev < 0)
        prev += length;
    TapKernel k{lineData, length, cur,           prev, outL, outR,     n,        damping, f,
                low,      band,   previousInput, gain, pan,  position, gainStep, panStep, positionStep};
    // Type and glide are decided once per block here, which keeps these branches out of the sample
    // loop.
    switch (currentType)
    {
    case filterOff:
        glides ? runTap<filterOff, true>(k) : runTap<filterOff, false>(k);
        break;
    case filterLowpass:
        glides ? runTap<filterLowpass, true>(k) : runTap<filterLowpass, false>(k);
        break;
    case filterBandpass:
        glides ? runTap<filterBandpass, true>(k) : runTap<filterBandpass, false>(k);
        break;
    default:
        glides ? runTap<filterHighpass, true>(k) : runTap<filterHighpass, false>(k);
        break;
    }
    const int32_t type = currentType;
    float lo = k.low, bd = k.band, pin = k.previousInput;
    const float g = k.gain, p = k.pan, pos = k.position;
    if (glides)
    {
        gain = gainStep != 0.0f ? g : gain;
        pan = panStep != 0.0f ? p : pan;
        position = positionStep != 0.0f ? pos : position;
    }
    // State the current type does not use is cleared, so a later switch of type does not start
    // from leftovers.
    if (type == filterOff)
    {
        lo = bd = pin = 0.0f;
    }
    else if (type == filterHighpass)
    {
        pin = 0.0f;
    }
    low = lo;
    band = bd;
    previousInput = pin;
}

// Calls that cannot be processed return 0 before the line is touched. Within a block the order is
// fixed: sweep and glide steps, then the sample loop that fills the line and writes the dry
// signal, then the taps, which add to it.
int64_t FilterTapDelay::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (tailRunOut(flagWord, frames)) return 0;
    if (frames <= 0 || offset < 0 || inputs == nullptr || outputs == nullptr || !line) return 0;
    if (inputs[0] == nullptr || inputs[1] == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
        return 0;

    // The taps read the line after their whole block is on it, which the line's spare block
    // allows for at most the prepared block size: a longer call runs as several blocks.
    for (int64_t done = 0; done < frames;)
    {
        const int64_t n = std::min(blockLimit, frames - done);
        const float* in[2] = {inputs[0] + offset + done, inputs[1] + offset + done};
        float* out[2] = {outputs[0] + offset + done, outputs[1] + offset + done};

        cutoffPhase = std::fmod(cutoffPhase + float(n) * cutoffIncrement, 2.0f);
        // The phase becomes a triangle between 0 and 1, and the cubic smooths it to a swing
        // between −1 and +1. At full depth the cutoff moves between about 1/31 and 31 times its
        // setting; at depth 0 the factor stays 1.
        const float a = std::fabs(cutoffPhase - 1.0f);
        cutoffFactor = std::exp((6.0f * a * a - 4.0f * a * a * a - 1.0f) * cutoffDepthValue);

        if (crossfade == 1.0f && feedbackDelayTarget != feedbackDelayCurrent)
        {
            feedbackDelayPrevious = feedbackDelayCurrent;
            feedbackDelayCurrent = feedbackDelayTarget;
            crossfade = 0.0f;
        }
        const float crossfadeStep = glideStep(crossfade, 1.0f, rampStep);
        const float dryStep = glideStep(dryCurrent, 1.0f - mixValue * mixValue, rampStep);
        const float feedbackStep = glideStep(feedbackCurrent, feedbackTarget, rampStep);
        const float fadeStep = glideStep(fadeIn, 1.0f, rampStep);
        const float depthStep = glideStep(depthCurrent, depthTarget, rampStep);
        // At a phase of 0.5 the triangle and its smoothed form are both 1, so Pitch holds a steady
        // shift: a depth of 0.75 gives a speed of 2^0.5, up 6 semitones.
        if (lfoIncrement == 0.0f) lfoPhase = 0.5f;

        const int64_t writeStart = writePosition;
        int64_t wp = writePosition;
        int64_t curRead = wp - feedbackDelayCurrent;
        while (curRead < 0)
            curRead += lineLength;
        int64_t prevRead = wp - feedbackDelayPrevious;
        while (prevRead < 0)
            prevRead += lineLength;
        float* L = line.get();
        float* M = modLine.get();
        const int32_t top = modLength;
        const float maxDepth = float(modLength - 2);
        float xf = crossfade, dry = dryCurrent, fb = feedbackCurrent, fade = fadeIn, depth = depthCurrent;
        float lp = lowPass, hp = highPass;
        // Per-sample state in locals: the line writes could otherwise alias it.
        float phase = lfoPhase, lfoOut = lfoOutput, acc = pitchAccumulator, hOld = holdOld, hNew = holdNew;
        int32_t mw = modWrite;
        for (int64_t s = 0; s < n; ++s)
        {
            // A NaN or infinity on the line would keep circulating through the feedback and
            // filters. Both channels are read before either output is written, so the outputs may
            // share the input buffers.
            const float xL = finiteOrZero(in[0][s]), xR = finiteOrZero(in[1][s]);
            const float rc = L[curRead], rp = L[prevRead];
            if (++curRead == lineLength) curRead = 0;
            if (++prevRead == lineLength) prevRead = 0;
            const float r = rp + xf * (rc - rp);
            // Assigns rather than adds, which is why the taps have to run after this loop.
            out[0][s] = dry * xL;
            out[1][s] = dry * xR;
            dry += dryStep;
            float v;
            if (mode == modOff)
            {
                // The modulation line is fed even while it is unused, so a mode that is switched
                // on finds recent sound in it.
                M[mw] = xL + xR;
                if (--mw < 0)
                {
                    // Writing runs downwards, so places 1 and 0 are the last of a lap. Copying
                    // them at this point keeps the guards equal to them for the following lap.
                    M[top] = M[0];
                    M[top + 1] = M[1];
                    mw = top - 1;
                }
                v = (r * fb + xL + xR) * fade + denormalGuard;
            }
            else
            {
                const int32_t written = mw;
                M[written] = (xL + xR + r * fb) * fade;
                if (--mw < 0)
                {
                    M[top] = M[0];
                    M[top + 1] = M[1];
                    mw = top - 1;
                }
                phase += lfoIncrement;
                if (phase >= 1.0f)
                {
                    phase -= 1.0f;
                    if (mode == modSampleHold)
                    {
                        // A new random value is drawn once per cycle, and the output slides from
                        // the old one to the new one over that cycle.
                        hOld = hNew;
                        hNew = random.nextUnipolar();
                    }
                }
                const float tri = phase <= 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
                switch (mode)
                {
                case modSquare:
                    // The pitch follows the slope of the delay. A triangle has two constant
                    // slopes, so the pitch jumps between two values like a square wave.
                    lfoOut = tri;
                    break;
                case modSampleHold:
                    lfoOut = hOld + (hNew - hOld) * phase;
                    break;
                case modSaw:
                    // A parabola from 1 down to 0 and back to 1. Its slope changes evenly, so the
                    // pitch moves in a straight line and jumps back at the cycle's end.
                    lfoOut = 4.0f * (phase * phase - phase) + 1.0f;
                    break;
                default:
                    lfoOut = (3.0f - 2.0f * tri) * tri * tri;
                    break;
                }
                // Reads behind the sample just written: older samples lie at higher places,
                // the two guards continuing the ring past its end.
                auto readBehind = [M, top, written](float behind)
                {
                    const int32_t whole = int32_t(behind);
                    const float fraction = behind - float(whole);
                    int32_t at = written + whole;
                    // The distance is shorter than the ring, so a single subtraction is enough.
                    if (at >= top) at -= top;
                    return M[at] + fraction * (M[at + 1] - M[at]);
                };
                if (mode != modPitch)
                {
                    depth += depthStep;
                    const float delay = std::clamp(lfoOut * depth, 0.0f, maxDepth);
                    v = readBehind(delay) + denormalGuard;
                }
                else
                {
                    // acc is the distance behind the write position. If it grows by r per sample,
                    // the sound plays at 1 − r times its speed, so a step of −1 raises it by an
                    // octave.
                    acc += lfoOut * pitchSpan + pitchBase;
                    if (acc < 0.0f)
                        acc += window;
                    else if (acc > window)
                        acc -= window;
                    acc = std::clamp(acc, 0.0f, window);
                    // Second read point, half a window away, so that the two do not jump at the
                    // same moment.
                    const float other =
                        int32_t(acc) < halfWindow ? acc + float(halfWindow) : acc - float(halfWindow);
                    const float A = readBehind(acc);
                    const float B = readBehind(other);
                    // c is 1 where acc wraps and 0 in mid-window. A is therefore silent at its own
                    // jump, and B is silent when acc crosses the middle, where B jumps.
                    const float c = std::fabs(acc * inverseHalfWindow - 1.0f);
                    v = A + (3.0f - 2.0f * c) * c * c * (B - A) + denormalGuard;
                }
            }
            // hp follows the low end of lp, so subtracting it removes the lows. Both filters sit
            // inside the feedback loop, and an echo is filtered again on each trip.
            lp += (v - lp) * highCutCoefficient;
            hp += (lp - hp) * lowCutCoefficient;
            L[wp] = lp - hp + denormalGuard;
            if (++wp == lineLength) wp = 0;
            fb += feedbackStep;
            xf += crossfadeStep;
            fade += fadeStep;
        }
        lfoPhase = phase;
        lfoOutput = lfoOut;
        pitchAccumulator = acc;
        holdOld = hOld;
        holdNew = hNew;
        modWrite = mw;
        writePosition = wp;
        lowPass = lp;
        highPass = hp;
        if (dryStep != 0.0f) dryCurrent = dry;
        if (feedbackStep != 0.0f) feedbackCurrent = fb;
        if (crossfadeStep != 0.0f) crossfade = xf;
        if (fadeStep != 0.0f) fadeIn = fade;
        // Depth has no effect while modulation is off, so it moves straight to its target and a
        // mode switched on later starts at the set depth.
        if (mode == modOff)
            depthCurrent = depthTarget;
        else if (depthStep != 0.0f)
            depthCurrent = depth;

        for (Tap& tap : taps)
            tap.process(L, writeStart, lineLength, out[0], out[1], n, rampStep, cutoffFactor);
        done += n;
    }
    // As long as echoes still sound under a silent input, the countdown goes back to its full
    // length. Long feedback tails are thus not cut short.
    if ((flagWord & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2))
        tailCountdown = tailLength;
    return 0;
}
} // namespace Duzar::Ruzave
