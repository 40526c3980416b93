/*
 * Turns a stereo input into one mono chirped signal, diffuses it, spreads it through four feedback
 * lines and mixes two of their taps with the dry input. setParameter() sets ramp targets and
 * process() glides towards them across the block; a pre-delay change instead stays pending until
 * the wet gain has faded out. prepare() has to run before process(), which returns at once while
 * line A is missing. Line A carries the input delay and the allpass chain in separate stretches.
 * The lines are written downwards, so an older sample lies at a higher index.
 */
#include "dsp/effects/reverbs/SpringReverb.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/reverbs/FullyWetCommand.h"
#include "dsp/effects/reverbs/SpringResponseTables.h"
#include "dsp/foundation/FiniteOrZero.h"
#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeExp timeType("s", "%.1f", 1.0f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

// "PTCC" writes the default of "Mix" here, so the table is not constant.
vqParameterDescriptor table[SpringReverb::parameterCount] = {
    {"PreDelay", "Pre Delay", &preDelayType, nullptr, 0, 0, 0.1f, 0},
    {"RevTime", "Time", &timeType, nullptr, 1, 0, 0.6f, 0},
    {"LowCut", "Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 2, 0, 0.5f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 3, 0, 1.0f, 0},
    {"Width", "Width", &percentType, nullptr, 4, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 5, 0, 0.5f, 0},
};

constexpr float denormalGuard = 1e-8f;

/** One sample through an allpass crossover; the low band is a + b. */
inline double crossoverLow(AllpassCrossover& c, double x)
{
    double a, b;
    c.step(x, a, b);
    return a + b;
}

/** The stretches of the allpass chain and of the network lines for a network scale t, each
    factor applied to the previous product. */
void chainLengths(float t, int32_t allpasses[4], int32_t delays[4], int32_t& tap)
{
    // With t = 8820, its value at 44100 Hz, the allpasses come to 2425, 1746, 1257 and 905
    // samples, the lines to 8820, 6350, 4572 and 3292, and the tap to 164. Products stay in float
    // and only the stored lengths are truncated, so rounding does not build up.
    float p = 0.275f * t;
    for (int k = 0; k < 4; ++k)
    {
        allpasses[k] = int32_t(p);
        p *= 0.72f;
    }
    float q = t;
    for (int k = 0; k < 4; ++k)
    {
        delays[k] = int32_t(q);
        if (k < 3) q *= 0.72f;
    }
    tap = int32_t(q * 0.05f);
}

/** The wet gain at mix x and width w. */
float wetGain(float x, float w)
{
    // Both branches give 0.25 at x = 0.5, so the gain has no jump there. Fully wet it is 0.2 at
    // width 0 and 0.165 at width 1.
    return (0.4f - 0.07f * w) * (x > 0.5f ? 0.5f * x : x * x);
}
} // namespace

const vqParameterDescriptor* SpringReverb::descriptors()
{
    return table;
}

SpringReverb::SpringReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : SmallReverb(parentSide, info, width, mix, wetGain)
{
    setParameterTable(table, parameterCount, parameterCount);
}

SpringReverb::~SpringReverb() = default;

bool SpringReverb::handleCommand(uint32_t code, int64_t argument, void* data)
{
    return takeFullyWetCommand(code, *this, table[mix], mix);
}

SpringReverb::Layout SpringReverb::layout() const
{
    Layout l{};
    l.lineA = a;
    l.network = c;
    l.inputRegion = int32_t(0.29f * sampleRate);
    l.secondTap = int32_t(0.038f * sampleRate);
    chainLengths(t, l.allpasses, l.delays, l.outputTap);
    return l;
}

bool SpringReverb::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    inputPosition = 0;
    // The input stretch and the allpass chain behind it take about 0.43 s together, so line A's
    // 0.65 s holds both without overlap.
    const int32_t newA = std::max(int32_t(sampleRate * 0.65f), 64);
    if (newA != a || !lineA)
    {
        lineA = std::make_unique<float[]>(size_t(newA) + 1);
        a = newA;
    }
    std::fill(lineA.get(), lineA.get() + a + 1, 0.0f);
    tailLength = a;
    networkPosition = 0;
    const int32_t newC = std::max(int32_t(sampleRate * 0.2f), 16);
    if (newC != c || !network[0])
    {
        for (auto& line : network)
            line = std::make_unique<float[]>(size_t(newC) + 1);
        c = newC;
    }
    for (auto& line : network)
        std::fill(line.get(), line.get() + c + 1, 0.0f);
    shelfState = 0.0f;
    std::fill(d, d + 4, 0.0f);
    lowPassCoefficient = onePoleCoefficient(std::min(2500.0f * inverseSampleRate, 0.49f));
    preFilter = AllpassCrossover();
    postFilter = AllpassCrossover();
    preFilter.setFrequency(11000.0f * inverseSampleRate);
    postFilter.setFrequency(11000.0f * inverseSampleRate);
    held = 0.0f;
    std::fill(ring, ring + 2 * ringSize, 0.0f);
    decimationCounter = 1;
    ringIndex = 1;
    float rate = sampleRate;
    decimation = 3;
    // Each halving of the rate doubles the decimation, which brings higher rates back to the two
    // stored responses: 96000 Hz becomes 48000 with decimation 6, hence 16 kHz, and 88200 Hz
    // becomes 44100, hence 14.7 kHz.
    while (rate > 64000.0f)
    {
        rate *= 0.5f;
        decimation *= 2;
    }
    if (rate > 46000.0f)
    {
        response = springResponse48;
        responseLength = 266;
    }
    else
    {
        response = springResponse441;
        responseLength = 244;
    }
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    for (BlockRamp* r : {&g1, &g2, &feedback, &shelfCoefficient, &shelfGain, &widthRamp, &dry, &wet})
        r->jumpToTarget();
    // The lines have just been cleared, so the pre-delay is taken over at once, without the fade
    // process() makes for it.
    preDelayPending = false;
    const float p = values[preDelay];
    preDelayFrames = int32_t(250.0f * p * p * 0.001f * sampleRate);
    t = float(c);
    muteCountdown = 0;
    return true;
}

