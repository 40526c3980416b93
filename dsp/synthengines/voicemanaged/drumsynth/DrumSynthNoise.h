#pragma once

#include "dsp/foundation/FastRandom.h"
#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthBlocks.h"

#include <cstdint>
#include <cstring>

namespace Duzar::Ruzave
{
/** The grain noise model's block, filled by the engine. */
struct DrumSynth::GrainNoiseParams
{
    float level = 0.0f;
    float width = 0.0f;
    int32_t filterType = 0;
    float bandwidth = 0.0f;
    float midFrequency = 0.0f;
    float lowBandEdge = 0.0f;
    float midFrequency2 = 0.0f;
    float halfBand = 0.0f;
    float resonance = 0.0f;
    float filterEnvelopeSpeed = 0.0f;
    float filterEnvelopeDepth = 0.0f;
    float grainSmooth = 0.0f;
    float grainDecay = 0.0f;
    float grainRate = 0.0f;
    float grainRateVariation = 0.0f;
    float grainRateEnvelopeDepth = 0.0f;
    float grainRateEnvelopeDecay = 0.0f;
    int32_t grainMode = 0;
    int32_t grainCount = 1;
    float grainDecayStep = 0.0f;
    float density = 0.0f;
    float densityEnvelopeDepth = 0.0f;
    float densityDecay = 0.0f;
    float tune = 1.0f;
    float antiBoostGain = 1.0f;
    float spike = 1.0f;
    float spikeDecay = 0.0f;
    float spikeCompensation = 1.0f;
    float fadeInTime = 0.0f;
    float tweakLevel = 1.0f;
    float start = 0.0f;
};

/** Twelve band-limited noise tables morphed by a density envelope, gated by a train of grains
    (claps) and filtered by one of six arrangements; stereo. */
struct DrumSynth::GrainNoiseModel
{
    static constexpr int32_t bandCount = 12;

    enum GrainMode : int32_t
    {
        countMode = 0,
        envelopeRandomSeedMode = 1,
        envelopeMode = 2
    };

    /** The grain train that gates the noise. */
    struct GrainEnvelope
    {
        float level = 1.0f;
        float smoothed = 0.0f;
        float decayFactor = 0.0f;
        float smooth = 0.0f;
        float baseRate = 0.0f, currentRate = 0.0f;
        float rateEnvelope = 1.0f;
        float samplePeriod = 1.0f / 48000.0f;
        float phase = 0.0f;
        float rateVariation = 0.0f;
        float rateEnvelopeDecay = 0.0f;
        float decayProgress = 0.0f;
        bool countMode = true;
        float decayStep = 0.0f;
        int32_t count = 1, fired = 1;
        FastRandom random;
    };

    /** bandTables: twelve interleaved 16-bit stereo tables at 44.1 kHz, tableLength frames each; a
        missing one, or a length of 0, gives silence. */
    void start(const int16_t* const* bandTables, const GrainNoiseParams& block, int32_t tableLength,
               bool loopTables, float period)
    {
        params = block;
        bool haveTables = bandTables != nullptr && tableLength > 0;
        for (int i = 0; i < bandCount; ++i)
        {
            tables[i] = bandTables != nullptr ? bandTables[i] : nullptr;
            haveTables = haveTables && tables[i] != nullptr;
        }
        antiBoostGain = block.antiBoostGain;
        spikeEnvelope = block.spike;
        fadeInLevel = 0.0f;
        fadeInStep = block.fadeInTime > 0.0f ? period / (block.fadeInTime * 0.001f) : 1.0f;
        const bool single = block.densityEnvelopeDepth < 0.01f && block.density > 0.99f;
        const bool monoOut = block.width < 0.01f;
        variant = single ? (monoOut ? 3 : 2) : (monoOut ? 1 : 0);
        densityEnvelope = block.densityEnvelopeDepth;
        density = block.density;
        densityDecay = block.densityDecay;
        width = block.width;
        morphPosition = std::max(0.0f, std::min(1.0f, density + densityEnvelope));
        loop = loopTables;
        lengthInt = haveTables ? tableLength : 0;
        lengthFloat = float(loopTables ? lengthInt : std::max(0, lengthInt - 1));
        position = block.start * 0.001f / period;
        if (position < 0.0f) position = 0.0f;
        stopped = lengthFloat <= 0.0f || !(position < lengthFloat);
        if (!stopped && loop) position -= lengthFloat * std::floor(position / lengthFloat);
        rate = period * 44100.0f * block.tune;
        dither = 1.0e-8f;

        GrainEnvelope& g = grain;
        g.level = 1.0f;
        g.smoothed = 0.0f;
        g.fired = 1;
        g.phase = 0.0f;
        g.countMode = block.grainMode == countMode;
        g.count = std::max(1, block.grainCount);
        g.baseRate = block.grainRate;
        g.rateEnvelope = g.countMode ? 1.0f : 1.0f + block.grainRateEnvelopeDepth;
        g.currentRate = g.baseRate * g.rateEnvelope;
        g.samplePeriod = period;
        g.smooth = block.grainSmooth;
        g.rateVariation = block.grainRateVariation;
        g.rateEnvelopeDecay = block.grainRateEnvelopeDecay;
        g.decayFactor = std::exp(-0.3f * period * std::exp(8.0f - 8.0f * block.grainDecay));
        g.decayProgress = block.grainDecay;
        g.decayStep = block.grainDecayStep / float(g.count + 1) * 3.0f;
        if (block.grainMode == envelopeRandomSeedMode)
            // The shared generator is lock-free, unlike the C library's, so a note may start on the
            // audio thread.
            g.random.setSeed(std::min(9999, int32_t(randomUnipolar() * 10000.0f)));
        else
            g.random.setSeed(1234);

        outputGain = block.spikeCompensation * block.level * block.tweakLevel;
        advanceFilterEnvelope = block.filterType != 3;
        countdown = 0;
        setupFilters(1.0f / period);
        const DrumFilter &f0 = filters[0], &f1 = filters[1];
        sharedEnvelope = f1.envelopeCoefficient == f0.envelopeCoefficient && f1.envelope == f0.envelope &&
                         f1.firstStep == f0.firstStep;
    }

