/*
 * Produces a four-head tape echo whose tape speed wobbles. setParameter and tempoChanged set
 * targets and coefficients; process turns the targets into per-sample steps at the start of a
 * block, and prepare snaps them so that playback starts settled. For each frame the heads are read
 * first, then input and feedback are saturated, filtered and written to the circular tape, so
 * feedback comes from cells recorded earlier. The write index runs downwards, which makes higher
 * offsets older. prepare must run before process: it allocates the tape and derives the tape rate
 * on which distances and speed depend.
 */
#include "dsp/effects/delays/TapeDelay.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/delays/DelayDivisions.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Added to the signal on its way to the tape so that the filter behind it does not decay into
// denormal floats, which many processors handle slowly.
constexpr float denormalGuard = 1e-8f;

const vqParameterTypeOnOff onOffType;
const vqParameterTypeSquared timeType("%.0f", "ms", 1.0f, 4000.0f);
const vqParameterTypeString divisionType(DelayDivisions::stereoList, -1);
const vqParameterTypeFloat speedType("%.1f", "ips", 0.0f, 15.0f);
const vqParameterTypedB boostType("%+.1f", "dB", -100.0f, 12.0f);
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeExp lowCutType("Hz", nullptr, 20.0f, 2000.0f);
const vqParameterTypeExp highCutType("Hz", nullptr, 1000.0f, 16000.0f);
const vqParameterTypeExp flutterRateType("Hz", nullptr, 10.0f, 1000.0f);
const vqParameterTypeLfoRate wowRateType("Hz", 0.1f, 20.0f);
const vqParameterTypePan panType("LCR", nullptr, 0.0f, 200.0f);
const vqParameterTypeString presetType("Single|Swing|Panning|Chaos|Space Echo", -1);

