// plume-sanitize: address
// plume-libs: plume_allocation_counter
#include "DrumModelsKit.h"

#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthKick.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthModal.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthNoise.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthResonator.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

using namespace Duzar::Ruzave;

namespace
{
// Every field of a block at v: the floats and the integer choices alike.
template <typename Block> Block filled(float v);

// The braces fill the fields by position, so the casts must stand exactly where the integer fields
// are: a float variable does not convert to an integer inside braces without one. The casts
// truncate, so 0 and 1 arrive unchanged while 0.5 gives 0.5 in the floats and 0 in the integers. A
// field added to or moved in a block needs the matching change here.
template <> DrumSynth::KickParams filled(float v)
{
    DrumSynth::KickParams p{v, v, v, v, v, v, v, v, v, v, int32_t(v), v, v, v, v, v, v};
    return p;
}
template <> DrumSynth::Kick9Params filled(float v)
{
    DrumSynth::Kick9Params p{v, v, v, v, v, v, v, v, v, v, v,          v,          v,          v,
                             v, v, v, v, v, v, v, v, v, v, int32_t(v), uint8_t(v), uint8_t(v), v};
    return p;
}
template <> DrumSynth::ModalParams filled(float v)
{
    DrumSynth::ModalParams p{v, v, v, v, v, v, v, v, v, v, v,          int32_t(v), v, v,
                             v, v, v, v, v, v, v, v, v, v, uint8_t(v), uint8_t(v), v, v};
    return p;
}
template <> DrumSynth::GrainNoiseParams filled(float v)
{
    DrumSynth::GrainNoiseParams p{v, v,          int32_t(v), v, v, v, v, v, v, v, v, v, v, v, v, v,
                                  v, int32_t(v), int32_t(v), v, v, v, v, v, v, v, v, v, v, v, v};
    return p;
}
template <> DrumSynth::SampleLayerParams filled(float v)
{
    DrumSynth::SampleLayerParams p{v, v, v, v, v, v, v, v, v, v, int32_t(v), v, int32_t(v), v, v, v};
    return p;
}
template <> DrumSynth::ResonatorParams filled(float v)
{
    DrumSynth::ResonatorParams p{v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v, v};
    return p;
}

// One of each model, built afresh for every case so that no state carries over from the one
// before. Each must be started before renderAll runs it.
struct Models
{
    DrumSynth::KickModel kick;
    DrumSynth::Kick9Model kick9;
    DrumSynth::ModalModel modal;
    DrumSynth::GrainNoiseModel grains;
    DrumSynth::SampleLayerModel layer;
    DrumSynth::ResonatorModel resonator;
};

/** Renders every model for frames samples in blocks of 64; false at the first value that is not
    finite. */
bool renderAll(Models& m, int64_t frames, const char*& which)
{
    float l, r;
    bool flag;
    // Whole blocks only, so the count rounds up: 441000 frames take 6891 blocks, or 441024
    // samples, while 4800 take exactly 75.
    for (int64_t done = 0; done < frames; done += 64)
    {
        // Wrapping comes once per block, ahead of its samples, so the phases run on unwrapped for
        // the 64 samples in between.
        m.kick.wrapPhases();
        m.kick9.wrapPhase();
        m.modal.wrapPhases();
        m.resonator.wrapPhases();
        for (int i = 0; i < 64; ++i)
        {
            // The comma stores the model's name and then returns false, so the caller learns which
            // model failed first. The stereo models share l and r, so each pair is tested before
            // the next call overwrites it.
            if (!std::isfinite(m.kick.renderSample())) return which = "kick", false;
            if (!std::isfinite(m.kick9.renderSample())) return which = "nine kick", false;
            m.modal.renderSample(l, r);
            if (!std::isfinite(l) || !std::isfinite(r)) return which = "modal", false;
            m.grains.renderSample(l, r, flag);
            if (!std::isfinite(l) || !std::isfinite(r)) return which = "grain noise", false;
            m.layer.renderSample(l, r, flag, 1.0f);
            if (!std::isfinite(l) || !std::isfinite(r)) return which = "sample layer", false;
            if (!std::isfinite(m.resonator.renderSample(flag))) return which = "resonator", false;
        }
        // Called after the block's samples, so whatever it changes first applies to the next
        // block.
        m.modal.updateRenderMode();
    }
    return true;
}
} // namespace