    /** n samples: emit(i, left, right) for each; finished as renderSample leaves it after the last.
        The filters run over each stretch of samples together (DrumFilterSeries), the grains,
        envelopes and coefficients worked out before them. */
    template <class Emit> void renderBlock(int32_t n, bool& finished, Emit&& emit)
    {
        constexpr int32_t chunk = DrumFilterSeries::maxFrames;
        alignas(16) float frames[2 * chunk];
        float gains[chunk];
        float g[3 * chunk], k[3 * chunk];
        const int32_t type = params.filterType;
        const int32_t count = type == 5 ? 1 : type == 4 ? 2 : 3;
        DrumFilter* const series[3] = {&filters[0], &filters[1], &filters[2]};
        for (int32_t start = 0; start < n; start += chunk)
        {
            const int32_t m = std::min(chunk, n - start);
            for (int32_t i = 0; i < m; ++i)
            {
                stepCoefficients(type);
                // All three, whether run or not: a fixed count the compiler unrolls.
                for (int32_t j = 0; j < 3; ++j)
                {
                    g[j * chunk + i] = filters[j].g;
                    k[j * chunk + i] = filters[j].k;
                }
                read(frames[2 * i], frames[2 * i + 1]);
                DrumSynthMath::decay(densityEnvelope, densityDecay);
                morphPosition = std::max(0.0f, std::min(1.0f, density + densityEnvelope));
                gains[i] = stepGrains();
                finished = grain.countMode && grain.fired >= grain.count && grain.level < 1.0e-6f;
                // The third filter takes the second's coefficients: its own envelope is not run.
                filters[0].stepEnvelopeOnly(advanceFilterEnvelope);
                if (count > 1 && sharedEnvelope)
                {
                    filters[1].envelope = filters[0].envelope;
                    filters[1].firstStep = filters[0].firstStep;
                }
                else if (count > 1)
                    filters[1].stepEnvelopeOnly(advanceFilterEnvelope);
            }
            // With two vectors of filters in the loop, the finishing work beside them would push
            // their state out of the registers: it follows in a pass of its own.
            DrumFilterSeries::run(series, count, frames, m, g, k,
                                  [&](int32_t i, float l, float r)
                                  {
                                      frames[2 * i] = l;
                                      frames[2 * i + 1] = r;
                                  });
            // Once the fade-in is complete and the spike's step leaves it where it is (its settled
            // value) their product is a constant.
            if (fadeInStep == 0.0f && fadeInLevel <= 1.0f &&
                spikeEnvelope + (1.0f - spikeEnvelope) * params.spikeDecay == spikeEnvelope)
            {
                const float h = fadeInLevel * outputGain * spikeEnvelope;
                for (int32_t i = 0; i < m; ++i)
                {
                    float l, r;
                    limit(frames[2 * i], frames[2 * i + 1], gains[i], l, r);
                    emit(start + i, l * h, r * h);
                }
            }
            else
                for (int32_t i = 0; i < m; ++i)
                {
                    float l, r;
                    finish(frames[2 * i], frames[2 * i + 1], gains[i], l, r);
                    emit(start + i, l, r);
                }
        }
    }

