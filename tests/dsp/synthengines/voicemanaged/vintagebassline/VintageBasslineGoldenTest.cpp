// plume-sanitize: address
// The bass engine's chain against a double-precision model of its formulas, over a two-note
// phrase with a glide up and back.
#include "dsp/synthengines/voicemanaged/common/BandLimitedImpulseTable.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;
using TestSupport::Dsp::SynthEngineHarness;
using P = VintageBassline::Parameter;

// Compares the rendered bass engine, sample by sample, with a second calculation in double
// precision. The model takes one sample at a time through oscillator steps queued in a ring, a
// leaky integrator, a peaking boost, a clipper, a resonant low-pass, an amplitude envelope, a
// drive stage and a high-pass. Each stage keeps state for the next sample, so the order of the
// stages matters. The test renders the same phrase in blocks and hands the model the exact samples
// at which keys and gain ramps change.
constexpr double rate = 48000.0;
constexpr double dt = 1.0 / rate;
constexpr double twoPi = 6.283185307179586;

// Soft clipper with a linear zone up to 1 - knee, a flat one beyond 1 + knee, and a parabola
// between them that meets both in value and slope. With knee 0.2 the parabola is -1.25m² + 3m -
// 0.8, which gives 0.8 at m = 0.8 and 1.0 at m = 1.2. The sign is taken from x, so gain has to be
// positive.
double clipper(double x, double knee, double gain)
{
    const double a = -0.25 / knee, b = (1.0 + 1.0 / knee) / 2.0, c0 = (2.0 - knee - 1.0 / knee) / 4.0;
    const double v = gain * x, m = std::fabs(v), sign = x < 0.0 ? -1.0 : 1.0;
    if (m > 1.0 + knee) return sign;
    if (m > 1.0 - knee) return sign * (a * m * m + b * m + c0);
    return v;
}

struct Ring
{
    double slots[16] = {};
    int read = 0;
    void insert(double f, double amplitude)
    {
        // f is the part of a sample that has passed since the step and selects one of 64 table
        // phases: 0.25 gives i = 16 and r = 0. The clamp keeps i at 63 or below, so the highest
        // index read is 63 + 960 + 1 = 1024. The very first step already needs it, as its f is
        // about 1.
        const double q = std::min(f, 0.999999) * 64.0;
        const int i = int(q);
        const double r = q - i;
        for (int j = 0; j < 16; ++j)
        {
            const double t0 = bandLimitedImpulseTable[i + 64 * j],
                         t1 = bandLimitedImpulseTable[i + 64 * j + 1];
            slots[(read + j) % 16] += amplitude * (t0 + (t1 - t0) * r);
        }
    }
    double next()
    {
        const double v = slots[read];
        // Cleared once read, because after the advance this slot is the last of the sixteen that a
        // new step adds to.
        slots[read] = 0.0;
        read = (read + 1) % 16;
        return v;
    }
};

/** The chain at the parameters the test sets, for one note started at sample 1, a second key
    taking over (glide) and released again. */
