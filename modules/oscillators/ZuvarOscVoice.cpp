/*
 * Renders one note. Allocation reads the quality settings, the base then pushes the parameters,
 * noteOn picks a renderer and snaps the smoothers, and render runs block by block. Parameter
 * changes mostly leave a target, a dirty flag or a filter setting behind, which startBlock and the
 * smoothers turn into sound. Within a sample the path runs from the two cores through decimation,
 * ring modulation and noise into filter 1, then filter 2, and is added to the outputs. Oscillator,
 * filter, noise and smoother state carries over from block to block.
 */
#include "modules/oscillators/ZuvarOscVoice.h"

#include "framework/midi/TuningScale.h"
#include "framework/modules/SharedRandom.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Reru::Osc
{
namespace
{
// The most frames renderFrames may be given, since its noise array has this size. The fade buffers
// in render share the limit.
constexpr std::int32_t chunk = 64;

float rateOf(const ZuvarOsc* owner)
{
    const float rate = owner != nullptr ? owner->getSampleRate() : 44100.0f;
    // NaN fails the first comparison, so NaN, zero, negative and infinite rates all become 44100.
    // feedbackCoefficient divides by the rate and depends on this.
    return rate > 0.0f && std::isfinite(rate) ? rate : 44100.0f;
}
} // namespace

void ZuvarOsc::Voice::Smoother::endBlock()
{
    if (done) return;
    const float distance = std::fabs(target - current);
    // The threshold is 0.2 % of the jump recorded by setTarget, and at least 1e-6: a move from 0
    // to 1 snaps once it is within 0.002.
    if (threshold > distance)
        snap();
    else
        current = (current + 1e-24f) - 1e-24f;
}

// The cast gives null for a synth of another type. The methods here allow for that with default
// values, and render then returns false.
ZuvarOsc::Voice::Voice(Vuvazi::InternalSynth* synth) : OscVoice(synth), owner(dynamic_cast<ZuvarOsc*>(synth))
{
    filter1Parameters.saturate = true;
    filter2Parameters.bassCompensation = 0.5;
    filter2Parameters.anmOutputs = true;
    const float rate = rateOf(owner);
    feedback = static_cast<float>(ZuvarOsc::feedbackCoefficient(rate, ZuvarOsc::voiceFeedbackX));
    filter1.reset(rate);
    filter2.reset(rate);
    // Gives renderBlock a valid target even before the first noteOn.
    renderer = &Voice::renderFrames<false, 1>;
}

ZuvarOsc::Voice::~Voice() = default;

float ZuvarOsc::Voice::smoothingCoefficient(float milliseconds, float sampleRate)
{
    // Times at or below 0 (a negative one would give a coefficient above 1) jump at once.
    if (!(milliseconds > 0.0f) || !(sampleRate > 0.0f)) return 0.0f;
    // Chosen so that exp(-2π), about 0.19 % of the distance, is left after as many steps as the
    // time has samples. That is just inside endBlock's 0.2 % threshold. 20 ms at 44100 Hz is 882
    // samples and gives about 0.9929.
    const double c = std::exp(-2.0 * std::numbers::pi / (0.001 * milliseconds * sampleRate));
    return std::isfinite(c) ? static_cast<float>(c) : 0.0f;
}

// Quality and sub-sampling are copied here, so a settings change reaches a voice at its next
// allocation and not in mid-note. The base call stays last because it pushes the parameters, which
// set smoother targets and pitch flags on the prepared state.
void ZuvarOsc::Voice::markAllocated()
{
    const ZuvarSettings* settings = owner != nullptr ? &owner->getZuvarSettings() : nullptr;
    highQuality = settings != nullptr && settings->hiq;
    const std::int64_t amount =
        settings != nullptr ? std::clamp<std::int64_t>(settings->oversampleAmount, 0, 2) : 0;
    oversampling = 1 << amount;
    // With a base of 0, a pitch ratio worked out before updateFrequency gives a target of 0 and
    // not one based on the previous note's pitch.
    baseFrequency = 0.0f;
    inverseBaseFrequency = 1.0f;
    stageA.reset();
    stageB.reset();
    lastModulator = 0.0f;
    OscVoice::markAllocated();
}

void ZuvarOsc::Voice::noteOn(std::int8_t newChannel, std::uint8_t newNote, std::uint8_t newVelocity)
{
    OscVoice::noteOn(newChannel, newNote, newVelocity);
    for (auto& core : cores)
        core.restart();
    static constexpr Renderer renderers[2][3] = {
        {&Voice::renderFrames<false, 1>, &Voice::renderFrames<false, 2>, &Voice::renderFrames<false, 4>},
        {&Voice::renderFrames<true, 1>, &Voice::renderFrames<true, 2>, &Voice::renderFrames<true, 4>},
    };
    // Maps 1, 2 and 4 sub-samples to columns 0, 1 and 2.
    renderer = renderers[highQuality ? 1 : 0][oversampling == 4 ? 2 : oversampling == 2 ? 1 : 0];
    const ZuvarSettings* settings = owner != nullptr ? &owner->getZuvarSettings() : nullptr;
    const float rate = rateOf(owner);
    const float levels =
        smoothingCoefficient(settings != nullptr ? settings->levelSmoothingTimeMs : 20.0f, rate);
    const float frequencies =
        smoothingCoefficient(settings != nullptr ? settings->frequencySmoothingTimeMs : 0.0f, rate);
    for (int i = 0; i < smootherCount; ++i)
    {
        smoothers[i].coefficient = i < levelsOf1 ? frequencies : levels;
        // The levels were pushed at allocation, so snapping starts the note at its own levels and
        // not in a glide from the previous note's.
        smoothers[i].snap();
    }
    // The frequency targets arrive now, after the snap, and are smoothed from the last note's.
    pitchChanged = false;
    updateFrequency(getKeyTrackValue(static_cast<float>(note)));
}

void ZuvarOsc::Voice::reloadParameters()
{
    const float rate = rateOf(owner);
    feedback = static_cast<float>(ZuvarOsc::feedbackCoefficient(rate, ZuvarOsc::voiceFeedbackX));
    filter1.reset(rate);
    filter2.reset(rate);
    OscVoice::reloadParameters();
}

void ZuvarOsc::Voice::updateFrequency(float keyTrackedNote)
{
    const Vuvazi::TuningScale& tuning = getTuningScale();
    const float frequency = tuning.noteToFrequency(keyTrackedNote + getGlideOffset() + getPitchOffset());
    const float inverseRate = module != nullptr ? module->getInverseSampleRate() : 1.0f / 44100.0f;
    float f = frequency * pitchRatio * inverseRate;
    // A phase step must be finite and not negative; 0 holds the phases still.
    if (!std::isfinite(f) || f < 0.0f) f = 0.0f;
    baseFrequency = f;
    inverseBaseFrequency = f != 0.0f ? 1.0f / f : 1.0f;
    // Both oscillators follow the same base and differ only by their ratio. A ratio still marked
    // dirty is corrected by startBlock before anything is rendered.
    smoothers[frequency1].setTarget(f * ratio[0]);
    smoothers[frequency2].setTarget(f * ratio[1]);
}

void ZuvarOsc::Voice::setParameter(std::int32_t index, float value)
{
    if (index < numOscParameters)
    {
        OscVoice::setParameter(index, value);
        return;
    }
    const float v = std::isfinite(value) ? value : 0.0f;
    switch (index)
    {
    case semitones1:
    case cents1:
    case fine1:
        // Only marked here, so that several changes to semitones, cents and fine cost one ratio
        // calculation at the next block.
        pitchDirty[0] = true;
        break;
    case semitones2:
    case cents2:
    case fine2:
        pitchDirty[1] = true;
        break;
    case sqrLevel1:
    case sawLevel1:
    case triLevel1:
    case sinLevel1:
        // The four level parameters and their four smoothers are in the same order, so the offset
        // carries over. In the second group, triLevel2 is index 25 and reaches smoother 6 + 25 -
        // 23 = 8.
        smoothers[levelsOf1 + index - sqrLevel1].setTarget(v);
        break;
    case sqrLevel2:
    case sawLevel2:
    case triLevel2:
    case sinLevel2:
        smoothers[levelsOf2 + index - sqrLevel2].setTarget(v);
        break;
    case negSaw1:
    case negSaw2:
        sawSign[index - negSaw1] = v > 0.5f ? 1.0f : -1.0f;
        break;
    case linearFm:
        linearFmOn = v > 0.5f;
        break;
    case cutoff1:
        // Changes only the stored settings; startBlock hands them to the filter, so a cutoff or
        // resonance moves at block boundaries.
        filter1Parameters.fc = ZuvarOsc::cutoffHz(v);
        break;
    case cutoff2:
        filter2Parameters.fc = ZuvarOsc::cutoffHz(v);
        break;
    case res1:
        // Maps 0 to 1 onto a Q of 1 to 10.
        filter1Parameters.Q = 1.0 + 9.0 * v;
        break;
    case res2:
        filter2Parameters.Q = 1.0 + 9.0 * v;
        break;
    case noiseColor:
        // The clamp keeps the cast in range. 0.25 still gives white, 0.5 pink and 0.75 red; a
        // result outside 0 to 2 makes drawNoise write silence.
        noiseColour = static_cast<int>(std::nearbyint(2.0f * std::clamp(v, -4.0f, 4.0f)));
        break;
    default:
        // The mixer levels, fmDepth and bandpassInvert need nothing here, because startBlock reads
        // them afresh for each block.
        break;
    }
}

void ZuvarOsc::Voice::drawNoise(int colour, float* out, std::int32_t count, float& redLevel, float* pinkPoles)
{
    // One load and one store of the shared state per call; each thread sees the recurrence.
    std::uint64_t s = Vuvazi::sharedRandomState.load(std::memory_order_relaxed);
    const auto next = [&s]
    {
        s = Vuvazi::nextRandomState(s);
        return Vuvazi::randomValueOf(s);
    };
    switch (colour)
    {
    case white:
        for (std::int32_t i = 0; i < count; ++i)
            out[i] = 0.999f * next();
        break;
    case pink:
        for (std::int32_t i = 0; i < count; ++i)
        {
            // Pink noise is the sum of three one-pole lowpasses with slow, medium and fast decay
            // and a little plain white, each fed by its own draw. The poles belong to the caller,
            // so the sound runs on across chunks.
            const float w1 = next(), w2 = next(), w3 = next(), w4 = next();
            pinkPoles[0] = 0.99765f * pinkPoles[0] + 0.0990460f * w1;
            pinkPoles[1] = 0.963f * pinkPoles[1] + 0.2965164f * w2;
            pinkPoles[2] = 0.57f * pinkPoles[2] + 1.0526913f * w3;
            out[i] = pinkPoles[0] + pinkPoles[1] + pinkPoles[2] + 0.1848f * w4;
        }
        break;
    case red:
        for (std::int32_t i = 0; i < count; ++i)
        {
            const float d = 0.1f * next();
            float y = redLevel + d;
            // A random walk that turns back at its limits: from 0.95 a step of 0.08 would reach
            // 1.03, so it goes to 0.87 instead.
            if (y > 1.0f || y < -1.0f) y = redLevel - d;
            redLevel = y;
            out[i] = y;
        }
        break;
    default:
        std::fill_n(out, count, 0.0f);
        // Returns ahead of the store, as no random numbers were used.
        return;
    }
    Vuvazi::sharedRandomState.store(s, std::memory_order_relaxed);
}

void ZuvarOsc::Voice::startBlock()
{
    computePan(gainLeft, gainRight);
    for (int k = 0; k < 2; ++k)
    {
        if (!pitchDirty[k]) continue;
        const std::int32_t first = k == 0 ? semitones1 : semitones2;
        // In semitones: 0.6 on the first parameter gives 12 and 0.75 on the second gives 0.5, so
        // 12.5 in all. With all three at 0.5 the shift is 0.
        const float s = (parameter(first) - 0.5f) * 120.0f + (parameter(first + 1) - 0.5f) * 2.0f +
                        (parameter(first + 2) - 0.5f) * 0.02f;
        float r = Vuvazi::TuningScale::getDefault().intervalToRatio(s);
        if (!std::isfinite(r)) r = 0.0f;
        ratio[k] = r;
        smoothers[frequency1 + k].setTarget(r * baseFrequency);
        pitchDirty[k] = false;
    }
    filter1.setParameters(filter1Parameters);
    filter2.setParameters(filter2Parameters);
    depth = std::numbers::pi_v<float> * parameter(fmDepth);
    // Copies the whole index range so that i - osc1Out finds each level. The cutoff and resonance
    // slots in between are filled too, but renderFrames doesn't read them.
    for (std::int32_t i = osc1Out; i <= preFilterNoise; ++i)
        mix[i - osc1Out] = parameter(i);
    // Flips only the band-pass sent straight to the output; the feed into filter 2 keeps its sign.
    if (parameter(bandpassInvert) > 0.5f) mix[bandpass1Out - osc1Out] = -mix[bandpass1Out - osc1Out];
}

template <bool hiq, int N> void ZuvarOsc::Voice::renderFrames(float* left, float* right, std::int32_t frames)
{
    using Vuvazi::Dsp::FourLanes;
    float noise[chunk];
    drawNoise(noiseColour, noise, frames, redLevel, pinkPoles);
    const auto level = [this](int i) { return mix[i - osc1Out]; };
    const float out1 = level(osc1Out), out2 = level(osc2Out), ringOut = level(ringModOut);
    const float lp1 = level(lowpass1Out), hp1 = level(hipass1Out), bp1 = level(bandpass1Out);
    const float lp2 = level(lowpass2Out), sine1 = level(preFilterSine1), sine2 = level(preFilterSine2);
    const float ringDirect = level(preFilterRingMod), preMixIn = level(filter2PreMixIn);
    const float bandIn = level(filter2BandPassIn), notchIn = level(filter2NotchIn);
    const float noiseLevel = level(preFilterNoise);
    // One of the two is 0. Through a the modulator offsets the phase just for the current step;
    // through b it is added to the running phase and accumulates.
    const float a = linearFmOn ? depth : 0.0f;
    const float b = linearFmOn ? 0.0f : depth;
    const float c = feedback;
    const float sign1 = sawSign[0], sign2 = sawSign[1];
    // The states in locals for the chunk: the output floats could otherwise alias them, and
    // every store to the buffers would make the loop reload them.
    ZuvarCore core1 = cores[0], core2 = cores[1];
    Smoother s[smootherCount];
    std::copy(std::begin(smoothers), std::end(smoothers), s);
    float m = lastModulator;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        alignas(16) float sub1[4];
        alignas(16) float sub2[4];
        for (int j = 0; j < N; ++j)
        {
            core1.setIncrements(s[frequency1].step());
            core2.setIncrements(s[frequency2].step());
            float l[8];
            for (int k = 0; k < 8; ++k)
                l[k] = s[levelsOf1 + k].step();
            // Oscillator 1 steps first, so it is modulated by oscillator 2's previous sub-sample.
            // lastModulator carries that value across chunks and blocks.
            sub1[j] = core1.step<hiq>(a * m, b * m, c, l[0], sign1 * l[1], 2.0f * l[2], l[3]);
            sub2[j] = core2.step<hiq>(0.0f, 0.0f, c, l[4], sign2 * l[5], 2.0f * l[6], l[7]);
            m = sub2[j];
        }
        float o1 = sub1[0];
        float o2 = sub2[0];
        if constexpr (N == 2)
        {
            alignas(16) float lanes[4];
            // Both oscillators go through one decimator side by side, in lanes 0 and 1.
            stageA
                .process(_mm_setr_ps(sub1[0], sub2[0], 0.0f, 0.0f), _mm_setr_ps(sub1[1], sub2[1], 0.0f, 0.0f))
                .store(lanes);
            o1 = lanes[0];
            o2 = lanes[1];
        }
        else if constexpr (N == 4)
        {
            // Four sub-samples become two and then one. stageA keeps state between calls, so the
            // earlier pair has to go first.
            const FourLanes first = stageA.process(_mm_setr_ps(sub1[0], sub2[0], 0.0f, 0.0f),
                                                   _mm_setr_ps(sub1[1], sub2[1], 0.0f, 0.0f));
            const FourLanes second = stageA.process(_mm_setr_ps(sub1[2], sub2[2], 0.0f, 0.0f),
                                                    _mm_setr_ps(sub1[3], sub2[3], 0.0f, 0.0f));
            alignas(16) float lanes[4];
            stageB.process(first, second).store(lanes);
            o1 = lanes[0];
            o2 = lanes[1];
        }
        const float ring = o1 * o2;
        const float pre = o2 * out2 + o1 * out1 + ring * ringOut + noise[i] * noiseLevel;
        const Dezad::FilterOutput& f1 = filter1.processSample(0.5 * static_cast<double>(pre));
        const double hp = f1[Dezad::FilterOutput::HPF2];
        const double bp = f1[Dezad::FilterOutput::BPF2];
        const double lp = f1[Dezad::FilterOutput::ANM_LPF2];
        // With the defaults of 1 and 0 this is just the low-pass; raising the high-pass level to
        // match turns it into a notch.
        const double notch = lp * lp1 + hp * hp1;
        const Dezad::FilterOutput& f2 =
            filter2.processSample(static_cast<double>(pre * preMixIn) + notch * notchIn + bp * bandIn);
        const double out =
            bp * bp1 + notch + f2[Dezad::FilterOutput::ANM_LPF2] * lp2 +
            static_cast<double>(core1.sineTap * sine1 + core2.sineTap * sine2 + ring * ringDirect);
        float sample = static_cast<float>(out);
        // Nothing that is not finite leaves the voice.
        if (!std::isfinite(sample)) sample = 0.0f;
        // Adds to the buffer and doesn't overwrite it, so the caller must supply cleared or
        // already mixed samples.
        left[i] += gainLeft * sample;
        right[i] += gainRight * sample;
    }
    cores[0] = core1;
    cores[1] = core2;
    std::copy(std::begin(s), std::end(s), smoothers);
    lastModulator = m;
}

