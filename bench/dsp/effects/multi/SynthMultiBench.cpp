// The multi-effect per 512-frame stereo block at 48 kHz: at its defaults, and with every section
// on (drive, both modulations, tone EQ, auto clear, a coloured loop and the limiter).
#include "bench/dsp/effects/EffectBlockBench.h"

#include "dsp/effects/multi/SynthMulti.h"

using namespace Duzar::Ruzave;

namespace
{
void SynthMultiDefaults(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, EffectBench::blockFrames, 120.0);
    SynthMulti effect(&parent, nullptr);
    EffectBench::run(state, effect, stream);
}

void SynthMultiEverySectionOn(benchmark::State& state)
{
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream(EffectBench::sampleRate, EffectBench::blockFrames, 120.0);
    SynthMulti effect(&parent, nullptr);
    for (int64_t on : {SynthMulti::driveOn, SynthMulti::mod1On, SynthMulti::mod2On, SynthMulti::eqOn,
                       SynthMulti::fdbkResetOn})
        effect.setParameter(on, 1.0f);
    effect.setParameter(SynthMulti::fdbkSetup, 18.0f / 23.0f);
    effect.setParameter(SynthMulti::outLimit, 0.5f);
    effect.setParameter(SynthMulti::pitchPosition, 1.0f);
    EffectBench::run(state, effect, stream);
}
} // namespace

BENCHMARK(SynthMultiDefaults)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(SynthMultiEverySectionOn)->Repetitions(5)->ReportAggregatesOnly(true);
