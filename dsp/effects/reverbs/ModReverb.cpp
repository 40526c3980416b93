/*
 * Adds granular pitch shifting to the shared plate network: one shifter works on the network's
 * input and, in infinite mode, a second one works inside the tank. Each shifter records into its
 * own ring buffer and plays it back through a fixed number of grains, whose sum is mixed with the
 * unshifted signal and partly fed back into the ring. setParameter gives both shifters the same
 * grain settings, and a grain copies them when it spawns, so sounding grains finish with their old
 * ones. Preparation sizes the rings and settles the controls before seeding, because a spawn reads
 * both.
 */
#include "dsp/effects/reverbs/ModReverb.h"

#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/foundation/ParameterText.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "framework/dsp/Avx2Clones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared speedType("%.2f", "Hz", 0.01f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeString modeType("Once|Infinite", -1);
const vqParameterTypeOctavesMix octavesMixType;
const vqParameterTypeFloat grainLengthType("%.2f", "ms", 10.0f, 100.0f);
const vqParameterTypeInt grainPitchType("%+d", "semis", -24, 48);

const vqParameterDescriptor table[] = {
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 0, 0, 0.25f, 0},
    {"PreLowCut", "Pre-Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 1, 0, 0.5f, 0},
    {"PreHighCut", "Pre-High Cut", &sharedParameterTypes().highFrequency, nullptr, 2, 0, 0.5f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Decay", "Decay", &percentType, nullptr, 4, 0, 0.75f, 0},
    {"DampingLowCut", "Damping (Low)", &sharedParameterTypes().lowFrequency, nullptr, 5, 0, 0.5f, 0},
    {"DampingHighCut", "Damping (High)", &sharedParameterTypes().highFrequency, nullptr, 6, 0, 0.5f, 0},
    {"OctaveMix", "Base/Granular Mix", &octavesMixType, nullptr, 7, 0, 0.25f, 0},
    {"OctaveMode", "Granular Mode", &modeType, nullptr, 8, 0, 0.0f, 0},
    {"OctaveFeedback", "Granular Feedback", &biPercentType, nullptr, 9, 0, 0.5f, 0},
    {"ModulationSpeed", "Modulation Speed", &speedType, nullptr, 10, 0, 0.0f, 0},
    {"ModulationAmount", "Modulation Amount", &percentType, nullptr, 11, 0, 0.0f, 0},
    {"StereoWidth", "Stereo Width", &percentType, nullptr, 12, 0, 0.5f, 0},
    {"Mix", "Dry/Wet Mix", &percentType, nullptr, 13, 0, 0.15f, 0},
    {"GrainLength", "Grain Length", &grainLengthType, nullptr, 14, 0, 0.1111f, 0},
    {"GrainPitch", "Grain Pitch", &grainPitchType, nullptr, 15, 0, 0.75f, 0},
    {"GrainShape", "Grain Shape", &percentType, nullptr, 16, 0, 0.28f, 0},
    {"GrainSkew", "Grain Skew", &biPercentType, nullptr, 17, 0, 0.5f, 0},
};

// Entry s + 24 holds the ratio for s semitones: entry 0 is 0.25, entry 24 is 1, entry 36 is 2 and
// entry 48 is 4.
const std::array<float, 49> pitchRatios = []
{
    std::array<float, 49> r{};
    for (int32_t s = -24; s <= 24; ++s)
        r[size_t(s + 24)] = float(std::exp2(double(s) / 12.0));
    return r;
}();
} // namespace

// ---- display type -----------------------------------------------------------------------------

vqParameterTypeOctavesMix::vqParameterTypeOctavesMix() : vqParameterTypeFloat("%.2f", nullptr, 0.0f, 100.0f)
{
}

void vqParameterTypeOctavesMix::valueToText(char* text, size_t size, float x) const
{
    // The first number is derived from the second, so the two add up to 100 despite the
    // truncation. x = 0.25 prints 075/025.
    const int a = int(100.0f * x);
    ParameterText::format(text, size, "%03d/%03d", 100 - a, a);
}

// ---- grains -----------------------------------------------------------------------------------

void ModReverb::GrainShifter::prepare(float sampleRate)
{
    // The ring holds 0.75 s, which is 36000 samples at 48000 Hz. Resizing keeps old samples, so a
    // caller that wants silence calls clear as well, and write is brought back inside if the ring
    // shrank.
    const size_t m = size_t(std::max(int32_t(0.75f * sampleRate), 2));
    if (buffer.size() != m) buffer.resize(m, 0.0f);
    if (write >= m) write = 0;
}

void ModReverb::GrainShifter::clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
}

