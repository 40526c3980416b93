/*
 * Plays short windowed pieces of one sample and adds them to the left and right buffers. start has
 * to run before render: it checks the sample and spawns the first grain. From then on countdown
 * holds the samples until the next spawn, and renderAll cuts its buffer there so that a new grain
 * begins on the exact sample. In oscillator mode no countdown runs; a single grain draws itself
 * anew at the end of its window. Voice parameters are read at spawn, so a sounding grain keeps its
 * step and gains.
 */
#include "dsp/synthengines/template/GranularGrainPlayer.h"

#include "dsp/foundation/Random.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/synthengines/template/GranularSynth.h"
#include "dsp/synthengines/template/TempoDivisions.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave::Granular
{
namespace
{
using Voice = GranularSynth::Voice;

const Voice& voiceOf(const ModulationTargetHandler* v)
{
    // The cast is unchecked: the handler given to start has to be a GranularSynth::Voice and stay
    // alive while grains render.
    return *static_cast<const Voice*>(v);
}

/** Whole samples of a product, held where the conversion to int32 stays defined. */
int32_t wholeSamples(double v)
{
    // NaN fails this test and gives 0. The upper bound leaves room below the int32 limit for the
    // 16 and 64 samples callers add.
    if (!(v > 0.0)) return 0;
    return v < 2.0e9 ? int32_t(v) : int32_t(2.0e9);
}
} // namespace

void GrainPlayer::start(const ModulationTargetHandler* v, const Sample* s, bool steadyState)
{
    // Interpolation reads two frames: a shorter sample has nothing a grain could read.
    sample = s != nullptr && s->frames >= 2 && s->channels >= 1 && s->getFloats() != nullptr ? s : nullptr;
    voice = v;
    rateFactor = 1.0f;
    grainCount = 0;
    countdown = -1;
    if (sample == nullptr) return;
    grainCount = 1;
    countdown = spawn(grains[0]);
    if (!steadyState || countdown <= 0) return;
    // Starts with the overlap a running voice would have: length 4000 and countdown 1000 give 4
    // further grains, at window phases 204.8, 409.6, 614.4 and 819.2. Slots up to 16 are written,
    // so grains needs at least 17.
    int32_t m = grains[0].length / countdown;
    if (m <= 0) return;
    m = std::min(m, 16);
    for (int32_t j = 1; j <= m; ++j)
    {
        countdown = spawn(grains[j]);
        grains[j].windowPhase = 1024.0f * float(j) / float(m + 1);
    }
    grainCount = m + 1;
}

float GrainPlayer::grainStep() const
{
    const Voice& v = voiceOf(voice);
    const GranularSynth& e = *v.owner;
    auto x = [&](int32_t i) { return v.modulated(i, e.valueOf(i)); };
    const float tuneValue = e.valueOf(GranularSynth::pGrainTune) + v.offset(GranularSynth::pGrainTune);
    const float tune = tuneValue < 0.0f ? -1.0f : 2.0f * (std::min(1.0f, tuneValue) - 0.5f);
    const float semitones = float(v.key - sample->rootKey + e.sampleTranspose - e.sampleBaseNote) +
                            sample->fineTune + e.sampleFine +
                            (x(GranularSynth::pGrainTranspose) - 0.5f) * 48.0f + tune;
    // A key 12 above the root with the other terms at 0 gives 2; a 44100 Hz sample in a 48000 Hz
    // engine then steps 1.8375 frames.
    float ratio = std::exp2(semitones / 12.0f) * sample->rate / e.getSampleRate();
    if (randomUnipolar() < x(GranularSynth::pReverseProbability)) ratio = -ratio;
    ratio *= v.glideRatio;
    // A NaN step would never leave the sample's bounds check.
    return std::isnan(ratio) ? 1.0f : std::clamp(ratio, -64.0f, 64.0f);
}

// Fills g and returns the samples until the next spawn, or -1 for an oscillator grain, which needs
// no countdown.
int32_t GrainPlayer::spawn(Grain& g)
{
    const Voice& v = voiceOf(voice);
    const GranularSynth& e = *v.owner;
    auto x = [&](int32_t i) { return v.modulated(i, e.valueOf(i)); };
    g.windowPhase = 0.0f;
    g.oscillator = e.valueOf(GranularSynth::pSamplePlaybackMode) > 0.5f;
    // The last position whose following frame still exists for interpolation.
    const float n = float(sample->frames - 2);
    const float start = x(GranularSynth::pPositionStart);
    const float end = x(GranularSynth::pPositionEnd);

    const float kSlope = 2.0f * x(GranularSynth::pGrainSpreadSlope);
    const float r = randomUnipolar();
    // The upper half mirrors the lower, so the slope bends the spread evenly about 0.5: r = 0.25
    // gives half the curve at 0.5, and r = 0.75 gives 1 minus that.
    const float t =
        r < 0.5f ? curveShape(2.0f * r, kSlope) * 0.5f : 1.0f - curveShape(2.0f * (1.0f - r), kSlope) * 0.5f;
    const float s = e.valueOf(GranularSynth::pGrainSpreadSkew) + v.offset(GranularSynth::pGrainSpreadSkew);
    const float kSkew = s < 0.0f ? 2.0f : 2.0f * (1.0f - std::min(1.0f, s));
    const float u = 2.0f * curveShape(t, kSkew) - 1.0f;

    const float centre = start + (end - start) * v.position.current;
    // With start 0.25, end 0.75 and position 0.5 the centre is 0.5; a spread of 0.25 at u = -1
    // gives 0.25, which is frame 250 when n is 1000.
    const float p = std::clamp(centre + x(GranularSynth::pGrainSpread) * u, 0.0f, 1.0f);
    g.readPosition = g.startPosition = std::trunc(n * p);
    g.step = grainStep();

    const float q = 0.5f + x(GranularSynth::pGrainStereoSpread) * randomBipolar() * 0.5f;
    const float level = x(GranularSynth::pGrainLevel) * e.normalizeGain.load(std::memory_order_relaxed);
    // The middle, q = 0.5, gives 0.75 on both sides; q = 1 gives 1 on the right and 0 on the left.
    g.gainRight = q * (2.0f - q) * level;
    g.gainLeft = (1.0f - q * q) * level;

    const float rate = e.getSampleRate();
    if (g.oscillator)
    {
        const float a = std::fabs(g.step);
        // Window and sample advance at the same pace, so one cycle crosses 1024 frames and the
        // step sets the pitch: a step of 2 takes 512 samples.
        g.windowIncrement = a;
        g.length = wholeSamples(std::floor(1024.0 / double(a))) + 16;
        // A cycle may run in either direction, so its start keeps 1040 frames from both ends.
        if (g.readPosition < 1040.0f) g.readPosition = 1040.0f;
        if (g.readPosition > n - 1040.0f) g.readPosition = n - 1040.0f;
        // A sample shorter than two cycles has no room for the margins: the grain stays inside.
        g.readPosition = std::clamp(g.readPosition, 0.0f, n);
        return -1;
    }
    // At least 1, as the window increment divides by it.
    g.length = std::max(
        1, wholeSamples(std::floor(double(GranularSynth::grainLengthMs(x(GranularSynth::pGrainLength))) *
                                   0.001 * double(rate))));
    g.windowIncrement = 1024.0f / float(g.length);
    const float interval = x(GranularSynth::pGrainInterval);
    if (e.valueOf(GranularSynth::pGrainIntervalSync) > 0.5f)
    {
        const vqStreamInfo* info = e.getStreamInfo();
        const double samplesPerBeat = info != nullptr ? info->samplesPerBeat : 0.0;
        return wholeSamples(std::floor(
            samplesPerBeat / double(tempoDivisionFactors[GranularSynth::divisionIndex(interval)])));
    }
    return wholeSamples(std::floor(double(GranularSynth::grainIntervalMs(interval)) * 0.001 * double(rate)));
}

template <bool Stereo>
bool GrainPlayer::renderGrain(Grain& g, float* left, float* right, int32_t piece, const float* window)
{
    const float* data = sample->getFloats();
    const int32_t stride = sample->channels;
    const float n = float(sample->frames - 2);
    const int32_t count = g.oscillator ? piece : std::min(piece, g.length);
    float phase = g.windowPhase;
    float pos = g.readPosition;
    float advance = rateFactor * g.step;
    // For an ordinary grain rateFactor bends the pitch and leaves the duration alone; for an
    // oscillator the window is the cycle and has to follow.
    float windowStep = g.oscillator ? g.windowIncrement * rateFactor : g.windowIncrement;
    float gainLeft = g.gainLeft;
    float gainRight = g.gainRight;
    bool alive = true;
    for (int32_t i = 0; i < count; ++i)
    {
        // Checked before the read: a position outside 0 … n would read past the sample.
        if (!(pos >= 0.0f && pos <= n))
        {
            alive = false;
            break;
        }
        const int32_t wi = int32_t(phase);
        const float wf = phase - float(wi);
        // The mask wraps the table, so entry 1023 blends into entry 0.
        const float w0 = window[wi & 1023];
        const float w = w0 + (window[(wi + 1) & 1023] - w0) * wf;
        const int32_t ip = int32_t(pos);
        const float f = pos - float(ip);
        const float* frame = data + int64_t(ip) * stride;
        if constexpr (Stereo)
        {
            const float l = frame[0] + (frame[stride] - frame[0]) * f;
            const float r = frame[1] + (frame[stride + 1] - frame[1]) * f;
            left[i] += l * w * gainLeft;
            right[i] += r * w * gainRight;
        }
        else
        {
            const float a = (frame[0] + (frame[stride] - frame[0]) * f) * w;
            left[i] += gainLeft * a;
            right[i] += gainRight * a;
        }
        pos += advance;
        phase += windowStep;
        if (phase >= 1024.0f)
        {
            if (!g.oscillator)
            {
                alive = false;
                break;
            }
            // The next cycle: a new place, step and pan, entered by what is left of the window.
            const float leftover = phase - 1024.0f;
            spawn(g);
            // spawn reads the playback mode again; if it has left oscillator mode, this grain ends
            // here.
            if (!g.oscillator)
            {
                alive = false;
                break;
            }
            phase = leftover;
            // A phase of 1022 moved by 4 leaves 2, so the new cycle starts 2 frames in, along its
            // own direction, and the period stays exact.
            pos = g.readPosition + (g.step >= 0.0f ? leftover : -leftover);
            advance = rateFactor * g.step;
            windowStep = g.windowIncrement * rateFactor;
            gainLeft = g.gainLeft;
            gainRight = g.gainRight;
        }
        // Drops a grain that has run out at once; NaN passes here but is caught by the negated
        // test before the next read.
        if (pos > n || pos < 0.0f)
        {
            alive = false;
            break;
        }
    }
    g.windowPhase = phase;
    g.readPosition = pos;
    if (!g.oscillator)
    {
        g.length -= count;
        if (g.length <= 0) alive = false;
    }
    return alive;
}

template <bool Stereo> void GrainPlayer::renderAll(float* left, float* right, int32_t count)
{
    const Voice& v = voiceOf(voice);
    const float* window = v.owner->currentWindow();
    while (count > 0)
    {
        if (countdown == 0)
        {
            if (grainCount >= maxGrains)
                countdown = grains[0].length + 64;
            else
                countdown = spawn(grains[grainCount++]);
        }
        // A countdown of 0 or -1 sets no cut, so the piece takes the rest of the buffer and the
        // loop ends.
        const int32_t piece = countdown > 0 && countdown < count ? countdown : count;
        for (int64_t i = 0; i < grainCount;)
        {
            if (renderGrain<Stereo>(grains[i], left, right, piece, window))
                ++i;
            else
                // The last live grain takes the slot and renders in this pass.
                grains[i] = grains[--grainCount];
        }
        if (countdown > 0) countdown -= piece;
        left += piece;
        right += piece;
        count -= piece;
    }
}

void GrainPlayer::render(float* left, float* right, int32_t count)
{
    if (sample == nullptr) return;
    if (sample->channels >= 2)
        renderAll<true>(left, right, count);
    else
        renderAll<false>(left, right, count);
}

} // namespace Duzar::Ruzave::Granular