    /** Every eighth sample the filters' coefficients follow their sweeps; the series of filter
        type 3 and below runs its third filter on the second's. */
    [[gnu::always_inline]] void stepCoefficients(int32_t type)
    {
        if (countdown == 0)
        {
            filters[0].updateCoefficients();
            if (type <= 4) filters[1].updateCoefficients();
            if (type <= 3) filters[2].setCoefficients(filters[1].g, filters[1].k);
            countdown = 8;
        }
        --countdown;
    }

    /** finished is set once the last grain of a count train has died out. */
    void renderSample(float& outL, float& outR, bool& finished)
    {
        const int32_t type = params.filterType;
        stepCoefficients(type);

        float l, r;
        read(l, r);
        DrumSynthMath::decay(densityEnvelope, densityDecay);
        morphPosition = std::max(0.0f, std::min(1.0f, density + densityEnvelope));

        const float g = stepGrains();
        finished = grain.countMode && grain.fired >= grain.count && grain.level < 1.0e-6f;

        filters[0].process(l, r, advanceFilterEnvelope);
        if (type != 5) filters[1].process(l, r, advanceFilterEnvelope);
        // The third filter takes the second's coefficients: its own envelope is not run.
        if (type != 4 && type != 5) filters[2].process(l, r, false);
        finish(l, r, g, outL, outR);
    }