void SpringReverb::setParameter(int64_t index, float value)
{
    float v = 0.0f, old = 0.0f;
    if (!storeUnit(index, value, v, old) || applyOutputControl(index, v)) return;
    switch (index)
    {
    case preDelay:
        // Moving the tap while it is heard would click, so the move is left to process(). A change
        // of 0.001 or less is stored without starting a fade.
        if (std::fabs(v - old) > 0.001f)
        {
            preDelayPending = true;
            muteCountdown = int32_t(0.1f * sampleRate);
        }
        break;
    case revTime:
        feedback.target = 0.5f + 0.4f * v;
        setParameter(diffusion, values[diffusion]);
        break;
    case lowCut:
        shelfCoefficient.target =
            onePoleCoefficient(std::min((1000.0f * v * v + 100.0f) * inverseSampleRate, 0.49f));
        // The low band passes with gain 1 + shelfGain: 4 at v = 0, 1 at v = 0.5 and 0 at v = 1,
        // where the shelf cancels the lows.
        shelfGain.target = 4.0f * (1.0f - v) * (1.0f - v) - 1.0f;
        break;
    case diffusion:
        g1.target = 0.5f * v;
        // Lies between 0.25 and 0.8; an allpass gain has to stay below 1 or its own feedback would
        // not decay.
        g2.target = (v + 1.0f) * (0.15f * values[revTime] + 0.25f);
        break;
    default:
        break;
    }
}