void ModReverb::GrainShifter::setGrainLength(float milliseconds, float sampleRate)
{
    // At least one sample, so that the division below stays finite. 20 ms at 48000 Hz gives 960
    // samples and an increment of 1/960, and startSpread is 10 ms or 480 samples.
    grainLength = uint64_t(std::max(int64_t(milliseconds * sampleRate * 0.001f), int64_t(1)));
    phaseIncrement = 1.0f / float(grainLength);
    startSpread = uint64_t(sampleRate * 10.0f * 0.001f);
}

void ModReverb::GrainShifter::seed()
{
    // Until the count is full, step skips the grains and yields silence while still recording. The
    // ring must be sized before seeding, since spawn wraps positions by its length.
    grainCount = 0;
    for (int32_t k = 0; k < grainsPerShifter; ++k)
        spawn(k);
    grainCount = grainsPerShifter;
}

std::vector<ModReverb::Grain> ModReverb::GrainShifter::getGrains() const
{
    std::vector<Grain> list(static_cast<size_t>(grainCount));
    for (int32_t k = 0; k < grainCount; ++k)
    {
        Grain& grain = list[size_t(k)];
        grain.readPosition = readPositions[k];
        grain.phase = phases[k];
        grain.countdown = uint64_t(countdowns[k]);
        grain.phaseIncrement = phaseIncrements[k];
        grain.ratio = ratios[k];
        grain.skew = skews[k];
        grain.level = levels[k];
    }
    return list;
}

void ModReverb::GrainShifter::spawn(int32_t k)
{
    const int32_t m = int32_t(buffer.size());
    const float r1 = randomUnipolar();
    // This is about how far the read place travels during the grain's life, and it decides where
    // the grain may start relative to the write place.
    const int32_t t0 = int32_t(float(grainLength) * ratio + 1.0f);
    const float r2 = randomUnipolar();
    // The limit covers a product that rounds up to m.
    const int32_t start = std::min(int32_t(r2 * float(m)), m - 1);
    int32_t p = 0;
    if (ratio >= 1.0f)
    {
        // A fast grain catches up with the write place, so it starts far enough behind. With ratio
        // 2 and 960 samples, t0 is 1921 and the grain starts 961 + start behind; leaving its wait
        // aside, it ends 1 + start behind.
        p = int32_t(write) + int32_t(grainLength) - t0 - start;
        while (p < 0)
            p += m;
    }
    else
    {
        // A slow grain is caught up by the write place, so it starts ahead of it, among the oldest
        // samples. With ratio 0.5 and 960 samples, t0 is 481 and the grain starts 479 + start
        // ahead, while writing gains 480 on it.
        p = int32_t(write) + int32_t(grainLength) - t0 + start;
        while (p >= m)
            p -= m;
    }
    readPositions[k] = float(p);
    phases[k] = 0.0f;
    // A random wait of up to startSpread samples keeps the grains from starting together and their
    // windows from rising in step.
    countdowns[k] = int32_t(uint64_t(r1 * float(startSpread)));
    phaseIncrements[k] = phaseIncrement;
    ratios[k] = ratio;
    skews[k] = skew;
    levels[k] = level;
}

float ModReverb::GrainShifter::process(float x, float feedback)
{
    return step(x, feedback);
}

void ModReverb::GrainShifter::run(float* samples, int32_t n, float share, float feedback)
{
    // The shares of shifted and plain signal add up to 1. step is given the plain sample, so share
    // does not change what is recorded.
    const float rest = 1.0f - share;
    for (int32_t i = 0; i < n; ++i)
        samples[i] = share * step(samples[i], feedback) + rest * samples[i];
}