// A row holds 4 heads of 5 values in the order of HeadEntry: on, delay, mix, pan, feedback. The
// first row equals the defaults set in table().
constexpr float patterns[5][20] = {
    {0, 0.25f, 1, 0.5f, 0.5f, 0, 0.5f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {0, 0.25f, 1, 0.5f, 0.5f, 1, 0.67f, 1, 0.5f, 0.5f, 0, 0.75f, 1, 0.5f, 0.5f, 1, 1, 1, 0.5f, 1},
    {1, 0.25f, 1, 0, 0.5f, 1, 0.5f, 1, 0.3f, 0.5f, 1, 0.75f, 1, 0.7f, 0.5f, 1, 1, 1, 1, 1},
    {1, 0.37f, 1, 0.9f, 1, 1, 0.41f, 1, 0.3f, 1, 1, 0.79f, 1, 0.7f, 1, 1, 1, 1, 0.1f, 1},
    {1, 0.362f, 1, 0.5f, 0.6f, 1, 0.69f, 1, 0.5f, 0.6f, 1, 1, 1, 0.5f, 1, 0, 1, 1, 0.1f, 0.5f},
};

const std::array<vqParameterDescriptor, TapeDelay::parameterCount>& table()
{
    static const std::array<vqParameterDescriptor, TapeDelay::parameterCount> t = []
    {
        std::array<vqParameterDescriptor, TapeDelay::parameterCount> d{};
        d[0] = {"Sync", "Sync", &onOffType, nullptr, 0, 0, 0.0f, 0};
        d[1] = {"Time", "Delay", &timeType, nullptr, 1, 0, 0.25f, 0};
        d[2] = {"Speed", "Tape Speed", &speedType, nullptr, 2, 0, 1.0f, 0};
        d[3] = {"Input", "Tape Input", &boostType, nullptr, 3, 0, 0.5f, 0};
        d[4] = {"Output", "Tape Output", &boostType, nullptr, 4, 0, 0.5f, 0};
        d[5] = {"Feedback", "Feedback", &percentType, nullptr, 5, 0, 0.5f, 0};
        d[6] = {"Highpass", "Low Cut", &lowCutType, nullptr, 6, 0, 0.5f, 0};
        d[7] = {"Lowpass", "High Cut", &highCutType, nullptr, 7, 0, 0.75f, 0};
        d[8] = {"FlutRate", "Flutter Rate", &flutterRateType, nullptr, 8, 0, 0.5f, 0};
        d[9] = {"Flutter", "Flutter Depth", &percentType, nullptr, 9, 0, 0.5f, 0};
        d[10] = {"WowRate", "Wow Rate", &wowRateType, nullptr, 10, 0, 0.5f, 0};
        d[11] = {"Wow", "Wow Depth", &percentType, nullptr, 11, 0, 0.0f, 0};
        d[12] = {"Mix", "Mix", &percentType, nullptr, 12, 0, 0.5f, 0};
        static const char* const ids[4][5] = {{"On1", "Del1", "Mix1", "Pan1", "Fbk1"},
                                              {"On2", "Del2", "Mix2", "Pan2", "Fbk2"},
                                              {"On3", "Del3", "Mix3", "Pan3", "Fbk3"},
                                              {"On4", "Del4", "Mix4", "Pan4", "Fbk4"}};
        static const char* const names[4][5] = {
            {"Tap 1", "Tap 1 Delay", "Tap 1 Mix", "Tap 1 Pan", "Tap 1 Feedback"},
            {"Tap 2", "Tap 2 Delay", "Tap 2 Mix", "Tap 2 Pan", "Tap 2 Feedback"},
            {"Tap 3", "Tap 3 Delay", "Tap 3 Mix", "Tap 3 Pan", "Tap 3 Feedback"},
            {"Tap 4", "Tap 4 Delay", "Tap 4 Mix", "Tap 4 Pan", "Tap 4 Feedback"}};
        const vqParameterType* types[5] = {&onOffType, &percentType, &levelType, &panType, &biPercentType};
        for (int n = 0; n < 4; ++n)
        {
            const float defaults[5] = {n == 3 ? 1.0f : 0.0f, float(n + 1) * 0.25f, 1.0f, 0.5f,
                                       n == 3 ? 1.0f : 0.5f};
            for (int k = 0; k < 5; ++k)
            {
                // Head entries start at 13, five to a head: n = 2 and k = 1 give 13 + 10 + 1 = 24,
                // Tap 3 Delay. This must match headIndex, which counts heads from 1.
                const int index = 13 + 5 * n + k;
                d[size_t(index)] = {ids[n][k], names[n][k], types[k], nullptr, index, 0, defaults[k], 0};
            }
        }
        d[33] = {"Preset", "Preset", &presetType, nullptr, 33, 0, 0.0f, 0};
        return d;
    }();
    return t;
}

/** The crossover's low band for the input u (halved and offset here). */
inline float lowBand(AllpassCrossover& c, float u)
{
    const double x = 0.5 * double(u) + c.bias;
    double a, b;
    c.step(x, a, b);
    return float(a + b);
}

inline void startGlide(TapeDelay::Glide& g, float rampStep, float share = 1.0f)
{
    const float step = (g.target - g.current) * rampStep;
    if (std::fabs(step) < 1e-6f)
    {
        g.current = g.target;
        g.step = 0.0f;
    }
    else
    {
        g.step = step * share;
    }
}
} // namespace

const vqParameterDescriptor* TapeDelay::descriptors()
{
    return table().data();
}

TapeDelay::TapeDelay(vqDSP_Parent* parentSide, vqStreamInfo* info, bool)
    : TarnEffect(parentSide, info), timeDescriptor(table()[time], &timeType, &divisionType)
{
    setParameterTable(table().data(), visibleCount, parameterCount);
}

TapeDelay::~TapeDelay() = default;