int64_t SpringReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                              int64_t* flags, int64_t offset)
{
    int64_t noFlags = 0;
    int64_t& flagWord = flags != nullptr ? *flags : noFlags;
    if (!SilenceProtocol::blockRuns(flagWord, preDelayPending, frames, tailCountdown, tailLength)) return 0;
    if (!SilenceProtocol::stereoUsable(inputs, outputs, frames, offset) || !lineA) return 0;

    // The tap moves only once an earlier block has left the wet gain near zero, so the jump is not
    // heard.
    if (preDelayPending && wet.current < 1e-4f)
    {
        preDelayPending = false;
        const float p = values[preDelay];
        preDelayFrames = int32_t(250.0f * p * p * 0.001f * sampleRate);
        t = float(c);
    }
    if (muteCountdown > 0) muteCountdown -= int32_t(std::min<int64_t>(frames, muteCountdown));

    const int32_t lineATop = a + 1;
    auto wrapA = [lineATop](int32_t x) { return x >= lineATop ? x - lineATop : x; };
    const int32_t networkTop = c + 1;
    auto wrapN = [networkTop](int32_t x) { return x >= networkTop ? x - networkTop : x; };
    int32_t allpasses[4], delays[4], tap;
    chainLengths(t, allpasses, delays, tap);

    int32_t i = inputPosition;
    int32_t j = wrapA(i + preDelayFrames);
    int32_t f = wrapA(j + int32_t(0.038f * sampleRate));
    int32_t heads[5];
    // The two input taps reach back at most 0.25 + 0.038 = 0.288 s, just short of this first
    // allpass head at 0.29 s. From here on the chain overwrites line A with its own state, so a
    // longer pre-delay would read allpass samples.
    heads[0] = wrapA(i + int32_t(0.29f * sampleRate));
    for (int k = 0; k < 4; ++k)
        heads[k + 1] = wrapA(heads[k] + allpasses[k]);
    int32_t k = networkPosition;
    int32_t L[4], taps[2];
    for (int m = 0; m < 4; ++m)
        L[m] = wrapN(k + delays[m]);
    taps[0] = taps[1] = wrapN(k + tap);

    const float savedWet = wet.target;
    // Zero is lent to startBlock() just for this block's step, and the real target is put back
    // below. The wet gain therefore climbs back by itself once the move is done and the mute has
    // run out.
    if (preDelayPending || muteCountdown > 0) wet.target = 0.0f;
    for (BlockRamp* r : {&g1, &g2, &feedback, &shelfCoefficient, &shelfGain, &widthRamp, &dry, &wet})
        r->startBlock(rampStep);
    wet.target = savedWet;

    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    float* A = lineA.get();
    float* B = network[0].get();
    float* C = network[1].get();
    float* D = network[2].get();
    float* E = network[3].get();
    float vg1 = g1.current, vg2 = g2.current, vg = feedback.current;
    float sc = shelfCoefficient.current, sg = shelfGain.current;
    float w = widthRamp.current, dryGain = dry.current, wetGain = wet.current;
    float d1 = d[0], d2 = d[1], d3 = d[2], d4 = d[3];
    float shelf = shelfState;
    float r = held;
    const double bias = preFilter.bias;
    auto down = [](int32_t& x, int32_t top) { x = x == 0 ? top : x - 1; };

    for (int64_t s = 0; s < frames; ++s)
    {
        // A NaN or infinity let in here would keep circulating in the feedback lines.
        const float xL = finiteOrZero(inL[s]), xR = finiteOrZero(inR[s]);
        // The write comes before the taps are read: at pre-delay 0, j equals i and the tap takes
        // the sample just stored.
        A[i] = xL + xR + denormalGuard;
        down(i, a);
        const float u = 0.5f * (0.5f * A[f] + A[j]);
        down(j, a);
        down(f, a);

        const double low = crossoverLow(preFilter, double(u) + bias);
        if (--decimationCounter <= 0)
        {
            decimationCounter = decimation;
            ringIndex = ringIndex == 0 ? ringSize - 1 : ringIndex - 1;
            // The ring is kept twice over, so the newest length entries always lie in one run.
            ring[ringIndex] = float(low);
            ring[ringIndex + ringSize] = float(low);
            const float* head = ring + ringIndex;
            float acc[4] = {};
            int32_t q = 0;
            for (; q + 4 <= responseLength; q += 4)
                for (int lane = 0; lane < 4; ++lane)
                    acc[lane] += head[q + lane] * response[q + lane];
            for (; q < responseLength; ++q)
                acc[0] += head[q] * response[q];
            const float sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
            r = sum;
        }
        const float h = float(crossoverLow(postFilter, 0.5 * double(r) + bias));

        shelf += (h - shelf) * sc;
        const float e = h + sg * shelf + denormalGuard;
        sc += shelfCoefficient.step;
        sg += shelfGain.step;

        float x = e;
        const float z[4] = {vg1, vg1, vg2, vg2};
        // The four allpasses lie end to end in line A: the head one stage reads from is the head
        // the next stage writes to. Each stage must therefore read its old sample before the next
        // one overwrites that entry, as this loop order ensures. The last head only reads.
        for (int m = 0; m < 4; ++m)
        {
            const float o = A[heads[m + 1]] - z[m] * x;
            A[heads[m]] = z[m] * o + x;
            down(heads[m], a);
            x = o;
        }
        down(heads[4], a);
        vg1 += g1.step;
        vg2 += g2.step;
        vg += feedback.step;
        const float q = x;

        down(k, c);
        // Each line receives half the sum of all four outputs less its own, a mix that preserves
        // energy, so feedback below 1 makes the network decay. With vg = 0.9 and only d1 = 1, B
        // gets −0.45 and the others 0.45 each, an energy of 0.81.
        const float m = 0.5f * (q + vg * (d1 + d2 + d3 + d4));
        B[k] = m - vg * d1;
        C[k] = m - vg * d2;
        D[k] = m - vg * d3;
        E[k] = m - vg * d4;
        down(L[0], c);
        d1 = B[L[0]];
        down(taps[0], c);
        const float tapB = B[taps[0]];
        down(L[1], c);
        d2 = C[L[1]];
        down(taps[1], c);
        const float tapC = C[taps[1]];
        down(L[2], c);
        // The last two lines pass a one-pole low-pass inside the loop, so their highs die away
        // sooner than those of B and C.
        d3 += (D[L[2]] - d3) * lowPassCoefficient;
        down(L[3], c);
        d4 += (E[L[3]] - d4) * lowPassCoefficient;

        w += widthRamp.step;
        wetGain += wet.step;
        dryGain += dry.step;
        // At w = 0.5, which is width 0, both sides get the mean of the taps and the wet signal is
        // mono; at w = 0, left gets tapB and right tapC.
        const float spread = w * (tapC - tapB);
        outL[s] = wetGain * (e + spread + tapB) + dryGain * xL;
        outR[s] = wetGain * (e - spread + tapC) + dryGain * xR;
    }

    inputPosition = i;
    networkPosition = k;
    held = r;
    shelfState = shelf;
    d[0] = d1;
    d[1] = d2;
    d[2] = d3;
    d[3] = d4;
    auto land = [](BlockRamp& ramp, float value)
    {
        if (ramp.step != 0.0f) ramp.current = value;
    };
    land(g1, vg1);
    land(g2, vg2);
    land(feedback, vg);
    land(shelfCoefficient, sc);
    land(shelfGain, sg);
    land(widthRamp, w);
    land(dry, dryGain);
    land(wet, wetGain);
    SilenceProtocol::holdWhileAudible(flagWord, outputs, frames, offset, tailCountdown, tailLength);
    return 0;
}
} // namespace Duzar::Ruzave