inline __attribute__((always_inline)) float ModReverb::GrainShifter::step(float x, float feedback)
{
    const int32_t m = int32_t(buffer.size());
    float sum = 0.0f;
    // The output is gathered from the ring before x is written to it, so a grain at the write
    // place reads the old sample there.
    if (grainCount == grainsPerShifter)
    {
        // Four grains side by side. A waiting grain counts down and moves on; a playing one
        // takes its window gain at its phase, moves its phase on and reads its place p
        // linearly between trunc(p), kept inside the buffer, and the place after it. Every
        // grain's read position then moves on by its ratio, wrapping at the end.
        const float* const data = buffer.data();
        const __m128 end = _mm_set1_ps(float(m)), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f),
                     four = _mm_set1_ps(4.0f);
        const __m128i last = _mm_set1_epi32(m - 1), size = _mm_set1_epi32(m), zero = _mm_setzero_si128();
        alignas(16) float values[grainsPerShifter];
        int32_t ended = 0;
        for (int32_t h = 0; h < grainsPerShifter; h += 4)
        {
            const __m128i count = _mm_load_si128(reinterpret_cast<const __m128i*>(countdowns + h));
            const __m128i waiting = _mm_cmpgt_epi32(count, zero);
            // The comparison mask is -1 in waiting lanes and 0 elsewhere, so adding it counts down
            // just the waiting grains.
            _mm_store_si128(reinterpret_cast<__m128i*>(countdowns + h), _mm_add_epi32(count, waiting));
            const __m128 waits = _mm_castsi128_ps(waiting);
            const __m128 t = _mm_load_ps(phases + h), sk = _mm_load_ps(skews + h);
            // u bends the phase to move the window's peak, which lies where u = 0.5. Skew 0.5
            // gives u = t and a peak in the middle, skew 0 a peak near t = 0.29 and skew 1 a peak
            // near t = 0.71.
            const __m128 u = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(one, sk), t), _mm_sub_ps(two, t)),
                                        _mm_mul_ps(_mm_mul_ps(sk, t), t));
            // e is 0 at both ends of the grain and 1 at the peak, so grains start and stop without
            // a click.
            const __m128 e = _mm_mul_ps(_mm_mul_ps(four, u), _mm_sub_ps(one, u));
            // A level above 1 would push the squared window past full gain; the minimum flattens
            // its top instead.
            const __m128 gain = _mm_min_ps(_mm_mul_ps(_mm_mul_ps(_mm_load_ps(levels + h), e), e), one);
            const __m128 moved = _mm_add_ps(t, _mm_load_ps(phaseIncrements + h));
            const __m128 phase = _mm_or_ps(_mm_and_ps(waits, t), _mm_andnot_ps(waits, moved));
            _mm_store_ps(phases + h, phase);
            // The groups share the same four bits, so ended tells that some grain has finished but
            // not which one. The loop further down therefore tests the phases again.
            ended |= _mm_movemask_ps(_mm_cmpge_ps(phase, one));
            const __m128 p = _mm_load_ps(readPositions + h);
            const __m128 next = _mm_add_ps(p, _mm_load_ps(ratios + h));
            _mm_store_ps(readPositions + h, _mm_sub_ps(next, _mm_and_ps(_mm_cmpge_ps(next, end), end)));
            const __m128i whole = _mm_cvttps_epi32(p);
            const __m128i over = _mm_cmpgt_epi32(whole, last);
            // SSE2 has no minimum for 32-bit integers, so the smaller of whole and last is picked
            // with masks.
            const __m128i i = _mm_or_si128(_mm_and_si128(over, last), _mm_andnot_si128(over, whole));
            const __m128i after = _mm_add_epi32(i, _mm_set1_epi32(1));
            // The mask turns the place after the last one into 0, which closes the ring for the
            // interpolation.
            const __m128i j = _mm_and_si128(after, _mm_cmplt_epi32(after, size));
            alignas(16) int32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
            __m128 a, b;
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(i, last)) == 0)
            {
                // No grain reads the last place, so each pair lies side by side.
                const auto pair = [data](int32_t k)
                { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(data + k))); };
                // low holds a0 b0 a1 b1 and high holds a2 b2 a3 b3; the two shuffles sort them
                // into the four first and the four second samples.
                const __m128 low = _mm_movelh_ps(pair(at[0]), pair(at[1]));
                const __m128 high = _mm_movelh_ps(pair(at[2]), pair(at[3]));
                a = _mm_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0));
                b = _mm_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1));
            }
            else
            {
                // Loading two floats at the last place would read past the buffer, so here the
                // second sample is fetched through its wrapped index.
                alignas(16) int32_t beside[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(beside), j);
                a = _mm_setr_ps(data[at[0]], data[at[1]], data[at[2]], data[at[3]]);
                b = _mm_setr_ps(data[beside[0]], data[beside[1]], data[beside[2]], data[beside[3]]);
            }
            const __m128 fraction = _mm_sub_ps(p, _mm_cvtepi32_ps(i));
            const __m128 v = _mm_mul_ps(gain, _mm_add_ps(a, _mm_mul_ps(_mm_sub_ps(b, a), fraction)));
            // Waiting lanes are set to zero, as they took part in the calculation up to here.
            _mm_store_ps(values + h, _mm_andnot_ps(waits, v));
        }
        // A grain that ended spawns again; the spawns draw from the random generator in grain
        // order, and the sum adds the grains in that order too.
        if (ended != 0)
            for (int32_t k = 0; k < grainsPerShifter; ++k)
                if (phases[k] >= 1.0f) spawn(k);
        for (const float v : values)
            sum += v;
    }
    const float s = 0.25f * sum;
    // The feedback takes a quarter of the grain sum, while the caller gets half of it.
    buffer[size_t(write)] = x + feedback * s;
    if (++write >= uint64_t(m)) write = 0;
    return 2.0f * s;
}