void ZuvarOsc::Voice::renderBlock(float* left, float* right, std::int32_t frames)
{
    // 150 frames run as 64, 64 and 22.
    for (std::int32_t done = 0; done < frames; done += chunk)
        (this->*renderer)(left + done, right + done, std::min(chunk, frames - done));
}

bool ZuvarOsc::Voice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    if (owner == nullptr) return false;
    if (pitchChanged)
    {
        pitchChanged = false;
        updateFrequency(getKeyTrackValue(static_cast<float>(note)));
    }
    startBlock();
    // Without a fade the voice mixes straight into the outputs and needs no scratch buffers.
    if (fadeIn.remaining <= 0 && fadeStep == 0.0f)
        renderBlock(outputs[0] + offset, outputs[1] + offset, frames);
    else
    {
        // Fading in or out: a stack-sized piece at a time, scaled by the fade gains.
        float left[chunk];
        float right[chunk];
        for (std::int32_t done = 0; done < frames && !fadedOut;)
        {
            const std::int32_t n = std::min(frames - done, chunk);
            // renderBlock adds to what it is given, so the scratch buffers must be zeroed for
            // every piece.
            std::fill_n(left, n, 0.0f);
            std::fill_n(right, n, 0.0f);
            renderBlock(left, right, n);
            for (std::int32_t k = 0; k < n; ++k)
            {
                // The fade-in gain advances on every frame, the fade-out gain only while a
                // fade-out step is set.
                const float gain = nextFadeInGain() * (fadeStep != 0.0f ? nextFadeGain() : 1.0f);
                outputs[0][offset + done + k] += left[k] * gain;
                outputs[1][offset + done + k] += right[k] * gain;
            }
            done += n;
        }
    }
    // Runs after all the frames, so one block's steps share a single distance test.
    for (auto& smoother : smoothers)
        smoother.endBlock();
    // False tells the caller that the fade-out has ended and the voice is finished.
    return !fadedOut;
}

// These six match the renderers table in noteOn; a new quality or factor needs an entry in both.
template void ZuvarOsc::Voice::renderFrames<false, 1>(float*, float*, std::int32_t);
template void ZuvarOsc::Voice::renderFrames<false, 2>(float*, float*, std::int32_t);
template void ZuvarOsc::Voice::renderFrames<false, 4>(float*, float*, std::int32_t);
template void ZuvarOsc::Voice::renderFrames<true, 1>(float*, float*, std::int32_t);
template void ZuvarOsc::Voice::renderFrames<true, 2>(float*, float*, std::int32_t);
template void ZuvarOsc::Voice::renderFrames<true, 4>(float*, float*, std::int32_t);
} // namespace Reru::Osc