const vqParameterDescriptor* TapeDelay::getParameterDescriptor(int64_t index) const
{
    if (index == time) return timeDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool TapeDelay::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != fourCharCode("Tnzz")) return false;
    // Touches the targets and not the stored values: the levels glide down in process, and the
    // next updateFeedback brings the old amounts back. Negative feedback is left as it is.
    for (Head& head : heads)
        if (head.feedback.target > 0.25f) head.feedback.target = 0.25f;
    return true;
}

const void* TapeDelay::getProperty(uint32_t code, size_t* size)
{
    if (code != propertyPattern)
    {
        if (size != nullptr) *size = 0;
        return nullptr;
    }
    if (size != nullptr) *size = sizeof patterns[0];
    return patterns[presetType.normalisedToIndex(values[preset])];
}

// Works out the longest head distance in tape cells, then reapplies the head delays, which are
// fractions of it. The 3 cells taken off leave room for the extra cell in setParameter, the
// fractional position below 1 and the neighbour read by interpolation, so a full-length delay
// stays within the tape.
void TapeDelay::updateDistance()
{
    if (syncOn)
    {
        // 60 / tempo has no length at a tempo of 0 (and halving it would never end): only a
        // finite tempo above 0 is taken, anything else keeps the last good distance.
        const double bpm = streamInfo != nullptr ? streamInfo->tempo : 120.0;
        if (std::isfinite(bpm) && bpm > 0.0)
        {
            const double beats = DelayDivisions::stereoBeats(divisionType.normalisedToIndex(values[time]));
            double T = 60.0 / bpm * beats * double(tapeRate);
            if (std::isfinite(T))
            {
                // Halving keeps an overlong division in time with the beat. At 30 bpm, 4 beats and
                // a tape rate of 44100, 352800 cells become 176400 and then 88200, as T must end
                // below N = 176400. Before prepare N is 0, and the loop would never end.
                if (N > 0)
                    while (T >= double(N))
                        T *= 0.5;
                distance = float(T) - 3.0f;
            }
        }
    }
    else
    {
        const float x = values[time];
        distance = (0.001f + 3.999f * x * x) * tapeRate - 3.0f;
    }
    distance = std::max(distance, 0.0f);
    for (int32_t n = 1; n <= headCount; ++n)
        setParameter(headIndex(n, headDelay), values[headIndex(n, headDelay)]);
}

// Maps the head feedbacks to -1 to 1 and scales them together so that their magnitudes add up to
// 0.7 at most. With four heads at full feedback and Feedback at 1, s is 4 and each gets 0.7 / 4 =
// 0.175; with the defaults head 4 alone gets 0.7 * 0.5 = 0.35.
void TapeDelay::updateFeedback()
{
    float f[headCount];
    float s = 0.0f;
    for (int32_t n = 0; n < headCount; ++n)
    {
        f[n] = 2.0f * values[headIndex(n + 1, headFeedback)] - 1.0f;
        s += std::fabs(f[n]);
    }
    const float m = 0.7f * values[feedback] * (s > 1.0f ? 1.0f / s : 1.0f);
    for (int32_t n = 0; n < headCount; ++n)
        heads[n].feedback.target = f[n] * m;
}

void TapeDelay::updateHeadGain(int32_t n)
{
    const float c = values[headIndex(n, headOn)] >= 0.5f ? values[headIndex(n, headMix)] : 0.0f;
    const float p = values[headIndex(n, headPan)];
    heads[n - 1].gain.target = ((p - p * p) * 1.1716f + 0.7071f) * wetGain * c * c;
    heads[n - 1].pan.target = p;
}

