#include "modules/effects/DezadLimiterEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/Avx2Clones.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"
#include "modules/effects/ZeroInput.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Reru
{
namespace
{

typedef float Floats8 __attribute__((vector_size(32)));
typedef std::int32_t Ints8 __attribute__((vector_size(32)));

/** The frames of one pass of the mid signal, the detector and the gains; their levels wait on
    the stack. */
constexpr std::int32_t pieceFrames = 256;

// Vectors are passed by reference: the default clone has no AVX registers to pass them in.
inline __attribute__((always_inline)) void load8(const float* p, Floats8& v)
{
    std::memcpy(&v, p, sizeof v);
}

inline __attribute__((always_inline)) void store8(float* p, const Floats8& v)
{
    std::memcpy(p, &v, sizeof v);
}

/** levels[i] = |(left[i] + right[i]) · 0.5|. */
PLUME_AVX2_CLONES void midMagnitudes(const float* left, const float* right, float* levels, std::int32_t n)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 l, r;
        load8(left + i, l);
        load8(right + i, r);
        const Floats8 mid = (l + r) * 0.5f;
        Ints8 bits;
        std::memcpy(&bits, &mid, sizeof bits);
        bits &= 0x7fffffff;
        std::memcpy(levels + i, &bits, sizeof bits);
    }
    for (; i < n; ++i)
        levels[i] = std::fabs((left[i] + right[i]) * 0.5f);
}

/** An envelope at or above this stays at or above 2^-103 through eight steps of a fall of at most
    one half (each step keeps at least half of it): there the envelope counts whatever the limit
    (up to 2^-103), and a magnitude exceeds it exactly when their difference is above 0, with
    denormals flushed or not, since the difference is then either 0 or a normal number. */
constexpr float steadyEnvelope = 0x1p-96f;

/** The detector's levels of the mid magnitudes (their sign bits clear) in place: exactly
    Dezad::LinPeakDetector::stepAll's. Where the envelope is steady, eight frames run with the
    envelope's tests answered once for the eight: only the rise depends on the frame (a magnitude
    above the envelope is rare and mostly foretold, and a branch keeps the choice off the
    envelope's chain); elsewhere the detector's own steps run. */
PLUME_AVX2_CLONES void followLevels(Dezad::LinPeakDetector<float>& detector, float* levels, std::int32_t n)
{
    const float rise = detector.attack, fall = detector.release, k = detector.smoother.k, kc = 1.0f - k;
    const bool steady =
        detector.positiveLimit <= 0x1p-103f && rise >= 0.0f && rise <= 1e30f && fall >= 0.0f && fall <= 0.5f;
    std::int32_t i = 0;
    if (steady)
    {
        float e = detector.envelope, s = detector.smoother.state;
        for (; i + 8 <= n; i += 8)
        {
            if (!(e >= steadyEnvelope))
            {
                detector.envelope = e;
                detector.smoother.state = s;
                detector.stepAll(levels + i, 8);
                e = detector.envelope;
                s = detector.smoother.state;
                continue;
            }
#pragma GCC unroll 8
            for (std::int32_t j = 0; j < 8; ++j)
            {
                const float x = levels[i + j];
                const float fallen = fall * e;
                const float smoothed = kc * e;
                if (x > e)
                    e = (e + rise) - fallen;
                else
                    e = e - fallen;
                s = k * s + smoothed;
                levels[i + j] = s;
            }
        }
        detector.envelope = e;
        detector.smoother.state = s;
    }
    if (i < n) detector.stepAll(levels + i, n - i);
}

/** Scales both channels by threshold / level where the level exceeds the threshold, mixed by w;
    Whole when w is 1, whose product changes nothing. */