std::vector<double> model(int keyA, int keyB, int velocity, int startB, int releaseB, int frames,
                          const std::vector<int>& segments)
{
    const double boostDb = 48.0 * 0.25;
    const double wave = 0.5 * 1.3333334;
    const double s = 2.0 - 2.0 * wave;
    const double level = (s * 0.2 + 0.8) * 0.075 * 0.7071 * 0.7071;
    const double k = []
    {
        const double m = 10.0 * dt;
        return ((m * m - m) * 17.7 + twoPi) * m;
    }();
    const double glide = 1.0 - std::exp(-std::exp(3.5) * dt);
    const double d = 1.0 - std::exp(-std::exp(4.8 - 4.6 * 0.5) * dt);
    const double ampDecay = std::exp(-std::exp(4.5 - 5.7 * 0.88413) * dt);
    const double p = 1.0 - std::exp(-48.42422 * dt);
    const double release = std::exp(-100.12 * dt);
    const double r = 1.48 * 0.25 + 0.02;
    const double envDepth = 100.0 * std::pow(0.5, 4.0), cutoffOffset = -0.125;
    const double boostSetting = std::sqrt(240.0);
    const double driveGain = 0.125;
    const double rampFactor = 32.0 * dt;
    // Pitch in cycles per sample, capped at 8000 Hz; the factor is ln 2 / 12, one semitone. Key 40
    // gives 82.4 Hz, or about 0.00172.
    auto hz = [](int key) { return std::min(440.0 * std::exp((key - 69) * 0.057762265), 8000.0) * dt; };

    const double v = velocity, curve = (0.0048664 * v + 1.0) * 0.0048664 * v;
    const double velAmp = 0.5 * curve + 0.5;
    const double cutoff = dt * 220.0 * std::exp(6.0 * (1.0 * 0.5 + cutoffOffset));

    Ring ring1, ring2;
    double mainPhase = 0.5, fifthPhase = 0.5, mainThreshold = 0.5, fifthThreshold = 0.5;
    bool mainDone = false, fifthDone = false;
    double y = 0.0;
    double target = hz(keyA), current = target;
    // The cutoff starts at 7.25 times its resting value and decays towards it, while ratio climbs
    // from 0 to 1. Their product opens the filter gradually at the note start.
    double cutoffEnv = (1.0 + envDepth) * cutoff, cutoffStart = cutoffEnv, ratio = 0.0;
    double boostFreqEnv = boostSetting, boostGainEnv = boostDb;
    double cur[5] = {1, 0, 0, 0, 0}, inc[5] = {}, s1 = 0.0, s2 = 0.0;
    int rampPosition = 8;
    bool primed = false;
    double previousBoost = 0.0, band = 0.0, low = 0.0, previousInput = 0.0, out = 0.0;
    double amp = 1.0, decay = 1.0, previousDrive = 0.0, hpState = 0.0;
    double outputGain = level, gainStep = 0.0;

    std::vector<double> result(size_t(frames), 0.0);
    for (int n = 1; n < frames; ++n)
    {
        // A key change moves only the target: phases and envelopes run on, and current glides
        // after it.
        if (n == startB) target = hz(keyB);
        if (n == releaseB) target = hz(keyA);
        if (n == 1 || std::find(segments.begin(), segments.end(), n) != segments.end())
        {
            // Aims the gain anew; it then moves in a straight line until the next segment. The
            // step is 1/1500 of the remaining distance, so 512 samples cover about a third of it.
            gainStep = (level * velAmp - outputGain) * rampFactor;
            if (std::fabs(gainStep) < 1e-8) gainStep = 0.0;
        }
        current += (target - current) * glide;
        const double c = std::min(0.33, current);
        mainPhase -= c;
        fifthPhase -= 1.5 * c;
        // For s = 0.667 the mid-cycle point is 0.4556, but it is stored only at a wrap, so the
        // first cycle still steps at 0.5.
        const double threshold = s < 1.0 ? 0.5 - 0.1 * s * s : 0.5;
        if (!mainDone && mainPhase <= mainThreshold)
        {
            ring1.insert((mainThreshold - mainPhase) / c, s - 1.0);
            mainDone = true;
        }
        else if (mainPhase < 0.0)
        {
            ring1.insert(-mainPhase / c, 1.0);
            mainPhase += 1.0;
            mainDone = false;
            mainThreshold = threshold;
        }
        if (!fifthDone && fifthPhase <= fifthThreshold)
        {
            ring2.insert((fifthThreshold - fifthPhase) / (1.5 * c), s - 1.0);
            fifthDone = true;
        }
        else if (fifthPhase < 0.0)
        {
            ring2.insert(-fifthPhase / (1.5 * c), 1.0);
            fifthPhase += 1.0;
            fifthDone = false;
            fifthThreshold = threshold;
        }
        const double a = ring1.next();
        ring2.next();
        // Leaky integrator: impulses become steps, and the constant -s * c becomes the ramp
        // between them. A cycle lasts 1 / c samples, so the ramp removes s, nearly what the steps
        // of s - 1 and 1 put in; k drains the offset that is left.
        y += (a - s * c) - k * y;

        boostFreqEnv += (boostSetting - boostFreqEnv) * d;
        const double fc = std::min(20000.0, c * boostFreqEnv / dt);
        // Coefficients are computed every eighth sample and approached in eight equal parts, the
        // first of them added in the else branch. The first sample takes its values outright and
        // leaves rampPosition at 8, so the second one computes again.
        if (primed && rampPosition != 8)
        {
            for (int i = 0; i < 5; ++i)
                cur[i] += inc[i];
            ++rampPosition;
        }
        else
        {
            const double w = twoPi * fc * dt, rootA = std::sqrt(std::pow(10.0, boostGainEnv * 0.05));
            const double alpha = std::sin(w) / 10.0, beta = 1.0 / (1.0 + alpha / rootA);
            const double t[5] = {(1.0 + alpha * rootA) * beta, -2.0 * std::cos(w) * beta,
                                 (1.0 - alpha * rootA) * beta, -2.0 * std::cos(w) * beta,
                                 (1.0 - alpha / rootA) * beta};
            for (int i = 0; i < 5; ++i)
            {
                inc[i] = primed ? (t[i] - cur[i]) / 8.0 : 0.0;
                cur[i] = primed ? cur[i] + inc[i] : t[i];
            }
            rampPosition = primed ? 1 : 8;
        }
        primed = true;
        const double w = y - cur[3] * s1 - cur[4] * s2;
        const double e = cur[0] * w + cur[1] * s1 + cur[2] * s2;
        s2 = s1;
        s1 = w;
        const double z = 0.5 * (clipper((previousBoost + e) / 2.0, 0.2, 1.0) + clipper(e, 0.2, 1.0));
        previousBoost = e;

        cutoffEnv += (cutoff - cutoffEnv) * d;
        ratio += ((1.0 + envDepth) * cutoff / cutoffStart - ratio) * p;
        // The cap, 1.638 for r = 0.39, bounds the step of the recursion below, in which low uses
        // the band value just updated.
        const double g = std::min(ratio * cutoffEnv, 1.95 - 0.8 * r);
        const double xs = previousInput + z;
        band += g * (r * (xs - band) + xs - low);
        low += g * band;
        previousInput = z;
        out += std::min(2.0 * g, 1.0) * (low - out);

        amp = decay + release * (amp - decay);
        decay *= ampDecay;
        const double x = out * amp;
        const double m = (previousDrive + x) / 2.0;
        // While |m| is below 40 the absolute values add up to 2m, making the first part 0.67 * 3m;
        // beyond that they stay at 80 in size.
        const double drive =
            1.2 * (0.67 * (m + std::fabs(40.0 + m) - std::fabs(m - 40.0)) + clipper(x, 0.1, driveGain));
        previousDrive = x;
        const double o = drive * outputGain + 1e-8 - hpState;
        hpState += k * o;
        outputGain += gainStep;
        result[size_t(n)] = o;
    }
    return result;
}

