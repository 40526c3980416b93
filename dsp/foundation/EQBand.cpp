#include "dsp/foundation/EQBand.h"

#include "dsp/foundation/detail/EQRamp.h"
#include "dsp/foundation/detail/NyquistBound.h"

#include <algorithm>
#include <cmath>

#include <emmintrin.h>

namespace Duzar::Ruzave
{
namespace
{
constexpr float pi = 3.14159265358979f;

struct Coefficients
{
    float b0, b1, b2, h, l;
};

/** The band's coefficients for an enabled (non-unity unless noted) design, in the arithmetic of Real:
    double for the sound, float for the display. Sines and cosines are single precision either way. */
template <class Real> Coefficients design(std::int64_t type, float frequency, float bandwidth, float gainDb)
{
    const float w = pi * frequency;
    const float theta = pi * frequency * 0.5f;
    const Real sw = std::sin(w), cw = std::cos(w);
    const Real st = std::sin(theta), ct = std::cos(theta);
    const Real bw = bandwidth;
    Real b0 = 1, b1 = 0, b2 = 0, h = 0, l = 0;
    switch (type)
    {
    case EQBand::firstOrderLowPass:
    case EQBand::firstOrderHighPass:
    {
        const Real p = (ct - st) / (ct + st);
        h = p;
        b0 = type == EQBand::firstOrderLowPass ? (1 - p) / 2 : (1 + p) / 2;
        b1 = type == EQBand::firstOrderLowPass ? b0 : -b0;
        break;
    }
    case EQBand::lowPass:
    case EQBand::highPass:
    {
        const Real r = bw * sw;
        l = (r - 2) / (r + 2);
        h = cw * (1 - l);
        b0 = b2 = type == EQBand::lowPass ? (1 - h - l) / 4 : (1 + h - l) / 4;
        b1 = type == EQBand::lowPass ? 2 * b0 : -2 * b0;
        break;
    }
    case EQBand::peak:
    {
        // The allpass-based peak: boost and cut of the same size mirror each other.
        const Real v = std::pow(Real(10), Real(gainDb) / 20);
        const Real h0 = v - 1;
        const Real k = bw * st;
        l = h0 > 0 ? (k - 1) / (k + 1) : (k - v) / (k + v);
        h = cw * (1 - l);
        b0 = 1 + h0 * (1 + l) / 2;
        b1 = -h;
        b2 = -(l + h0 * (1 + l) / 2);
        break;
    }
    case EQBand::lowShelf:
    case EQBand::highShelf:
    {
        const Real a = std::pow(Real(10), Real(gainDb) / 40);
        const Real t = std::sqrt(a) * bw * sw; // 2 sqrt(A) alpha
        const Real sign = type == EQBand::lowShelf ? 1 : -1;
        const Real a0 = (a + 1) + sign * (a - 1) * cw + t;
        const Real a1 = -2 * sign * ((a - 1) + sign * (a + 1) * cw);
        const Real a2 = (a + 1) + sign * (a - 1) * cw - t;
        b0 = a * ((a + 1) - sign * (a - 1) * cw + t) / a0;
        b1 = 2 * sign * a * ((a - 1) - sign * (a + 1) * cw) / a0;
        b2 = a * ((a + 1) - sign * (a - 1) * cw - t) / a0;
        h = -a1 / a0;
        l = -a2 / a0;
        break;
    }
    default:
        break;
    }
    return {float(b0), float(b1), float(b2), float(h), float(l)};
}

// A bound that also turns a NaN into the lower end.
float bounded(float value, float low, float high)
{
    return !(value >= low) ? low : std::min(value, high);
}
} // namespace

EQBand::EQBand()
{
    const float unity[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::copy(unity, unity + 5, activeCoefficients);
    std::copy(unity, unity + 5, rampBase);
    std::copy(unity, unity + 5, postedCoefficients);
}

void EQBand::setSampleRate(float sr)
{
    *this = EQBand();
    sampleRate = EQRamp::effectiveRate(sr);
    schedule.rampRate = EQRamp::rate(sampleRate);
}

bool EQBand::setParameters(std::int64_t newType, bool enabled, float newFrequency, float newBandwidth,
                           float newGainDb)
{
    type = newType;
    // At the lowest rates the owners' corners (up to 20 kHz) land on Nyquist, where the sections
    // ring without bound and a ramp from one design to the next stood thousands of times over
    // the signal.
    frequency = bounded(newFrequency, 0.0001f, 2.0f * NyquistBound::highestResonantFraction);
    bandwidth = bounded(newBandwidth, 0.0004f, 5.0f);
    gainDb = EQRamp::boundedGainDb(newGainDb);

    const bool shaped = type >= firstOrderLowPass && type < none;
    const bool nonUnity = shaped && enabled && (type < peak || gainDb != 0.0f);
    Coefficients c =
        shaped ? design<double>(type, frequency, bandwidth, gainDb) : Coefficients{1, 0, 0, 0, 0};
    if (shaped && !nonUnity)
    {
        // The poles stay in place, the zeros cancel them: ready for the next ramp, silent now.
        c.b0 = 1.0f;
        c.b1 = -c.h;
        c.b2 = -c.l;
    }
    const float set[5] = {c.b0, c.b1, c.b2, c.h, c.l};
    std::copy(set, set + 5, postedCoefficients);
    if (!schedule.post(nonUnity))
    {
        std::fill(rampDelta, rampDelta + 5, 0.0f);
        std::copy(set, set + 5, activeCoefficients);
        std::copy(set, set + 5, rampBase);
    }
    return nonUnity;
}

template <int channels> void EQBand::process(float* const* buffers, std::int64_t frames)
{
    const auto filter = [this, buffers](std::int64_t i, double b0, double b1, double b2, double h, double l)
    {
        for (int c = 0; c < channels; ++c)
        {
            double* s = channelState[c];
            const double x = buffers[c][i];
            const double y = b0 * x + s[0];
            s[0] = b1 * x + h * y + s[1];
            s[1] = b2 * x + l * y;
            buffers[c][i] = static_cast<float>(y);
        }
    };

    if (schedule.ramping)
    {
        float position = schedule.rampPosition;
        for (std::int64_t i = 0; i < frames; ++i)
        {
            position = EQRamp::advance(position, schedule.rampGoal, schedule.rampRate);
            for (int k = 0; k < 5; ++k)
                activeCoefficients[k] = position * rampDelta[k] + rampBase[k];
            filter(i, activeCoefficients[0], activeCoefficients[1], activeCoefficients[2],
                   activeCoefficients[3], activeCoefficients[4]);
        }
        schedule.rampPosition = position;
        if (schedule.finishIfDone()) std::copy(rampBase, rampBase + 5, activeCoefficients);
    }
    else
    {
        if (schedule.activeNonUnity)
        {
            const double b0 = activeCoefficients[0], b1 = activeCoefficients[1], b2 = activeCoefficients[2];
            const double h = activeCoefficients[3], l = activeCoefficients[4];
            for (std::int64_t i = 0; i < frames; ++i)
                filter(i, b0, b1, b2, h, l);
        }
        startPendingRamp();
    }
    flushTinyStates();
}

void EQBand::startPendingRamp()
{
    if (!schedule.startPending()) return;
    for (int k = 0; k < 5; ++k)
    {
        rampBase[k] = postedCoefficients[k];
        rampDelta[k] = activeCoefficients[k] - postedCoefficients[k];
    }
}

void EQBand::flushTinyStates()
{
    for (auto& channel : channelState)
        for (double& word : channel)
            if (std::fabs(static_cast<double>(static_cast<float>(word))) < 1e-15) word = 0.0;
}

void EQBand::processStereo(float* left, float* right, std::int64_t frames)
{
    float* const buffers[2] = {left, right};
    process<2>(buffers, frames);
}

void EQBand::processFiveChannels(float* c0, float* c1, float* c2, float* c3, float* c4, std::int64_t frames)
{
    float* const buffers[5] = {c0, c1, c2, c3, c4};
    process<5>(buffers, frames);
}

bool EQBand::magnitudeResponse(const float* frequencies, float* magnitudesOut, std::int64_t lastIndex) const
{
    if (!schedule.postedNonUnity) return false;
    // Up to 96 kHz the curve shows the band as it would sound at twice the rate, without the warping
    // that the bilinear designs have near Nyquist.
    const float scale = sampleRate > 96000.0f ? 1.0f : 0.5f;
    const Coefficients c = design<float>(type, frequency * scale, bandwidth, gainDb);
    for (std::int64_t i = 0; i <= lastIndex; ++i)
    {
        const float w = pi * frequencies[i] * scale;
        const float cw = std::cos(w), sw = std::sin(w);
        const float c2w = cw * cw - sw * sw, s2w = 2.0f * sw * cw;
        const float nr = c.b0 + c.b1 * cw + c.b2 * c2w;
        const float ni = -(c.b1 * sw + c.b2 * s2w);
        const float dr = 1.0f - c.h * cw - c.l * c2w;
        const float di = c.h * sw + c.l * s2w;
        magnitudesOut[i] = std::sqrt((nr * nr + ni * ni) / (dr * dr + di * di));
    }
    return true;
}

template <int N>
void EQBand::processSteadyRun(EQBand* const* bands, float* left, float* right, std::int64_t frames,
                              float (*last)[2])
{
    // Lane 0 is the left channel, lane 1 the right: each lane does the scalar filter's products and
    // sums in the same order, and each band's output is rounded to float before the next band takes
    // it, so the samples are the ones the bands give one after the other.
    __m128d b0[N], b1[N], b2[N], h[N], l[N], s0[N], s1[N];
    for (int k = 0; k < N; ++k)
    {
        const EQBand& band = *bands[k];
        const float* c = band.activeCoefficients;
        b0[k] = _mm_set1_pd(c[0]);
        b1[k] = _mm_set1_pd(c[1]);
        b2[k] = _mm_set1_pd(c[2]);
        h[k] = _mm_set1_pd(c[3]);
        l[k] = _mm_set1_pd(c[4]);
        s0[k] = _mm_set_pd(band.channelState[1][0], band.channelState[0][0]);
        s1[k] = _mm_set_pd(band.channelState[1][1], band.channelState[0][1]);
    }
    const auto frame = [&](std::int64_t i, float (*record)[2])
    {
        __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + i), _mm_load_ss(right + i));
#pragma GCC unroll 4
        for (int k = 0; k < N; ++k)
        {
            const __m128d xd = _mm_cvtps_pd(x);
            const __m128d y = _mm_add_pd(_mm_mul_pd(b0[k], xd), s0[k]);
            s0[k] = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b1[k], xd), _mm_mul_pd(h[k], y)), s1[k]);
            s1[k] = _mm_add_pd(_mm_mul_pd(b2[k], xd), _mm_mul_pd(l[k], y));
            x = _mm_cvtpd_ps(y);
            if (record != nullptr)
            {
                record[k][0] = _mm_cvtss_f32(x);
                record[k][1] = _mm_cvtss_f32(_mm_shuffle_ps(x, x, 1));
            }
        }
        _mm_store_ss(left + i, x);
        _mm_store_ss(right + i, _mm_shuffle_ps(x, x, 1));
    };
    for (std::int64_t i = 0; i + 1 < frames; ++i)
        frame(i, nullptr);
    if (frames > 0) frame(frames - 1, last);
    for (int k = 0; k < N; ++k)
    {
        EQBand& band = *bands[k];
        band.channelState[0][0] = _mm_cvtsd_f64(s0[k]);
        band.channelState[1][0] = _mm_cvtsd_f64(_mm_unpackhi_pd(s0[k], s0[k]));
        band.channelState[0][1] = _mm_cvtsd_f64(s1[k]);
        band.channelState[1][1] = _mm_cvtsd_f64(_mm_unpackhi_pd(s1[k], s1[k]));
    }
}