    const int16_t* tables[bandCount] = {};
    float position = 0.0f;
    float rate = 0.0f;
    float morphPosition = 0.0f;
    float density = 0.0f;
    float densityDecay = 0.0f;
    float width = 0.0f;
    float densityEnvelope = 0.0f;
    float lengthFloat = 0.0f;
    int32_t lengthInt = 0;
    bool loop = false;
    bool stopped = true;
    float dither = 1.0e-8f;
    int32_t variant = 0;
    GrainEnvelope grain;
    DrumFilter filters[3];
    float antiBoostGain = 1.0f;
    float spikeEnvelope = 1.0f;
    float fadeInLevel = 0.0f, fadeInStep = 1.0f;
    float outputGain = 0.0f;
    GrainNoiseParams params;
    bool advanceFilterEnvelope = true;
    /** The second filter's envelope starts and moves as the first's: the blocks step it once. */
    bool sharedEnvelope = false;
    int32_t countdown = 0;

private:
    /** The filtered sample l, r under grain level g: the anti-boost limit, fade-in and spike. */
    void finish(float l, float r, float g, float& outL, float& outR)
    {
        limit(l, r, g, l, r);
        fadeInLevel += fadeInStep;
        if (fadeInLevel > 1.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        const float h = fadeInLevel * outputGain * spikeEnvelope;
        outL = l * h;
        outR = r * h;
        spikeEnvelope += (1.0f - spikeEnvelope) * params.spikeDecay;
    }

    /** The filtered sample l, r under grain level g and the anti-boost limit. */
    void limit(float l, float r, float g, float& outL, float& outR)
    {
        const float d = g * antiBoostGain;
        l *= d;
        r *= d;
        const float p = std::max(std::abs(l), std::abs(r));
        if (p > 1.0f)
        {
            const float inverse = 1.0f / p;
            antiBoostGain *= inverse;
            l *= inverse;
            r *= inverse;
        }
        outL = l;
        outR = r;
    }

    void setupFilters(float sampleRate)
    {
        const GrainNoiseParams& b = params;
        const bool mono = b.width < 0.01f;
        const float lo = std::max(0.0f, std::min(1.0f, b.midFrequency - b.halfBand));
        const float hi = std::max(0.0f, std::min(1.0f, b.midFrequency + b.halfBand));
        const float speed = b.filterEnvelopeSpeed, depth = b.filterEnvelopeDepth, res = b.resonance;
        DrumFilter* f = filters;
        switch (b.filterType)
        {
        case 0: // "24LH R:L"
            f[0].setup(0, mono, sampleRate, hi, 0.0f, speed, depth, 1.0f);
            f[1].setup(5, mono, sampleRate, lo, res, speed, depth, 1.0f);
            f[2] = f[1];
            break;
        case 1: // "24LH R:H"
            f[0].setup(0, mono, sampleRate, hi, res, speed, depth, 1.0f);
            f[1].setup(5, mono, sampleRate, lo, 0.0f, speed, depth, 1.0f);
            f[2] = f[1];
            break;
        case 2: // "6L24H R:H"
            f[0].setup(3, mono, sampleRate, hi, res, speed, depth, 1.0f);
            f[1].setup(5, mono, sampleRate, lo, 0.0f, speed, depth, 1.0f);
            f[2] = f[1];
            break;
        case 3: // "CLAP MD"
            f[0].setup(2, mono, sampleRate, b.lowBandEdge, 0.0f, speed, depth, 1.0f);
            f[1].setup(4, mono, sampleRate, b.midFrequency2, res, 1.0f, 0.0f, 0.975f);
            f[2].setup(5, mono, sampleRate, b.midFrequency2, 0.0f, 1.0f, 0.0f, 1.0f);
            break;
        case 4: // "2BP Mix"
            f[0].setup(4, mono, sampleRate, b.midFrequency, res, speed, depth, b.bandwidth);
            f[1] = f[0];
            f[2] = f[0];
            break;
        default: // "BP Mix"
            params.filterType = 5;
            f[0].setup(4, mono, sampleRate, b.midFrequency, res, speed, depth, b.bandwidth);
            f[1] = f[0];
            f[2] = f[0];
            break;
        }
    }

    [[gnu::always_inline]] void read(float& l, float& r)
    {
        if (stopped)
        {
            dither = -dither;
            l = r = dither;
            return;
        }
        const int32_t i = int32_t(position);
        const float fraction = position - float(i);
        const int32_t next = i + 1 < lengthInt ? i + 1 : 0;
        const int32_t a = 2 * i, b = 2 * next;
        if (variant <= 1)
        {
            const float m = morphPosition * 11.0f;
            const int32_t k = std::min(11, int32_t(m));
            const int32_t k1 = std::min(k + 1, 11);
            const int32_t e = int32_t(fraction * 256.0f);
            const int32_t h = int32_t((m - float(k)) * 128.0f);
            // Both tables' frames at a and b, left and right, weighed in one multiply-add of 16-bit
            // pairs: (256 − e) × t[a] + e × t[b] for each table and channel, as 32-bit integers.
            auto pair = [](const int16_t* t)
            {
                int32_t v;
                std::memcpy(&v, t, sizeof v);
                return _mm_cvtsi32_si128(v);
            };
            const int16_t* t0 = tables[k];
            const int16_t* t1 = tables[k1];
            const __m128i x = _mm_unpacklo_epi64(_mm_unpacklo_epi16(pair(t0 + a), pair(t0 + b)),
                                                 _mm_unpacklo_epi16(pair(t1 + a), pair(t1 + b)));
            const __m128i weights = _mm_set1_epi32(int32_t((uint32_t(e) << 16) | uint32_t(256 - e)));
            const __m128i sums = _mm_madd_epi16(x, weights);
            // (128 − h) × the first table's sum + h × the second's, exact in double as in 32-bit
            // integers, rounded to float once.
            const __m128d blended =
                _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(sums), _mm_set1_pd(double(128 - h))),
                           _mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sums, _MM_SHUFFLE(3, 2, 3, 2))),
                                      _mm_set1_pd(double(h))));
            const __m128 both = _mm_mul_ps(_mm_cvtpd_ps(blended), _mm_set1_ps(1.0f / 1073741824.0f));
            const float left = _mm_cvtss_f32(both);
            if (variant == 0)
            {
                const float right = _mm_cvtss_f32(_mm_shuffle_ps(both, both, 1));
                l = width * (left - right) + (left + right);
                r = (left + right) - width * (left - right);
            }
            else
            {
                l = r = left;
            }
        }
        else
        {
            const int16_t* t = tables[11];
            const float left = (float(t[a]) + (float(t[b]) - float(t[a])) * fraction) * (1.0f / 32768.0f);
            if (variant == 2)
            {
                const float right =
                    (float(t[a + 1]) + (float(t[b + 1]) - float(t[a + 1])) * fraction) * (1.0f / 32768.0f);
                l = width * (left - right) + (left + right);
                r = (left + right) - width * (left - right);
            }
            else
            {
                l = r = left;
            }
        }
        DrumSynthMath::advanceReadPosition(position, rate, lengthFloat, loop, stopped);
    }

    /** Returns the smoothed grain level before this sample's step. */
    float stepGrains()
    {
        GrainEnvelope& g = grain;
        const float before = g.smoothed;
        g.level *= g.decayFactor;
        g.smoothed += (g.level - g.smoothed) * g.smooth;
        if (g.level < 1.0e-6f)
        {
            g.level = 0.0f;
            g.decayFactor = 0.0f;
        }
        if (g.smoothed < 1.0e-6f) g.smoothed = 0.0f;
        g.phase += g.currentRate * g.samplePeriod;
        if (g.phase > 1.0f)
        {
            if (g.countMode)
            {
                if (g.fired < g.count)
                {
                    const bool last = g.fired + 1 == g.count;
                    g.decayProgress = std::min(1.0f, g.decayProgress + (last ? 2.0f : 1.0f) * g.decayStep);
                    if (last) advanceFilterEnvelope = true;
                    g.currentRate = g.baseRate + g.random.nextBipolar() * g.rateVariation * g.baseRate;
                    g.decayFactor =
                        std::exp(std::exp(8.0f - 8.0f * g.decayProgress) * -0.3f * g.samplePeriod);
                    g.level = 1.0f;
                    g.phase = 0.0f;
                    ++g.fired;
                }
                else
                {
                    g.currentRate = 0.0f;
                    g.phase = 0.0f;
                }
            }
            else
            {
                g.level = 1.0f;
                g.phase = 0.0f;
                g.currentRate =
                    (g.random.nextBipolar() * g.rateVariation * g.baseRate + g.baseRate) * g.rateEnvelope;
            }
        }
        g.rateEnvelope += (1.0f - g.rateEnvelope) * g.rateEnvelopeDecay;
        return before;
    }
};