TEST(BasslineGolden, ChainMatchesADoublePrecisionModel)
{
    registerVoiceManagedSynthEngines();
    SynthEngineHarness harness("VintageBassline");
    harness.setParameter(P::pEQGain, 0.25f);
    const int keyA = 40, keyB = 47, velocity = 100;
    const int startB = 2001, releaseB = 3000, frames = 4096, block = 512;
    std::vector<float> rendered;
    for (int b = 0; b * block < frames; ++b)
    {
        const int first = b * block;
        // A note-on acts one sample after its offset: offset 0 starts the model at n = 1, and key
        // B is sent at 2000 to act at 2001. The note-off is sent at releaseB itself.
        if (b == 0) harness.noteOn(keyA, velocity, 0);
        if (startB - 1 >= first && startB - 1 < first + block)
            harness.noteOn(keyB, velocity, startB - 1 - first);
        if (releaseB >= first && releaseB < first + block) harness.noteOff(keyB, releaseB - first);
        const auto out = harness.renderBlock(block);
        rendered.insert(rendered.end(), out.left.begin(), out.left.end());
    }
    std::vector<int> segments;
    for (int n = block; n < frames; n += block)
        segments.push_back(n);
    // The release splits a block, so the gain is aimed anew there too. The list need not be
    // sorted, since the model searches it linearly.
    segments.push_back(releaseB);
    const auto expected = model(keyA, keyB, velocity, startB, releaseB, frames, segments);
    double worst = 0.0;
    int at = 0;
    for (int n = 0; n < frames; ++n)
    {
        const double error = std::fabs(double(rendered[size_t(n)]) - expected[size_t(n)]);
        if (error > worst)
        {
            worst = error;
            at = n;
        }
    }
    // The engine's phases run in single precision: their rounding moves the steps by about
    // 1e-3 of a sample over the phrase, which shows as up to 2e-4 at the steps of a 0.3 peak.
    // A formula out of place differs by whole percents.
    EXPECT_LT(worst, 3e-4) << "at sample " << at;
    // Two silent signals would agree as well, so the model has to show a real level.
    double peak = 0.0;
    for (double e : expected)
        peak = std::max(peak, std::fabs(e));
    EXPECT_GT(peak, 0.01);
}
} // namespace