void TapeDelay::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index))
    {
        vqDSP::setParameter(index, value);
        return;
    }
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    switch (index)
    {
    case sync:
        // syncOn must be set before Time is applied again, because updateDistance reads it to
        // choose between note lengths and milliseconds. The observer is told last, when the new
        // descriptor is in place.
        syncOn = x >= 0.5f;
        timeDescriptor.choose(syncOn);
        setParameter(time, values[time]);
        if (observer) observer->notify(this, vqObserver::kindDescriptor, time, 0, 0, 0.0f);
        break;
    case time:
        tempoChanged(0x20, 0.0f);
        break;
    case speed:
        // Tape cells per output sample: 1 at full speed for 44.1 or 48 kHz, 0.5 at 96 kHz, where
        // prepare has halved the tape rate.
        speedGlide.target = x * tapeRate * inverseSampleRate;
        break;
    case input:
        inputGain.target = 4.0f * x * x;
        break;
    case output:
    case mix:
    {
        const float e = values[output], f = values[mix];
        // The halves meet at a mix of 0.5, with dry at 1 and wet at e * e. wetGain does not glide
        // itself; it reaches the sound through the head gain targets, hence the updateHeadGain
        // calls below.
        if (f < 0.5f)
        {
            dryGain.target = 1.0f;
            wetGain = 4.0f * e * e * f * f;
        }
        else
        {
            dryGain.target = 2.0f - 2.0f * f;
            wetGain = e * e;
        }
        for (int32_t n = 1; n <= headCount; ++n)
            updateHeadGain(n);
        break;
    }
    case feedback:
        updateFeedback();
        break;
    case highpass:
        lowCutCoefficient =
            onePoleCoefficient(std::min(20.0f * std::pow(100.0f, x) * inverseSampleRate, 0.49f));
        break;
    case lowpass:
        highCutFactor = 0.7f * std::exp((x - 1.0f) * 2.77f);
        break;
    case flutterRate:
        flutterCoefficient = std::min(2.0f * 10.0f * std::pow(100.0f, x) * inverseSampleRate, 1.0f);
        setParameter(flutter, values[flutter]);
        break;
    case flutter:
    {
        // Slow flutter gets more depth: the factor in brackets falls from 1 at the lowest rate to
        // 0.3 at the highest, which is why a rate change applies the depth again.
        const float r = 1.0f - values[flutterRate];
        flutterDepth = values[flutter] * 0.5f * (0.7f * r * r + 0.3f);
        break;
    }
    case wowRate:
        wowIncrement = wowRateType.normalisedToValue(x) * inverseSampleRate;
        break;
    case wow:
        wowDepth = 0.15f * x * x;
        break;
    case preset:
        break;
    default:
    {
        const int32_t n = int32_t((index - firstHead) / headEntries) + 1;
        switch ((index - firstHead) % headEntries)
        {
        case headDelay:
            // The added cell keeps the read behind the write index: the cell at offset 0 is the
            // next to be overwritten and holds the oldest sound.
            heads[n - 1].distance.target = x * distance + 1.0f;
            break;
        case headFeedback:
            updateFeedback();
            break;
        default:
            updateHeadGain(n);
            break;
        }
        break;
    }
    }
}

void TapeDelay::tempoChanged(int32_t flags, float unused)
{
    if ((flags & 0x20) != 0) updateDistance();
}

void TapeDelay::snapGlides()
{
    for (Glide* g : {&speedGlide, &inputGain, &dryGain})
    {
        g->current = g->target;
        g->step = 0.0f;
    }
    for (Head& head : heads)
        for (Glide* g : {&head.distance, &head.gain, &head.pan, &head.feedback})
        {
            g->current = g->target;
            g->step = 0.0f;
        }
}

// The tape rate and N come first because the parameters applied below convert times and speeds
// with them, and snapGlides comes last so that the new targets count at once. Rates above 65 kHz
// are halved for the tape, 96000 to 48000, which limits its memory.
bool TapeDelay::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    tapeRate = sampleRate;
    while (tapeRate > 65000.0f)
        tapeRate *= 0.5f;
    const int32_t newN = std::max(int32_t(4.0f * tapeRate), 64);
    if (newN != N || !tape)
    {
        // The 2 extra cells mirror the first two, so interpolation at cell N - 1 can read its
        // neighbour without wrapping.
        tape = std::make_unique<float[]>(size_t(newN) + 2);
        N = newN;
    }
    std::fill(tape.get(), tape.get() + N + 2, 0.0f);
    tailLength = N;
    writePosition = 0;
    tapePosition = 0.0f;
    std::fill(history, history + 3, 0.0f);
    wowPhase = 0.0f;
    std::fill(highPassStates, highPassStates + 3, 0.0f);
    flutterState = 1.0f;
    lastFrequency = -1.0f;
    inputFilter = leftFilter = rightFilter = feedbackFilter = AllpassCrossover();
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    snapGlides();
    return true;
}