/** The sample layer's block, filled by the engine. */
struct DrumSynth::SampleLayerParams
{
    float level = 0.0f;
    float levelTweak = 1.0f;
    float fadeIn = 0.0f;
    float spike = 1.0f;
    float spikeDecay = 0.0f;
    float tune = 1.0f;
    float width = 0.0f;
    float spikeCompensation = 1.0f;
    float filterFrequency = 0.0f;
    float filterResonance = 0.0f;
    int32_t clip = 0;
    float clipLowPassFrequency = 0.0f;
    int32_t clipLowPassMode = 0;
    float clipLowPassResonance = 0.0f;
    float filterFrequencyRaw = 0.0f;
    float clipBias = 0.0f;
};

/** One stereo sample with a width control, then either two resonant high-pass filters or a soft
    clipper and a fixed biquad chain. */
struct DrumSynth::SampleLayerModel
{
    /** Direct-form-II section. */
    struct Biquad
    {
        float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
        float w1 = 0.0f, w2 = 0.0f;

        float process(float x)
        {
            const float w = x - a1 * w1 - a2 * w2;
            const float y = b0 * w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
            return y;
        }
    };

    enum BiquadType : int32_t
    {
        peaking = 0,
        lowPass = 1,
        highPass = 2,
        firstOrderHighPass = 3
    };

    /** The coefficients of a section of type at frequency (Hz), with gain A (peaking only) and Q. */
    static Biquad designBiquad(int32_t type, float frequency, float gain, float q, float period)
    {
        Biquad s;
        const double w = 6.283185307179586 * double(frequency) * double(period);
        const double cw = std::cos(w);
        const double alpha = std::sin(w) / (2.0 * double(q));
        double b0 = 1, b1 = 0, b2 = 0, a0 = 1, a1 = 0, a2 = 0;
        switch (type)
        {
        case peaking:
            b0 = 1.0 + alpha * gain;
            b1 = -2.0 * cw;
            b2 = 1.0 - alpha * gain;
            a0 = 1.0 + alpha / gain;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha / gain;
            break;
        case lowPass:
            b0 = b2 = (1.0 - cw) * 0.5;
            b1 = 1.0 - cw;
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        case highPass:
            b0 = b2 = (1.0 + cw) * 0.5;
            b1 = -(1.0 + cw);
            a0 = 1.0 + alpha;
            a1 = -2.0 * cw;
            a2 = 1.0 - alpha;
            break;
        default:
        {
            const double d = -std::sin(0.7853981633974483 - w * 0.5) / std::sin(0.7853981633974483 + w * 0.5);
            b0 = (1.0 - d) * 0.5;
            b1 = -(1.0 - d) * 0.5;
            a1 = d;
            break;
        }
        }
        s.b0 = float(b0 / a0);
        s.b1 = float(b1 / a0);
        s.b2 = float(b2 / a0);
        s.a1 = float(a1 / a0);
        s.a2 = float(a2 / a0);
        return s;
    }

