// Both multi-effects per 512-frame stereo block at 48 kHz: at their defaults, and with every
// section on (drive, both modulations, pitch into the delay, delay, reverb, compressor, tone EQ,
// auto clear, a coloured loop and the limiter). The children that run with every section on are
// measured alone by the same measure, so the two can be set side by side.
#include "bench/dsp/effects/EffectBlockBench.h"

#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/eq/FourBandEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiV2.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/foundation/StereoReverbCore.h"

#include <algorithm>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Times the two multi-effects and, separately, the parts they are built from, so that a whole can
// be compared with its children. The templates build a parent, a stream at tempo 120 and the
// effect, then leave preparation and measurement to EffectBench::run; they differ only in whether
// controls are set first. The reverb core has no effect interface, so ChildStereoReverbCore
// repeats the warm-up, timing and core_percent calculation by hand. The registrations at the end
// run everything five times and report only the aggregates.
template <class Effect> void defaults(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, EffectBench::blockFrames, 120.0);
    Effect effect(&parent, nullptr);
    EffectBench::run(state, effect, stream);
}

template <class Effect> void everySectionOn(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, EffectBench::blockFrames, 120.0);
    Effect effect(&parent, nullptr);
    // Controls are named by the shared base's enum, while setParameter takes a row. Asking the
    // effect itself for the row lets one list of controls serve both multi-effects, even where
    // their rows differ.
    const auto set = [&](SynthMultiBase::Control control, float value)
    { effect.setParameter(effect.rowOf(control), value); };
    // The switches go fully on, then three further values are set. The feedback setup is written
    // as a fraction, 18 / 23 or about 0.783, which is step 18 on a scale running from 0 to 23.
    for (SynthMultiBase::Control on :
         {SynthMultiBase::driveOn, SynthMultiBase::mod1On, SynthMultiBase::mod2On, SynthMultiBase::pitchOn,
          SynthMultiBase::delOn, SynthMultiBase::revOn, SynthMultiBase::compOn, SynthMultiBase::eqOn,
          SynthMultiBase::wetEQOn, SynthMultiBase::envFdbkOn, SynthMultiBase::fdbkResetOn})
        set(on, 1.0f);
    set(SynthMultiBase::fdbkSetup, 18.0f / 23.0f);
    set(SynthMultiBase::outLimit, 0.5f);
    set(SynthMultiBase::pitchPosition, 1.0f);
    // Called last, so that the whole run is measured with the sections already on.
    EffectBench::run(state, effect, stream);
}

/** A child on its own, at its own defaults. */
template <class Effect> void child(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, EffectBench::blockFrames, 120.0);
    // Nothing is set on the child, whereas everySectionOn does change controls. Its figure is
    // therefore for the child's own defaults, which need not match its settings inside a
    // multi-effect, and the children need not add up exactly to the whole.
    Effect effect(&parent, nullptr);
    EffectBench::run(state, effect, stream);
}

/** The reverb core is no effect of its own: its block, in place, by the same measure. */
void ChildStereoReverbCore(benchmark::State& state)
{
    StereoReverbCore reverb;
    reverb.setSampleRate(EffectBench::sampleRate);
    const std::vector<float> inLeft = TestSupport::Dsp::noise(EffectBench::blockFrames, 1, 0.5f);
    const std::vector<float> inRight = TestSupport::Dsp::noise(EffectBench::blockFrames, 2, 0.5f);
    std::vector<float> left(inLeft), right(inRight);
    // Untimed warm-up: 200 blocks of 512 frames are about 2.13 s of sound, so the timing starts
    // with a reverb already filled by the input rather than an empty one.
    for (int i = 0; i < 200; ++i)
    {
        // processMulti works in place, so the noise is restored before each call; otherwise the
        // reverb would be fed its own output.
        left = inLeft;
        right = inRight;
        reverb.processMulti(left.data(), right.data(), EffectBench::blockFrames);
    }
    // Read once around the whole loop, so the two copies per iteration are part of the result,
    // unlike the warm-up.
    const double start = EffectBench::threadSeconds();
    for (auto _ : state)
    {
        std::copy(inLeft.begin(), inLeft.end(), left.begin());
        std::copy(inRight.begin(), inRight.end(), right.begin());
        reverb.processMulti(left.data(), right.data(), EffectBench::blockFrames);
        benchmark::DoNotOptimize(left.data());
        benchmark::ClobberMemory();
    }
    const double elapsed = EffectBench::threadSeconds() - start;
    // Audio time covers only the timed iterations. With 6000 of them it is 64 s, and 0.64 s of
    // thread time gives 1 percent.
    const double audio = double(state.iterations()) * EffectBench::blockFrames / EffectBench::sampleRate;
    state.counters["core_percent"] = benchmark::Counter(100.0 * elapsed / audio);
}

void SynthMultiDefaults(benchmark::State& state)
{
    defaults<SynthMulti>(state);
}

void SynthMultiEverySectionOn(benchmark::State& state)
{
    everySectionOn<SynthMulti>(state);
}

void SynthMultiV2Defaults(benchmark::State& state)
{
    defaults<SynthMultiV2>(state);
}

void SynthMultiV2EverySectionOn(benchmark::State& state)
{
    everySectionOn<SynthMultiV2>(state);
}
} // namespace

// Five repetitions show how far the results scatter; only statistics such as the mean, median and
// standard deviation are printed, for core_percent as well as for the times.
BENCHMARK(SynthMultiDefaults)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SynthMultiEverySectionOn)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SynthMultiV2Defaults)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SynthMultiV2EverySectionOn)->Repetitions(5)->ReportAggregatesOnly(true);
// The template instance is registered directly, so without Name the report would show the template
// expression instead of a plain label.
BENCHMARK(child<ProfiledDistortion>)
    ->Name("ChildProfiledDistortion")
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(child<DoubleVibrato>)->Name("ChildDoubleVibrato")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(child<Chorus>)->Name("ChildChorus")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(child<PitchShifter>)->Name("ChildPitchShifter")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(child<Compressor>)->Name("ChildCompressor")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(child<ThreeBandEQ>)->Name("ChildThreeBandEQ")->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(child<FourBandEQ>)->Name("ChildFourBandEQ")->Repetitions(5)->ReportAggregatesOnly(true);
// An ordinary function, whose own name already follows the Child pattern, so no Name is needed.
BENCHMARK(ChildStereoReverbCore)->Repetitions(5)->ReportAggregatesOnly(true);