TEST(DrumModelsSafety, EveryModelStaysFiniteWithAllZeroAndAllOneBlocks)
{
    // Each table holds exactly the frames announced to start, 4410 mono values or 45061
    // interleaved pairs, so a read just past the end leaves the allocation and the address
    // sanitiser reports it. They are declared outside the loops to outlive every model that reads
    // them.
    const auto mono = DrumModelsKit::noiseTable(4410, 1, 5);
    const auto stereo = DrumModelsKit::noiseTable(45061, 2, 6);
    const int16_t* bands[12];
    for (auto& b : bands)
        b = stereo.data();
    for (float rate : {44100.0f, 96000.0f})
        for (float v : {0.0f, 1.0f})
            for (bool withTables : {true, false})
            {
                SCOPED_TRACE(testing::Message()
                             << rate << " Hz, all " << v << (withTables ? "" : ", no tables"));
                const float period = 1.0f / rate;
                // Without tables only the pointers become null; the frame counts passed below stay
                // at 4410 and 45061.
                const int16_t* m1 = withTables ? mono.data() : nullptr;
                const int16_t* s2 = withTables ? stereo.data() : nullptr;
                Models m;
                m.kick.start(filled<DrumSynth::KickParams>(v), m1, 4410, period, 1.0f);
                m.kick9.start(filled<DrumSynth::Kick9Params>(v), s2, 45061, period, 1.0f);
                m.modal.start(filled<DrumSynth::ModalParams>(v), period, 1.0f);
                // This flag is true when v is 1 and the sample layer's is true when v is 0, so
                // both models meet both settings over the two values of v.
                m.grains.start(withTables ? bands : nullptr, filled<DrumSynth::GrainNoiseParams>(v), 45061,
                               v != 0.0f, period);
                m.layer.start(s2, 45061, v == 0.0f, filled<DrumSynth::SampleLayerParams>(v), period);
                m.resonator.start(filled<DrumSynth::ResonatorParams>(v), m1, 4410, period, 1.0f);
                const char* which = "";
                // Counted after the models are built and started, so only rendering has to be free
                // of allocations. If the expectation in between fails, building its message can
                // raise the count too.
                const long before = TestSupport::allocationCountOnThisThread();
                EXPECT_TRUE(renderAll(m, int64_t(10.0f * rate), which)) << which;
                EXPECT_EQ(TestSupport::allocationCountOnThisThread(), before);
            }
}

TEST(DrumModelsSafety, OneFrameTablesAtHighPitchStayInside)
{
    // A table of one frame read at 20 kHz steps 200 table lengths per sample.
    const int16_t one[2] = {12000, -12000};
    const int16_t* bands[12];
    for (auto& b : bands)
        b = one;
    const float period = 1.0f / 48000.0f;
    Models m;
    // Starts from the middle of every field, then raises only those that push the read speed or
    // bring in the rumble, all before start receives the block.
    auto kick = filled<DrumSynth::KickParams>(0.5f);
    kick.frequency = kick.startFrequency = 20000.0f;
    kick.rumble = 1.0f;
    m.kick.start(kick, one, 1, period, 1.0f);
    auto nine = filled<DrumSynth::Kick9Params>(0.5f);
    nine.frequency = nine.startFrequency = 20000.0f;
    m.kick9.start(nine, one, 1, period, 1.0f);
    m.modal.start(filled<DrumSynth::ModalParams>(0.5f), period, 1.0f);
    auto grains = filled<DrumSynth::GrainNoiseParams>(0.5f);
    grains.tune = 400.0f;
    m.grains.start(bands, grains, 1, true, period);
    auto layer = filled<DrumSynth::SampleLayerParams>(0.5f);
    layer.tune = 2.0f;
    m.layer.start(one, 1, true, layer, period);
    auto res = filled<DrumSynth::ResonatorParams>(0.5f);
    res.frequency1 = 20000.0f;
    m.resonator.start(res, one, 1, period, 1.0f);
    const char* which = "";
    EXPECT_TRUE(renderAll(m, 4800, which)) << which;
    // With one frame the only valid index is 0, so the position must stay below 1. Taking the
    // length off just once would not do: a step of 200 would still leave 199.
    EXPECT_GE(m.kick.noise.position, 0.0f);
    EXPECT_LT(m.kick.noise.position, 1.0f);
    EXPECT_LT(m.resonator.noise.position, 1.0f);
}