    /** sample is interleaved 16-bit stereo at 44.1 kHz, frames long; without one the layer is silent. */
    void start(const int16_t* sample, int32_t frames, bool loopSample, const SampleLayerParams& block,
               float period)
    {
        samplePeriod = period;
        params = block;
        const float rate = 1.0f / period;
        const bool mono = block.width < 0.01f;
        filters[0].setup(5, mono, rate, block.filterFrequency, block.filterResonance, 1.0f, 0.0f, 1.0f);
        filters[0].updateCoefficients();
        // The pair shares one vector, whose feedback path is what each sample waits for.
        filters[0].shortFeedback = true;
        filters[1] = filters[0];
        limitActed = false;
        spikeEnvelope = block.spike;
        fadeInLevel = 0.0f;
        fadeInStep = block.fadeIn > 0.0f ? period / (block.fadeIn * 0.001f) : 1.0f;
        outputGain = block.level * block.levelTweak * block.spikeCompensation;
        data = frames > 0 ? sample : nullptr;
        position = 0.0f;
        readRate = period * 44100.0f * block.tune;
        tune = block.tune;
        width = block.width;
        lengthInt = data != nullptr ? frames : 0;
        lengthFloat = float(loopSample ? lengthInt : std::max(0, lengthInt - 1));
        stopped = !(lengthFloat > 0.0f);
        loop = loopSample;
        dither = 1.0e-8f;
        filterOn = block.filterFrequency > 0.0f;
        // The curve tends to 0 as the bias does; with no bias the chain gives 0.
        inverseBias = block.clipBias != 0.0f ? 1.0f / block.clipBias : 0.0f;
        if (block.clip == 2)
        {
            const float f1 = block.clipLowPassFrequency * 10000.0f + 5000.0f;
            const float f2 = 10000.0f * block.filterFrequencyRaw;
            lowPassLeft = designBiquad(lowPass, f1, 1.0f, 10.0f * block.clipLowPassResonance + 0.5f, period);
            highPassLeft = designBiquad(highPass, f2, 1.0f, 10.0f * block.filterResonance + 0.5f, period);
            lowPassRight = lowPassLeft;
            highPassRight = highPassLeft;
            thirdStage = block.clipLowPassMode != 2;
            if (thirdStage) thirdLeft = thirdRight = designBiquad(firstOrderHighPass, f2, 1.0f, 1.0f, period);
        }
    }

    /** gain is the engine's level for this sample; fadeDone tells that the fade-in is complete. */
    void renderSample(float& outL, float& outR, bool& fadeDone, float gain)
    {
        float l, r;
        const float a = readAndFade(l, r) * gain;
        fadeDone = fadeInLevel == 1.0f;
        if (params.clip == 2)
            clipChain(l, r, a);
        else
        {
            l *= a;
            r *= a;
            if (filterOn)
            {
                // The cutoff is fixed for the note: the filters' envelopes need not run.
                filters[0].process(l, r, false);
                filters[1].process(l, r, false);
            }
        }
        finish(l, r, outL, outR);
    }

    /** n samples: emit(i, left, right) for each. level(fadeDone) gives the engine's level for each
        sample, told whether the fade-in is complete there. With the high-pass filters on they run
        over each stretch of samples together (DrumFilterSeries). */
    template <class Level, class Emit> void renderBlock(int32_t n, Level&& level, Emit&& emit)
    {
        if (params.clip == 2 || !filterOn)
        {
            for (int32_t i = 0; i < n; ++i)
            {
                float l, r;
                const float fade = readAndFade(l, r);
                const float a = fade * level(fade == 1.0f);
                if (params.clip == 2)
                    clipChain(l, r, a);
                else
                {
                    l *= a;
                    r *= a;
                }
                float outL, outR;
                finish(l, r, outL, outR);
                emit(i, outL, outR);
            }
            return;
        }
        constexpr int32_t chunk = DrumFilterSeries::maxFrames;
        alignas(16) float frames[2 * chunk];
        DrumFilter* const series[2] = {&filters[0], &filters[1]};
        const bool mono = filters[0].mono != 0;
        for (int32_t start = 0; start < n; start += chunk)
        {
            const int32_t m = std::min(chunk, n - start);
            // A mono filter takes the left channel alone and copies its result to the right.
            readBlock(m, level, frames, mono);
            // Once the spike's step leaves it where it is (its settled value) it stays there, and
            // the output gain is a constant.
            const bool settled = spikeEnvelope + (1.0f - spikeEnvelope) * params.spikeDecay == spikeEnvelope;
            const float settledGain = outputGain * spikeEnvelope;
            alignas(16) float filtered[2 * chunk];
            DrumFilterSeries::runInto(series, 2, frames, m, nullptr, nullptr, filtered, limitActed);
            if (settled)
                for (int32_t i = 0; i < m; ++i)
                    emit(start + i, filtered[2 * i] * settledGain, filtered[2 * i + 1] * settledGain);
            else
                for (int32_t i = 0; i < m; ++i)
                {
                    float outL, outR;
                    finish(filtered[2 * i], filtered[2 * i + 1], outL, outR);
                    emit(start + i, outL, outR);
                }
        }
    }

