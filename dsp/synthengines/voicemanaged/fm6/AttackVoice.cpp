/*
 * Plays the engine's attack sample for one voice: start takes the sample under the slot's users
 * count and sets up pitch, ramp and velocity filter, update refreshes sends and pitch, and render
 * reads, filters, scales and spreads the signal over four lanes. A zero effectiveIncrement marks a
 * layer that does not play, and the methods test it before doing work. Decay, release and fade
 * share one ramp, whose arrival at 0 stops the player.
 */
#include "dsp/synthengines/voicemanaged/fm6/AttackVoice.h"

#include "dsp/foundation/FourLanes.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6ParameterTypes.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::FM6
{
namespace
{
using Vuvazi::Dsp::FourLanes;

constexpr int32_t rowSampleLevel = 88;
constexpr int32_t rowFirstSampleMix = 89;
constexpr int32_t rowSampleKeyTrack = 219;
constexpr int32_t rowSampleLooped = 437;

/** Whole samples of ms at rate, 0 for what is not a positive number. */
int64_t samplesOf(float ms, float rate)
{
    const double n = double(ms) * double(rate) * 0.001;
    // The negated test also catches NaN; 0.05 ms at 44100 gives 2.205 and so 2 samples. The cap
    // below keeps the conversion within int64_t.
    if (!(n >= 1.0)) return 0;
    return n < 1e15 ? int64_t(n) : int64_t(1e15);
}

/** A ramp from level to 0 over n samples; at once for n = 0. */
void rampDown(AttackVoice& a, int64_t n)
{
    a.target = 0.0f;
    a.countdown = n;
    if (n == 0)
    {
        a.level = 0.0f;
        a.step = 0.0f;
    }
    else
        a.step = -a.level / float(n);
}

/** The 10 … 5000 ms squared law of "Sample Decay/Release". */
float decayMs(const vqParameterTypeSquared& t, float x)
{
    // For a range of 10 to 5000, x = 0.5 gives 10 + 4990 * 0.25 = 1257.5 ms.
    return t.getMin() + (t.getMax() - t.getMin()) * x * x;
}
} // namespace

void AttackVoice::start(FM6& e, const ModulationBuffers& m, int32_t key, int32_t velocity, float glide)
{
    // The note before may still hold a sample (a legato restart): its reference goes first.
    player.stop();
    player.holdsReference = true;
    player.loopLength = 0;
    level = target = step = 0.0f;
    countdown = 0;
    filterState = 0.0f;
    filterFactor = 0.0f;
    filterGain = 1.0f;
    const float* values = e.values.get();
    Sample* s = e.attack.acquire();
    if (s != nullptr)
    {
        const float sr = e.sampleRate();
        const float keyTrack = effectiveValue(values, m, rowSampleKeyTrack);
        const float transpose =
            float(e.types.semitonesType.normalisedToIndex(effectiveValue(values, m, Row::sampleTranspose)));
        const float fine = (effectiveValue(values, m, Row::sampleFineTune) * 2.0f - 1.0f) * 0.5f;
        // Key tracking scales the whole sum, so at 0 the transpose and the tuning drop out too.
        semitones = keyTrack * ((float(key) - float(s->rootKey)) + s->fineTune + transpose + fine);
        // pitch is read here but not set by start, so it must already hold the voice's factor.
        player.pitchFactor = glide * pitch;
        player.start(s, semitones, 1.0f / sr);
        if (!std::isfinite(player.effectiveIncrement)) player.stop();
        player.setLooping(values[rowSampleLooped] >= 0.5f);
        level = target = 1.0f;
        const float decay = effectiveValue(values, m, Row::sampleDecay);
        // An unlooped note begins its decay at once, except at the top setting, which plays to the
        // sample's end at full level. A looped one holds level 1 until release.
        if (player.loopLength == 0 && decay < 1.0f)
            rampDown(*this, samplesOf(decayMs(e.types.sampleDecayType, decay), sr));
        const float x = float(velocity) / 127.0f;
        // Velocity 127 gives factor 0 and gain 1, which leaves the signal unfiltered. Velocity 64
        // with an amount of 1 at 48000 Hz gives about 11.8 and a gain of about 0.078.
        filterFactor = (1.0f - x) * (1.0f - x) * effectiveValue(values, m, Row::sampleVelocity) * 0.001f * sr;
        filterGain = 1.0f / (filterFactor + 1.0f);
    }
    // acquire counts even when it returns null, so this runs on both paths, and only after the
    // player has been started on the sample.
    e.attack.releaseUse();
    update(e, m, pitch, glide);
}

void AttackVoice::update(const FM6& e, const ModulationBuffers& m, float pitchFactor, float glide)
{
    const float* values = e.values.get();
    const float l = effectiveValue(values, m, rowSampleLevel);
    for (int b = 0; b < 3; ++b)
        sendGains.v[b] = effectiveValue(values, m, rowFirstSampleMix + b) * l;
    sendGains.v[3] = l * l;
    // Stored before the early return, so the factor stays current while no sample plays.
    pitch = pitchFactor;
    if (player.sample == nullptr || player.effectiveIncrement == 0.0f) return;
    player.pitchFactor = glide * pitchFactor;
    player.setPitch(semitones, 1.0f / e.sampleRate());
    if (!std::isfinite(player.effectiveIncrement)) player.stop();
}

bool AttackVoice::render(Lanes* out, int64_t frames)
{
    if (player.effectiveIncrement == 0.0f) return false;
    // A level fallen to 0 ends the sample for good.
    if (level == 0.0f)
    {
        player.stop();
        return false;
    }
    SamplePlayer p = player;
    // (F·y + x)·g as one multiply-add on the filter's chain: g·F·y + g·x.
    const float feedback = filterFactor * filterGain, gain = filterGain;
    const FourLanes gains = FourLanes::load(sendGains.v);
    float y = filterState;
    bool ended = false;
    int64_t i = 0;
    for (; i < frames; ++i)
    {
        if (level == 0.0f) break;
        float x, unused;
        ended = !SampleReader(p, x, unused);
        // The tiny offset keeps the filter state from sinking into denormals during silence.
        y = feedback * y + gain * (x + 1e-24f);
        if (countdown >= 0)
        {
            level = target - float(countdown) * step;
            --countdown;
        }
        (gains * FourLanes::all(y * level)).store(out[i].v);
        // The sample just read is already written; stepping past it leaves only the rest of the
        // block to be zeroed.
        if (ended)
        {
            ++i;
            break;
        }
    }
    for (; i < frames; ++i)
        out[i] = Lanes{};
    filterState = y;
    // Must come before stop: written back afterwards, the copy would overwrite the stopped state
    // with the playing one.
    player = p;
    if (ended || level == 0.0f) player.stop();
    return true;
}

void AttackVoice::release(const FM6& e, const ModulationBuffers& m)
{
    // An unlooped sample has had its decay since the start, so note off leaves it alone.
    if (player.loopLength == 0 || player.effectiveIncrement == 0.0f) return;
    level = 1.0f;
    rampDown(*this,
             samplesOf(decayMs(e.types.sampleDecayType, effectiveValue(e.values.get(), m, Row::sampleDecay)),
                       e.sampleRate()));
}

void AttackVoice::fadeOut(int64_t length)
{
    player.setLooping(false);
    // The ramp starts from the current level, so a fade in the middle of a decay does not jump.
    rampDown(*this, length);
}
} // namespace Duzar::Ruzave::FM6