int64_t TapeDelay::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!SilenceProtocol::blockRuns(flagWord, false, frames, tailCountdown, tailLength))
    {
        // A skipped block runs no glide, so parameter moves made during silence apply at once and
        // do not sweep when sound returns.
        snapGlides();
        return 0;
    }
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset) || !tape) return 0;

    startGlide(speedGlide, rampStep, 0.3f);
    startGlide(inputGain, rampStep);
    startGlide(dryGain, rampStep);
    for (Head& head : heads)
    {
        startGlide(head.distance, rampStep, 0.3f);
        startGlide(head.gain, rampStep);
        startGlide(head.pan, rampStep);
        startGlide(head.feedback, rampStep);
    }
    // Ties the high cut to the tape speed at the block start: half the speed halves the frequency
    // handed to the filters.
    const float g = speedGlide.current * highCutFactor;
    if (g != lastFrequency)
    {
        lastFrequency = g;
        for (AllpassCrossover* c : {&inputFilter, &leftFilter, &rightFilter, &feedbackFilter})
            c->setFrequency(g);
    }

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* tp = tape.get();
    // Per-sample state in locals: the tape writes could otherwise alias it.
    float hpState[3] = {highPassStates[0], highPassStates[1], highPassStates[2]};
    const float lowCut = lowCutCoefficient;
    auto highPass = [&hpState, lowCut](int k, float u)
    {
        const float y = u - hpState[k];
        hpState[k] += lowCut * y;
        return y;
    };
    float position = tapePosition, phase = wowPhase, flutterNow = flutterState;
    float h0 = history[0], h1 = history[1], h2 = history[2];
    float speedNow = speedGlide.current, inputNow = inputGain.current, dryNow = dryGain.current;
    int32_t wp = writePosition;
    struct HeadState
    {
        float distance, gain, pan, feedback;
        float distanceStep, gainStep, panStep, feedbackStep;
    } hs[headCount];
    for (int32_t h = 0; h < headCount; ++h)
        hs[h] = {heads[h].distance.current, heads[h].gain.current,  heads[h].pan.current,
                 heads[h].feedback.current, heads[h].distance.step, heads[h].gain.step,
                 heads[h].pan.step,         heads[h].feedback.step};
    // The flutter's noise is drawn in runs, which costs far less than one draw per sample.
    float noise[64];
    int noiseIndex = 64;
    for (int64_t i = 0; i < frames; ++i)
    {
        if (noiseIndex == 64)
        {
            fillRandomBipolar(noise, 64);
            noiseIndex = 0;
        }
        const float xL = finiteOrZero(inL[i]), xR = finiteOrZero(inR[i]);
        float left = 0.0f, right = 0.0f, loop = 0.0f;
        for (HeadState& head : hs)
        {
            head.gain += head.gainStep;
            // A silent head is skipped whole: it adds no feedback, and its distance and pan stand
            // still until its gain rises. The gain steps before the test, or a head switched on
            // could not start. The negated test also rejects NaN.
            if (!(head.gain > 0.0f)) continue;
            const float where = std::clamp(position + head.distance, 0.0f, float(N - 1));
            const int32_t whole = int32_t(where);
            const float fraction = where - float(whole);
            int32_t at = wp + whole;
            if (at >= N) at -= N;
            const float v = tp[at] + fraction * (tp[at + 1] - tp[at]);
            head.distance += head.distanceStep;
            head.pan += head.panStep;
            head.feedback += head.feedbackStep;
            const float gv = head.gain * v;
            left += (1.0f - head.pan) * gv;
            right += head.pan * gv;
            loop += head.feedback * v;
        }
        outL[i] = dryNow * xL + highPass(1, lowBand(leftFilter, left));
        outR[i] = dryNow * xR + highPass(2, lowBand(rightFilter, right));

        const float x = (xL + xR) * inputNow + lowBand(feedbackFilter, loop) - 0.3f;
        // Equals twice x clipped to -1 to 1. The -0.3 bias makes the curve asymmetric, and 0.57809
        // takes out the offset it leaves: silence gives y = -0.6 and z = -0.6 + 0.02214 - 0.00023
        // + 0.57809, practically 0. At y = 2 the polynomial's slope is almost 0, so it flattens
        // where the clip begins.
        const float y = std::fabs(x + 1.0f) - std::fabs(x - 1.0f);
        const float y2 = y * y;
        const float z = y - 0.1025f * y2 * y + 0.002914f * y2 * y2 * y + 0.57809f + denormalGuard;
        const float w = highPass(0, lowBand(inputFilter, z));
        h2 = h1;
        h1 = h0;
        h0 = w;

        phase += wowIncrement;
        if (phase > 1.0f) phase -= 2.0f;
        flutterNow += (1.0f + flutterDepth * noise[noiseIndex++] - flutterNow) * flutterCoefficient;
        // The flutter term rests at 1, the normal advance, and wow adds to it. phase - phase cubed
        // is a cheap sine-like wave over -1 to 1. The floor at 0 stops the tape from running
        // backwards, which the write loop cannot handle.
        const float advance =
            std::max((wowDepth * (phase - phase * phase * phase) + flutterNow) * speedNow, 0.0f);
        position -= advance;
        while (position < 0.0f)
        {
            // Fills a cell for each cell border the tape has passed, interpolated to the moment of
            // passing. From position 0.2 an advance of 0.5 leads to -0.3: the crossing lies 0.3 /
            // 0.5 = 0.6 of a sample back, so the cell gets 0.4 * h0 + 0.6 * h1 and position
            // becomes 0.7. advance is above 0 here, as position started at 0 or more.
            const float sample = h0 + (h1 - h0) * (-position / advance);
            tp[wp] = sample;
            if (wp < 2) tp[N + wp] = sample;
            position += 1.0f;
            wp = wp == 0 ? N - 1 : wp - 1;
        }
        speedNow += speedGlide.step;
        inputNow += inputGain.step;
        dryNow += dryGain.step;
    }
    for (int k = 0; k < 3; ++k)
        highPassStates[k] = hpState[k];
    tapePosition = position;
    wowPhase = phase;
    flutterState = flutterNow;
    history[0] = h0;
    history[1] = h1;
    history[2] = h2;
    speedGlide.current = speedNow;
    inputGain.current = inputNow;
    dryGain.current = dryNow;
    writePosition = wp;
    for (int32_t h = 0; h < headCount; ++h)
    {
        heads[h].distance.current = hs[h].distance;
        heads[h].gain.current = hs[h].gain;
        heads[h].pan.current = hs[h].pan;
        heads[h].feedback.current = hs[h].feedback;
    }
    // Glides that ran this block land where their steps took them; one that snapped at the start
    // already sits on its target.
    if ((flagWord & flagInputSilent) != 0)
    {
        // Audible output restarts the tail count, so long feedback keeps running under silent
        // input. A stopped tape restarts it regardless: the output may be silent while the tape
        // still holds sound that plays when the speed rises again.
        if (speedGlide.target != 0.0f)
        {
            if (!isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
        }
        else
        {
            tailCountdown = tailLength;
        }
    }
    return 0;
}
} // namespace Duzar::Ruzave