    float samplePeriod = 1.0f / 48000.0f;
    SampleLayerParams params;
    const int16_t* data = nullptr;
    float position = 0.0f;
    float readRate = 0.0f;
    float tune = 1.0f;
    float width = 0.0f;
    float lengthFloat = 0.0f;
    int32_t lengthInt = 0;
    bool stopped = true;
    bool loop = false;
    float dither = 1.0e-8f;
    DrumFilter filters[2];
    /** An input to the filters' feedback limit went beyond it in the last stretch of the blocks. */
    bool limitActed = false;
    float fadeInLevel = 0.0f;
    float spikeEnvelope = 1.0f;
    float fadeInStep = 1.0f;
    bool filterOn = false;
    float outputGain = 0.0f;
    Biquad lowPassLeft, lowPassRight, highPassLeft, highPassRight;
    Biquad thirdLeft, thirdRight;
    bool thirdStage = false;
    float inverseBias = 0.0f;

private:
    /** m (≤ DrumFilterSeries::maxFrames) frames of the read and faded sample, each scaled by its
        fade-in level times level(fadeDone), interleaved into frames; copyLeft puts the left result
        in both channels. As readAndFade sample by sample, but four frames are read at a time,
        two to a vector: the positions, fade-in and levels are stepped first, in order. */
    template <class Level> void readBlock(int32_t m, Level& level, float* frames, bool copyLeft)
    {
        alignas(16) float positions[DrumFilterSeries::maxFrames];
        alignas(16) float gains[DrumFilterSeries::maxFrames];
        // The samples [0, live) read the sample; once it has stopped the rest give the dither.
        int32_t live = 0;
        auto steps = [&]<bool Fading>()
        {
            for (int32_t i = 0; i < m; ++i)
            {
                const bool reading = !stopped;
                if (reading)
                {
                    positions[i] = position;
                    advance();
                    live = i + 1;
                }
                else
                    dither = -dither;
                if constexpr (Fading)
                {
                    fadeInLevel += fadeInStep;
                    if (fadeInLevel > 1.0f)
                    {
                        fadeInLevel = 1.0f;
                        fadeInStep = 0.0f;
                    }
                }
                // Without a step the level stays where it is.
                const float fade = fadeInLevel;
                const float a = fade * level(fade == 1.0f);
                gains[i] = a;
                if (!reading) frames[2 * i] = frames[2 * i + 1] = dither * a;
            }
        };
        if (fadeInStep != 0.0f)
            steps.template operator()<true>();
        else
            steps.template operator()<false>();
        const bool wide = width >= 0.01f;
        const __m128 widths = _mm_set1_ps(width), half = _mm_set1_ps(0.5f),
                     scale = _mm_set1_ps(1.0f / 32768.0f);
        const __m128i lastStart = _mm_set1_epi32(lengthInt - 1);
        // Left and right of frame i, then of frame i + 1, from the frames' pairs (first, second)
        // weighed by fraction (f_i, f_i, f_i+1, f_i+1).
        auto interpolate = [&](__m128 first, __m128 second, __m128 fraction)
        {
            const __m128 here = _mm_shuffle_ps(first, second, _MM_SHUFFLE(1, 0, 1, 0));
            const __m128 there = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 2, 3, 2));
            __m128 v = _mm_mul_ps(_mm_add_ps(here, _mm_mul_ps(_mm_sub_ps(there, here), fraction)), scale);
            if (wide)
            {
                // Each lane takes its partner: l − r and l + r on the left, r − l and r + l on the
                // right, so that the right lane forms (l + r) − width (l − r) exactly.
                const __m128 partner = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
                const __m128 sum = _mm_add_ps(v, partner), difference = _mm_sub_ps(v, partner);
                v = _mm_mul_ps(_mm_add_ps(_mm_mul_ps(widths, difference), sum), half);
            }
            if (copyLeft) v = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 0, 0));
            return v;
        };
        // Both channels of a frame and of the next one, as 16-bit values.
        auto framePair = [&](int32_t at)
        { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(data + 2 * at)); };
        int32_t i = 0;
        // Four frames at a time: their positions' whole and fractional parts in one vector, their
        // samples widened and converted two frames' pairs to a vector.
        for (; i + 3 < live; i += 4)
        {
            const __m128 at = _mm_load_ps(positions + i);
            const __m128i whole = _mm_cvttps_epi32(at);
            const __m128 fractions = _mm_sub_ps(at, _mm_cvtepi32_ps(whole));
            // A frame whose next one wraps to the start reads alone.
            if (_mm_movemask_epi8(_mm_cmplt_epi32(whole, lastStart)) != 0xFFFF)
            {
                for (int32_t j = i; j < i + 4; ++j)
                    scaledFrame(positions[j], gains[j], frames + 2 * j, copyLeft);
                continue;
            }
            alignas(16) int32_t index[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(index), whole);
            const __m128i low = _mm_unpacklo_epi64(framePair(index[0]), framePair(index[1]));
            const __m128i high = _mm_unpacklo_epi64(framePair(index[2]), framePair(index[3]));
            auto widen = [](__m128i v, bool upper)
            {
                const __m128i doubled = upper ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
                return _mm_cvtepi32_ps(_mm_srai_epi32(doubled, 16));
            };
            const __m128 gain = _mm_load_ps(gains + i);
            const __m128 v0 =
                interpolate(widen(low, false), widen(low, true), _mm_unpacklo_ps(fractions, fractions));
            const __m128 v1 =
                interpolate(widen(high, false), widen(high, true), _mm_unpackhi_ps(fractions, fractions));
            _mm_storeu_ps(frames + 2 * i, _mm_mul_ps(v0, _mm_unpacklo_ps(gain, gain)));
            _mm_storeu_ps(frames + 2 * i + 4, _mm_mul_ps(v1, _mm_unpackhi_ps(gain, gain)));
        }
        for (; i < live; ++i)
            scaledFrame(positions[i], gains[i], frames + 2 * i, copyLeft);
    }

    /** The frame at position scaled by a into out, as the block loop forms it. */
    void scaledFrame(float at, float a, float* out, bool copyLeft) const
    {
        float l, r;
        readAt(at, l, r);
        out[0] = l * a;
        out[1] = copyLeft ? l * a : r * a;
    }

    /** Reads the next frame and steps the fade-in; returns the fade-in level. */
    float readAndFade(float& l, float& r)
    {
        read(l, r);
        fadeInLevel += fadeInStep;
        if (fadeInLevel > 1.0f)
        {
            fadeInLevel = 1.0f;
            fadeInStep = 0.0f;
        }
        return fadeInLevel;
    }

    void clipChain(float& l, float& r, float a)
    {
        l = clipCurve(l) * a;
        r = clipCurve(r) * a;
        l = highPassLeft.process(lowPassLeft.process(l));
        r = highPassRight.process(lowPassRight.process(r));
        if (thirdStage)
        {
            l = thirdLeft.process(l);
            r = thirdRight.process(r);
        }
    }

    /** The output gain and spike. */
    void finish(float l, float r, float& outL, float& outR)
    {
        const float h = outputGain * spikeEnvelope;
        outL = l * h;
        outR = r * h;
        spikeEnvelope += (1.0f - spikeEnvelope) * params.spikeDecay;
    }

    float clipCurve(float x) const
    {
        const float b = params.clipBias;
        if (inverseBias == 0.0f) return 0.0f;
        const float c = 2.5f * x - b;
        const float q = c * inverseBias;
        return c * DrumSynthMath::fastInverseSqrt(1.0f + q * q) + b;
    }

    void read(float& l, float& r)
    {
        if (stopped)
        {
            dither = -dither;
            l = r = dither;
            return;
        }
        readAt(position, l, r);
        advance();
    }

    /** The interpolated frame at at, which lies in the sample, after the width control. */
    void readAt(float at, float& l, float& r) const
    {
        const int32_t i = int32_t(at);
        const float fraction = at - float(i);
        const int32_t next = i + 1 < lengthInt ? i + 1 : 0;
        // Both channels of both frames in one vector: left and right of frame i, then of next.
        int32_t here, there;
        std::memcpy(&here, data + 2 * i, sizeof here);
        std::memcpy(&there, data + 2 * next, sizeof there);
        const __m128i pairs = _mm_unpacklo_epi32(_mm_cvtsi32_si128(here), _mm_cvtsi32_si128(there));
        const __m128 v = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(pairs, pairs), 16));
        const __m128 read =
            _mm_mul_ps(_mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(_mm_movehl_ps(v, v), v), _mm_set1_ps(fraction))),
                       _mm_set1_ps(1.0f / 32768.0f));
        const float left = _mm_cvtss_f32(read), right = _mm_cvtss_f32(_mm_shuffle_ps(read, read, 1));
        if (width >= 0.01f)
        {
            l = (width * (left - right) + (left + right)) * 0.5f;
            r = ((left + right) - width * (left - right)) * 0.5f;
        }
        else
        {
            l = left;
            r = right;
        }
    }

    /** Steps the position; past the end it wraps or the sample stops. */
    void advance()
    {
        DrumSynthMath::advanceReadPosition(position, readRate, lengthFloat, loop, stopped);
    }
};
} // namespace Duzar::Ruzave
