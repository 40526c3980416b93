// The surround panners, the downmix and the channel router on a 512-frame 5.1 block at 48 kHz,
// given as "core%" (1 means 1 % of one core).
#include "bench/dsp/effects/SurroundBlockBench.h"

#include "dsp/effects/surround/ChannelRouter.h"
#include "dsp/effects/surround/StereoSurroundPan.h"
#include "dsp/effects/surround/SurroundDownmix.h"
#include "dsp/effects/surround/SurroundPan.h"

using namespace Duzar::Ruzave;

namespace
{
void BM_SurroundPanDefaults(benchmark::State& state)
{
    // An empty list passes no parameter values, so this is the baseline for the rotating case
    // below.
    SurroundBench::run<SurroundPan>(state, {});
}

// The LFO turning the field: a new design every control period.
void BM_SurroundPanRotating(benchmark::State& state)
{
    SurroundBench::run<SurroundPan>(state, {{SurroundPan::autoRotate, 1.0f},
                                            {SurroundPan::rate, 0.8f},
                                            {SurroundPan::frontDivergence, 0.5f},
                                            {SurroundPan::center, 0.5f},
                                            {SurroundPan::lfeLevel, 0.6f}});
}

void BM_StereoSurroundPanDefaults(benchmark::State& state)
{
    SurroundBench::run<StereoSurroundPan>(state, {});
}

// The same rate and LFE level as the rotating SurroundPan, but without divergence and centre
// values, so the two results differ by more than the class.
void BM_StereoSurroundPanRotating(benchmark::State& state)
{
    SurroundBench::run<StereoSurroundPan>(state, {{StereoSurroundPan::autoRotate, 1.0f},
                                                  {StereoSurroundPan::rate, 0.8f},
                                                  {StereoSurroundPan::lfeLevel, 0.6f}});
}

void BM_SurroundDownmixDefaults(benchmark::State& state)
{
    SurroundBench::run<SurroundDownmix>(state, {});
}

// All three fold parameters are at 0; set against the defaults, this shows whether the folds
// change the cost.
void BM_SurroundDownmixNoFolds(benchmark::State& state)
{
    SurroundBench::run<SurroundDownmix>(state, {{SurroundDownmix::downmixLsRs, 0.0f},
                                                {SurroundDownmix::downmixC, 0.0f},
                                                {SurroundDownmix::downmixLFE, 0.0f}});
}

void BM_ChannelRouterDefaults(benchmark::State& state)
{
    SurroundBench::run<ChannelRouter>(state, {});
}

// The values are steps of one sixth: 2/6, 1/6, 0 and 5/6 give four outputs four different
// settings. Outputs that are not listed get no value here.
void BM_ChannelRouterShuffled(benchmark::State& state)
{
    SurroundBench::run<ChannelRouter>(state, {{ChannelRouter::outL, 2.0f / 6.0f},
                                              {ChannelRouter::outR, 1.0f / 6.0f},
                                              {ChannelRouter::outC, 0.0f},
                                              {ChannelRouter::outLFE, 5.0f / 6.0f}});
}
} // namespace

// The functions have internal linkage, so they must be registered in this same source file. The
// function name becomes the benchmark's name in the report, and renaming one breaks comparison
// with saved results.
BENCHMARK(BM_SurroundPanDefaults);
BENCHMARK(BM_SurroundPanRotating);
BENCHMARK(BM_StereoSurroundPanDefaults);
BENCHMARK(BM_StereoSurroundPanRotating);
BENCHMARK(BM_SurroundDownmixDefaults);
BENCHMARK(BM_SurroundDownmixNoFolds);
BENCHMARK(BM_ChannelRouterDefaults);
BENCHMARK(BM_ChannelRouterShuffled);