// ---- effect -----------------------------------------------------------------------------------

float ModReverb::pitchRatio(int32_t semitones)
{
    // Clamping keeps the index between 0 and 48; a request for 30 semitones gets the ratio for 24,
    // which is 4.
    return pitchRatios[size_t(std::clamp(semitones, -24, 24) + 24)];
}

const vqParameterDescriptor* ModReverb::descriptors()
{
    return table;
}

ModReverb::ModReverb(vqDSP_Parent* parentSide, vqStreamInfo* info) : PlateReverbEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
}

ModReverb::~ModReverb() = default;

bool ModReverb::prepare(vqStreamInfo* info)
{
    // The rate comes from preparePlate, so that call has to be first. Seeding is last, because
    // each spawn copies the ratio, level, skew and length in force at that moment.
    const float rate = preparePlate(info);
    inputShifter.prepare(rate);
    tankShifter.prepare(rate);
    inputShifter.clear();
    tankShifter.clear();
    settlePlate(parameterCount);
    inputShifter.seed();
    tankShifter.seed();
    return true;
}

void ModReverb::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = values[index];
    // A control that the plate takes is finished here; the switch below sees the remaining ones.
    if (setPlateControl<ModReverb>(index, x)) return;
    switch (index)
    {
    case grainLength:
    {
        const float rate = rateOrDefault(sampleRate);
        // The same 10 to 100 ms span as grainLengthType, so the sound matches the display: x =
        // 0.1111 gives about 20 ms.
        const float ms = 10.0f + 90.0f * x;
        inputShifter.setGrainLength(ms, rate);
        tankShifter.setGrainLength(ms, rate);
        break;
    }
    case grainPitch:
    {
        // Both shifters are set in either mode, so the tank's one is up to date when infinite mode
        // is switched on.
        const float r = pitchRatio(grainPitchType.normalisedToIndex(x));
        inputShifter.setRatio(r);
        tankShifter.setRatio(r);
        break;
    }
    case grainShape:
        inputShifter.setLevel(x);
        tankShifter.setLevel(x);
        break;
    case grainSkew:
        inputShifter.setSkew(x);
        tankShifter.setSkew(x);
        break;
    default:
        break;
    }
}

namespace
{
/** The network over a block, a granular shifter on its input and, when infinite, one on the
    tank's right half: built a second time for AVX2, where the plate's passes take eight frames
    at once. In "Infinite" mode the two shifters take a sample each in turn. */
PLUME_AVX2_CLONES void renderGranularPlate(PlateNetwork& network, ModReverb::GrainShifter& inputShifter,
                                           ModReverb::GrainShifter& tankShifter, bool infinite, float g,
                                           float fb, const float* inL, const float* inR, float* outL,
                                           float* outR, int32_t n, bool ramping,
                                           const PlateNetwork::BlockSettings& block)
{
    // Both branches compute the same mix of g parts shifted and 1 - g parts plain; a block goes to
    // run in one call instead of one call per sample.
    auto inputShift = [&inputShifter, g, fb](float* u, int32_t count)
    {
        if (count == 1)
            u[0] = g * inputShifter.process(u[0], fb) + (1.0f - g) * u[0];
        else
            inputShifter.run(u, count, g, fb);
    };
    auto tankShift = [&tankShifter, g, fb](float* x, int32_t count)
    {
        if (count == 1)
            x[0] = g * tankShifter.process(x[0], fb) + (1.0f - g) * x[0];
        else
            tankShifter.run(x, count, g, fb);
    };
    const PlateNetwork::Pass pass;
    // Outside infinite mode nothing steps the tank shifter, so its ring and grains stand still
    // until the mode is switched on again.
    if (infinite)
        network.render(inL, inR, outL, outR, n, ramping, block, inputShift, tankShift);
    else
        network.render(inL, inR, outL, outR, n, ramping, block, inputShift, pass);
}
} // namespace

int64_t ModReverb::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    // The three granular controls are read once per call and hold for the whole block. The stored
    // feedback of 0 to 1 becomes -0.5 to 0.5, so the default of 0.5 means none.
    const float g = values[octaveMix];
    const float fb = values[octaveFeedback] - 0.5f;
    const bool infinite = values[octaveMode] >= 0.5f;
    return processPlate(inputs, outputs, frames, flags, offset, values[decay], 1.0f - values[stereoWidth],
                        wetLevel,
                        [&](const float* inL, const float* inR, float* outL, float* outR, int32_t n,
                            bool ramping, const PlateNetwork::BlockSettings& block)
                        {
                            renderGranularPlate(network, inputShifter, tankShifter, infinite, g, fb, inL, inR,
                                                outL, outR, n, ramping, block);
                        });
}
} // namespace Duzar::Ruzave