template <bool Whole>
inline __attribute__((always_inline)) void gains(const float* inL, const float* inR, float* outL, float* outR,
                                                 const float* levels, std::int32_t n, float t, float w)
{
    std::int32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Floats8 level, l, r;
        load8(levels + i, level);
        load8(inL + i, l);
        load8(inR + i, r);
        // Every lane divides; the quotients of levels not above the threshold (a 0 / 0 among
        // them) are dropped.
        const Floats8 limited = t / level;
        const Floats8 gain = level > t ? limited : (Floats8{} + 1.0f);
        if constexpr (Whole)
        {
            store8(outL + i, l + (l * gain - l));
            store8(outR + i, r + (r * gain - r));
        }
        else
        {
            store8(outL + i, l + (l * gain - l) * w);
            store8(outR + i, r + (r * gain - r) * w);
        }
    }
    for (; i < n; ++i)
    {
        const float l = inL[i];
        const float r = inR[i];
        // Only a level above the threshold divides, so a threshold that sank to 0 never gives 0 / 0.
        const float gain = levels[i] > t ? t / levels[i] : 1.0f;
        outL[i] = l + (l * gain - l) * w;
        outR[i] = r + (r * gain - r) * w;
    }
}

/** gains() for the mix. */
PLUME_AVX2_CLONES void applyGains(const float* inL, const float* inR, float* outL, float* outR,
                                  const float* levels, std::int32_t n, float t, float w)
{
    if (w == 1.0f)
        gains<true>(inL, inR, outL, outR, levels, n, t, w);
    else
        gains<false>(inL, inR, outL, outR, levels, n, t, w);
}
} // namespace

DezadLimiterEffect::Voice::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    detector.init(module->getSampleRate());
}

void DezadLimiterEffect::Voice::reloadParameters()
{
    const float rate = module->getSampleRate();
    if (rate > 0.0f && rate != detector.sampleRate) detector.init(rate);
    ReruVoice::reloadParameters();
}

void DezadLimiterEffect::Voice::setParameter(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        detector.attack = detector.coefficientOf(attackSeconds(value));
        break;
    case releaseParameter:
        detector.release = detector.coefficientOf(releaseSeconds(value));
        break;
    case thresholdParameter:
        threshold = std::exp((value - 1.0f) * 24.0f * 0.115129255f);
        break;
    default:
        break;
    }
}

bool DezadLimiterEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                       std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // Zeros give zeros whatever the gain: at rest only the detector could move, and it does not.
    const bool zeroInput = isZeroInput(inL, inR, frames);
    if (resting && zeroInput && held() == restingState)
    {
        writeZeroOutput(inputs, outputs, offset, frames);
        return true;
    }
    const Held before = held();
    // The detector's steps depend on each other; the mid signal before them and the gains after
    // them do not, and run eight frames at a time.
    float levels[pieceFrames];
    for (std::int32_t done = 0; done < frames; done += pieceFrames)
    {
        const std::int32_t n = std::min(pieceFrames, frames - done);
        midMagnitudes(inL + done, inR + done, levels, n);
        followLevels(detector, levels, n);
        applyGains(inL + done, inR + done, outL + done, outR + done, levels, n, threshold, w);
    }
    resting = zeroInput && held() == before;
    if (resting) restingState = before;
    return true;
}

std::string DezadLimiterEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Attack", "Release", "Threshold"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float DezadLimiterEffect::getParameterDefault(std::int32_t index)
{
    static const float defaults[] = {1.0f, 1.0f, 0.9375f};
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    return index < getNumParameters() ? defaults[index - numEffectParameters] : 0.0f;
}

std::string DezadLimiterEffect::getParameterDisplay(std::int32_t index, float value)
{
    switch (index)
    {
    case attackParameter:
        return Vuvazi::formatTime(attackSeconds(value));
    case releaseParameter:
        return Vuvazi::formatTime(releaseSeconds(value));
    case thresholdParameter:
        return fmt::format("{:.1f} dB", (value - 1.0f) * 24.0f);
    default:
        return ReruEffect::getParameterDisplay(index, value);
    }
}

Vuvazi::IVoiceManager* DezadLimiterEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& DezadLimiterEffect::getPluginInfo()
{
    // The registry lists the limiter under "@AMBLMT" (and makes it under "@AMBMT" too), but the
    // module's own key, which stored instruments and panel presets carry, is "@AMBMT": files
    // written by either name load, and what is written is the module's key.
    static const ReruPluginInfo info = []
    {
        ReruPluginInfo copy = nativeEffectTypeInfo("@AMBLMT");
        copy.key = "@AMBMT";
        return copy;
    }();
    return info;
}
} // namespace Reru