void EQBand::processStereoChain(EQBand* const* bands, int count, float* left, float* right, std::int64_t frames,
                                float (*lastOutputs)[2])
{
    constexpr int widest = 4;
    int k = 0;
    while (k < count)
    {
        if (bands[k]->schedule.ramping || left == right)
        {
            // A gliding band steps its coefficients sample by sample: it runs on its own. (One buffer
            // for both channels takes the plain order too, where the right channel reads the left's
            // output.)
            bands[k]->processStereo(left, right, frames);
            if (frames > 0)
            {
                lastOutputs[k][0] = left[frames - 1];
                lastOutputs[k][1] = right[frames - 1];
            }
            ++k;
            continue;
        }
        // The longest run of steady bands from k with at most `widest` that filter; the unity ones
        // among them leave the signal as it is.
        EQBand* run[widest];
        int filtering = 0;
        int end = k;
        while (end < count && !bands[end]->schedule.ramping &&
               (filtering < widest || !bands[end]->schedule.activeNonUnity))
        {
            if (bands[end]->schedule.activeNonUnity) run[filtering++] = bands[end];
            ++end;
        }
        float runLast[widest][2] = {};
        float carried[2] = {};
        if (frames > 0)
        {
            carried[0] = left[frames - 1];
            carried[1] = right[frames - 1];
        }
        switch (filtering)
        {
        case 1: processSteadyRun<1>(run, left, right, frames, runLast); break;
        case 2: processSteadyRun<2>(run, left, right, frames, runLast); break;
        case 3: processSteadyRun<3>(run, left, right, frames, runLast); break;
        case 4: processSteadyRun<4>(run, left, right, frames, runLast); break;
        default: break;
        }
        for (int j = k, r = 0; j < end; ++j)
        {
            EQBand& band = *bands[j];
            if (band.schedule.activeNonUnity && frames > 0)
            {
                carried[0] = runLast[r][0];
                carried[1] = runLast[r][1];
            }
            if (band.schedule.activeNonUnity) ++r;
            if (frames > 0)
            {
                lastOutputs[j][0] = carried[0];
                lastOutputs[j][1] = carried[1];
            }
            // What the band's own steady block does after its filter.
            band.startPendingRamp();
            band.flushTinyStates();
        }
        k = end;
    }
}
} // namespace Duzar::Ruzave
