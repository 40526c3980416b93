// plume-sanitize: address
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/PlateNetwork.h"
#include "tests/dsp/effects/reverbs/PlateReference.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

using namespace Duzar::Ruzave;

// The plate's passes are laid out for speed (eight frames at once where the processor has AVX2,
// the octave shifter likewise), and none of it may change a bit of what it renders: the plate
// and its shifter as they stood before, kept whole in PlateReference.h, render the same random
// inputs under random settings, rates, block sizes and parameter moves, and the two must agree
// in every bit of every sample.
namespace
{
/** Noise bursts at random levels, impulses, silences long enough for the plate to go quiet and
    flush, dust far below the quiet level and signed zeros. */
std::vector<float> testInput(size_t length, std::mt19937& random)
{
    std::vector<float> x(length, 0.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int32_t> kind(0, 5);
    for (size_t i = 0; i < length;)
    {
        const size_t stretch =
            std::min(length - i, size_t(std::uniform_int_distribution<int32_t>(1, 40000)(random)));
        const int32_t k = kind(random);
        const float level = std::pow(10.0f, std::uniform_real_distribution<float>(-4.0f, 0.3f)(random));
        for (size_t j = i; j < i + stretch; ++j)
        {
            if (k <= 1)
                x[j] = level * unit(random);
            else if (k == 2)
                x[j] = j % 613 == 0 ? level : 0.0f;
            else if (k == 3)
                x[j] = 1e-30f * unit(random);
            else if (k == 4)
                x[j] = (j & 1) != 0 ? -0.0f : 0.0f;
        }
        i += stretch;
    }
    return x;
}

/** A random control value, with the ends of the range now and then. */
float randomControl(std::mt19937& random)
{
    const int32_t pick = std::uniform_int_distribution<int32_t>(0, 9)(random);
    if (pick == 0) return 0.0f;
    if (pick == 1) return 1.0f;
    return std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
}

template <class Network> void setControl(Network& network, int32_t control, float x)
{
    switch (control)
    {
    case 0:
        network.setPreDelay(x);
        break;
    case 1:
        network.setPreLowCut(x);
        break;
    case 2:
        network.setPreHighCut(x);
        break;
    case 3:
        network.setDiffusion(x);
        break;
    case 4:
        network.setDampingLowCut(x);
        break;
    case 5:
        network.setDampingHighCut(x);
        break;
    case 6:
        network.setModulationSpeed(x);
        break;
    case 7:
        network.setModulationAmount(x);
        break;
    default:
        network.setMix(x);
        break;
    }
}

/** One plate and its two shifters, old or new. */
template <class Network, class Shifter> struct Rig
{
    Network network;
    Shifter inputShifter, tankShifter;
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

/** Renders one random case through the old plate and the new; true when they agree. */
bool renderCase(uint32_t seed, std::string& what)
{
    std::mt19937 random(seed);
    // At 62.5 kHz the longest pre-delay comes within a stretch of the end of its storage.
    const float rates[] = {4000.0f,  8000.0f,  22050.0f, 32000.0f,  44100.0f, 48000.0f,
                           62500.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f};
    const float rate = std::uniform_int_distribution<int32_t>(0, 3)(random) == 0
                           ? std::uniform_real_distribution<float>(4000.0f, 200000.0f)(random)
                           : rates[std::uniform_int_distribution<int32_t>(0, 10)(random)];
    // 0: no hooks, 1: a shifter on the input, 2: one on the tank, 3: both, in turn frame by frame.
    const int32_t hooks = int32_t(seed % 4);
    const bool stillPlate = std::uniform_int_distribution<int32_t>(0, 2)(random) != 0;
    const size_t length = size_t(std::uniform_real_distribution<float>(0.3f, 2.5f)(random) * rate);
    const std::vector<float> inL = testInput(length, random), inR = testInput(length, random);

    Rig<PlateReference::PlateNetwork, PlateReference::OctaveShifter> old;
    Rig<PlateNetwork, DattorroReverb::OctaveShifter> now;
    float controls[9];
    for (float& x : controls)
        x = randomControl(random);
    if (stillPlate) controls[7] = 0.0f;
    for (int32_t k = 0; k < 9; ++k)
    {
        setControl(old.network, k, controls[k]);
        setControl(now.network, k, controls[k]);
    }
    old.network.prepare(rate);
    now.network.prepare(rate);
    for (int32_t k = 0; k < 9; ++k)
    {
        setControl(old.network, k, controls[k]);
        setControl(now.network, k, controls[k]);
    }
    old.network.settleRamps();
    now.network.settleRamps();
    old.inputShifter.prepare(rate);
    old.tankShifter.prepare(rate);
    now.inputShifter.prepare(rate);
    now.tankShifter.prepare(rate);
    old.inputShifter.clear();
    old.tankShifter.clear();
    now.inputShifter.clear();
    now.tankShifter.clear();

    float share = randomControl(random);
    float feedback = randomControl(random) - 0.5f;
    // The shifters' mix and feedback move between blocks from a generator of their own, so that
    // the cases draw their other values as they always did.
    std::mt19937 shifterMoves(seed * 7919u + 17u);
    const float rampStep = std::min(32.0f / rate, 1.0f / 2048.0f);
    float decay = randomControl(random);
    const float width = 1.0f - 2.0f * randomControl(random);
    const float wetGain = std::uniform_int_distribution<int32_t>(0, 1)(random) != 0 ? 1.0f : 0.25f;
    std::uniform_int_distribution<int32_t> blockKind(0, 3);
    std::vector<float> oldL(length), oldR(length), nowL(length), nowR(length);

    auto renderBlock = [&](auto& rig, const float* xL, const float* xR, float* yL, float* yR, int32_t n,
                           bool ramping, float blockDecay)
    {
        using NetworkType = std::decay_t<decltype(rig.network)>;
        typename NetworkType::BlockSettings block;
        block.decayGain = NetworkType::decayGain(blockDecay);
        block.widthFactor = width;
        block.wetGain = wetGain;
        auto inputShift = [&](float* u, int32_t count) { rig.inputShifter.run(u, count, share, feedback); };
        // The new plate's input shifter also writes out of place, from the pre-delay's samples.
        struct OutOfPlace
        {
            DattorroReverb::OctaveShifter& shifter;
            float share, feedback;
            void operator()(float* u, int32_t count) const { shifter.run(u, count, share, feedback); }
            void operator()(const float* from, float* to, int32_t count) const
            {
                shifter.run(from, to, count, share, feedback);
            }
        };
        auto tankShift = [&](float* u, int32_t count) { rig.tankShifter.run(u, count, share, feedback); };
        const typename NetworkType::Pass pass;
        if (hooks == 0)
            rig.network.render(xL, xR, yL, yR, n, ramping, block, pass, pass);
        else if (hooks == 1)
        {
            if constexpr (std::is_same_v<NetworkType, PlateNetwork>)
                rig.network.render(xL, xR, yL, yR, n, ramping, block,
                                   OutOfPlace{rig.inputShifter, share, feedback}, pass);
            else
                rig.network.render(xL, xR, yL, yR, n, ramping, block, inputShift, pass);
        }
        else if (hooks == 2)
            rig.network.render(xL, xR, yL, yR, n, ramping, block, pass, tankShift);
        else
            rig.network.render(xL, xR, yL, yR, n, ramping, block, inputShift, tankShift);
    };

    // A still plate moves its LFOs' phases on a stretch at once: in its last quarter the
    // modulation comes on, and the phases it reached show in every modulated read. A quarter of
    // the cases prepare the plate and its shifters again halfway, at another rate or the same:
    // the write positions stay where they were within the resized lines.
    bool modulationOn = false;
    const bool preparesAgain = std::uniform_int_distribution<int32_t>(0, 3)(random) == 0;
    bool preparedAgain = false;
    for (size_t start = 0; start < length;)
    {
        if (preparesAgain && !preparedAgain && start >= length / 2)
        {
            const float again = std::uniform_int_distribution<int32_t>(0, 1)(random) == 0
                                    ? rate
                                    : rates[std::uniform_int_distribution<int32_t>(0, 10)(random)];
            old.network.prepare(again);
            now.network.prepare(again);
            old.inputShifter.prepare(again);
            now.inputShifter.prepare(again);
            old.tankShifter.prepare(again);
            now.tankShifter.prepare(again);
            // As the effect's prepare does: a shifter that keeps its length keeps its heads, and
            // a run of steady groups it left unfinished goes on over the cleared buffer.
            old.inputShifter.clear();
            now.inputShifter.clear();
            old.tankShifter.clear();
            now.tankShifter.clear();
            // The filters' coefficients follow the rate where the controls are set again.
            for (int32_t k = 0; k < 9; ++k)
            {
                setControl(old.network, k, controls[k]);
                setControl(now.network, k, controls[k]);
            }
            preparedAgain = true;
        }
        if (stillPlate && !modulationOn && start >= length - length / 4)
        {
            const float amount = std::uniform_real_distribution<float>(0.05f, 1.0f)(random);
            setControl(old.network, 7, amount);
            setControl(now.network, 7, amount);
            modulationOn = true;
        }
        int32_t n = 0;
        switch (blockKind(random))
        {
        case 0:
            n = std::uniform_int_distribution<int32_t>(1, 8)(random);
            break;
        case 1:
            n = std::uniform_int_distribution<int32_t>(1, 300)(random);
            break;
        case 2:
            n = 1 << std::uniform_int_distribution<int32_t>(5, 11)(random);
            break;
        default:
            n = std::uniform_int_distribution<int32_t>(1, 2048)(random);
            break;
        }
        n = int32_t(std::min<size_t>(size_t(n), length - start));
        // Now and then the shifters' mix and feedback move: what a shifter keeps from one call
        // to the next must not hold them.
        if (hooks != 0 && std::uniform_int_distribution<int32_t>(0, 5)(shifterMoves) == 0)
        {
            share = randomControl(shifterMoves);
            feedback = randomControl(shifterMoves) - 0.5f;
        }
        // Now and then a control moves, the decay with it.
        if (std::uniform_int_distribution<int32_t>(0, 7)(random) == 0)
        {
            const int32_t control = std::uniform_int_distribution<int32_t>(0, 8)(random);
            float x = randomControl(random);
            if (stillPlate && !modulationOn && control == 7) x = 0.0f;
            setControl(old.network, control, x);
            setControl(now.network, control, x);
            decay = randomControl(random);
        }
        const bool oldRamping = old.network.startRamps(rampStep);
        const bool nowRamping = now.network.startRamps(rampStep);
        if (oldRamping != nowRamping)
        {
            what = "ramps part";
            return false;
        }
        renderBlock(old, inL.data() + start, inR.data() + start, oldL.data() + start, oldR.data() + start, n,
                    oldRamping, decay);
        renderBlock(now, inL.data() + start, inR.data() + start, nowL.data() + start, nowR.data() + start, n,
                    nowRamping, decay);
        // The count of quiet frames decides when the lines' dust is cleared away.
        if (old.network.getQuietSamples() != now.network.getQuietSamples())
        {
            what = "quiet counts part at frame " + std::to_string(start + size_t(n));
            return false;
        }
        start += size_t(n);
    }
    what = "rate " + std::to_string(rate) + ", hooks " + std::to_string(hooks) +
           (stillPlate ? ", still" : "") + (preparedAgain ? ", prepared again" : "");
    for (size_t i = 0; i < length; ++i)
        if (std::memcmp(&oldL[i], &nowL[i], sizeof(float)) != 0 ||
            std::memcmp(&oldR[i], &nowR[i], sizeof(float)) != 0)
        {
            what += ", first difference at frame " + std::to_string(i) + " of " + std::to_string(length);
            return false;
        }
    return sameBits(oldL, nowL) && sameBits(oldR, nowR) &&
           old.network.getCurrentMix() == now.network.getCurrentMix() &&
           old.network.getCurrentDepth() == now.network.getCurrentDepth();
}
} // namespace

TEST(PlateIdentity, TheNewPlateRendersTheOldOnesBitsUnderRandomSettings)
{
    const unsigned int savedCsr = _mm_getcsr();
    for (uint32_t seed = 1; seed <= 96; ++seed)
    {
        // Half the cases with denormals flushed, as a host runs its audio thread, half without.
        _mm_setcsr((seed & 4) != 0 ? (savedCsr | 0x8040u) : (savedCsr & ~0x8040u));
        std::string what;
        const bool same = renderCase(seed, what);
        _mm_setcsr(savedCsr);
        EXPECT_TRUE(same) << "seed " << seed << ": " << what;
    }
}

// A still plate moves each LFO's phase on by a stretch of frames at once, in runs of equal steps
// within one binade of floats; it must land on the very float that stepping frame by frame
// reaches, through wraps, binade changes and sums that fall halfway between two floats.
TEST(PlateIdentity, APhaseMovedOnByRunsLandsWhereFrameByFrameSteppingDoes)
{
    std::mt19937 random(86);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int32_t trial = 0; trial < 400; ++trial)
    {
        float increment = 0.0f;
        switch (trial % 4)
        {
        case 0: // the LFOs' own range, slow to fast
            increment = std::pow(10.0f, std::uniform_real_distribution<float>(-8.0f, -2.5f)(random));
            break;
        case 1: // an odd multiple of a power of two: sums halfway between floats in some binade
            increment = float(2 * std::uniform_int_distribution<int32_t>(0, 40)(random) + 1) *
                        std::ldexp(1.0f, -std::uniform_int_distribution<int32_t>(22, 30)(random));
            break;
        case 2: // too small to move the phase in the upper binades
            increment = std::ldexp(unit(random), -std::uniform_int_distribution<int32_t>(24, 27)(random));
            break;
        default: // a power of two
            increment = std::ldexp(1.0f, -std::uniform_int_distribution<int32_t>(5, 26)(random));
            break;
        }
        const int32_t startKind = trial % 7;
        float phase = startKind == 0 ? 0.0f : startKind == 1 ? 1.0f : unit(random);
        float stepped = phase;
        PlateNetwork::PhaseRun run;
        for (int32_t call = 0; call < 60; ++call)
        {
            const int32_t n = std::uniform_int_distribution<int32_t>(0, 3)(random) == 0
                                  ? std::uniform_int_distribution<int32_t>(1, 8)(random)
                                  : std::uniform_int_distribution<int32_t>(100, 4000)(random);
            for (int32_t i = 0; i < n; ++i)
            {
                const float q = stepped + increment;
                stepped = q > 1.0f ? q - 1.0f : q;
            }
            phase = PlateNetwork::advancePhase(phase, increment, n, run);
            ASSERT_EQ(std::memcmp(&phase, &stepped, sizeof(float)), 0)
                << "increment " << increment << ", call " << call << ": " << phase << " against " << stepped;
        }
    }
}
