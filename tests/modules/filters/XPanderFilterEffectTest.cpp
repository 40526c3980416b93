// The multimode filter module and its voices: texts and settings, the class each setting
// builds, the response that ignores them, the seven block routines against the full one, mode
// changes, the smoothers' rules and the first render after a note.
#include "FilterRig.h"

#include "modules/filters/XPanderFilterEffect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <typeinfo>

namespace
{
using Reru::XPanderCore;
using Reru::XPanderFilterEffect;
using V2 = VSimd<float, 2>;
using Vuvazi::Dsp::kXPanderModes;
// The tables below show how settings map onto the arguments: "oversample" 0 or 1 gives N = 2 and 2
// gives N = 4, while A and B follow the cutoff approximation and the distortion model, each held
// at 2.
template <int N, int A, int B> using XVoice = XPanderFilterEffect::Voice<XPanderCore<N, A, B>>;

struct XPanderFixture : ::testing::Test
{
    explicit XPanderFixture(float rate = 44100.0f) : rig(rate) {}

    // Must stay declared before module: members initialise in declaration order, and the
    // initialiser of module already calls rig.add.
    FilterTest::Rig rig;
    XPanderFilterEffect* module = rig.add<XPanderFilterEffect>("@XPANDF");

    /** A voice of the class, noted on and started as a free-standing voice starts. */
    template <class Voice = XVoice<2, 0, 0>> std::unique_ptr<Voice> makeVoice()
    {
        // The voice takes its smoothing coefficients from the module's settings on the way through
        // these calls, so a test stores its settings before it asks for a voice. The caller owns
        // the result, which is not a voice of the module's pool.
        auto voice = std::make_unique<Voice>(module);
        voice->markAllocated();
        voice->noteOn(0, 60, 100);
        voice->startWithoutParent();
        return voice;
    }

    // Returns void because the ASSERT macros need it. A failed assertion leaves only this helper,
    // and the calling test runs on with the settings it had.
    void readSettings(const char* json)
    {
        picojson::value v;
        // picojson::parse returns its error text, so an empty string means the JSON was read.
        ASSERT_TRUE(picojson::parse(v, json).empty());
        ASSERT_TRUE(module->xpanderSettings.readFromJson(v));
    }
};

TEST_F(XPanderFixture, NamesTextsAndTypedValues)
{
    EXPECT_EQ(module->getNumParameters(), 10);
    EXPECT_EQ(module->getPluginKey(), "@XPANDF");
    EXPECT_EQ(module->getPluginName(), "XPander Filter");
    const char* names[] = {"Cutoff", "Rez", "Mode", "", ""};
    const float defaults[] = {0.5f, 0.5f, 0.0f, 0.0f, 0.0f};
    // The two tables start at parameter 5, hence i - 5. "Dry/Wet" sits apart at index 3 and is
    // checked after the loop, because it is the one named here that does not count as a response
    // parameter.
    for (int i = 5; i < 10; ++i)
    {
        EXPECT_EQ(module->getParameterName(i), names[i - 5]);
        EXPECT_EQ(module->getParameterDefault(i), defaults[i - 5]);
        EXPECT_TRUE(module->isResponseParameter(i));
        EXPECT_FALSE(module->isBipolarParameter(i));
    }
    EXPECT_EQ(module->getParameterName(3), "Dry/Wet");
    EXPECT_FALSE(module->isResponseParameter(3));

    struct Case
    {
        int index;
        float value;
        const char* text;
    };
    // Cutoff runs over 134 semitones from 8.176 Hz: 0.5 is note 67, 392 Hz, and 1.0 would be about
    // 18.8 kHz but is held at 18 kHz. A mode is the value times 11, rounded: 0.04 gives 0.44 and
    // stays at index 0, 0.05 gives 0.55 and moves to index 1, 0.32 gives 3.52 and lands on index
    // 4.
    const Case cases[] = {
        {5, 0.5f, "392 Hz"}, {5, 1.0f, "18.00 kHz"}, {5, 0.0f, "8 Hz"}, {7, 0.0f, "LP1"},
        {7, 1.0f, "Phaser"}, {7, 0.5f, "HP1"},       {7, 0.04f, "LP1"}, {7, 0.05f, "LP2"},
        {8, 0.95f, "Notch"}, {8, 0.32f, "BP2"},      {6, 0.5f, "50 %"}, {9, 0.25f, "25 %"},
        {3, 0.5f, "50 %"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(module->getParameterDisplay(c.index, c.value), c.text) << c.index << " " << c.value;

    // The inverse of the same law: 1000 Hz is note 83.21 of the 134.
    EXPECT_NEAR(module->parseParameterText(5, "1000"), 83.21f / 134.0f, 5e-4f);
    // Text above the range is held at 18 kHz first, which is note 133.25, and 133.25 / 134 is
    // about 0.9944. Without the hold the result would pass 1.
    EXPECT_NEAR(module->parseParameterText(5, "20000"), 0.9945f, 2e-4f);
    EXPECT_NEAR(XPanderFilterEffect::cutoffFrequency(0.0f), 8.176f, 1e-3f);
    EXPECT_EQ(module->getParameterRange(5).second, 18000.0f);
}

TEST_F(XPanderFixture, SettingsChooseTheVoiceClass)
{
    // The three numbers are what the settings store after reading, which can differ from what the
    // voice class uses. A null type means that no voice manager is expected.
    struct Case
    {
        const char* json;
        std::int64_t approximation, oversample, model;
        const std::type_info* type;
    };
    // Storing and choosing have different limits. "oversample" 5 is stored as 2, but 0 and -1 are
    // kept as written, and -1 yields no voices. Model 7 and approximation 3 are stored unchanged
    // and act as 2 only when the class is picked. A boolean "cutoffApproximation" overrides the
    // mode beside it: false gives 2, true gives 0.
    const Case cases[] = {
        {"{}", 0, 1, 0, &typeid(XVoice<2, 0, 0>)},
        {R"({"cutoffApproximation": false, "cutoffApproximationMode": 1})", 2, 1, 0,
         &typeid(XVoice<2, 2, 0>)},
        {R"({"cutoffApproximation": true, "cutoffApproximationMode": 1})", 0, 1, 0, &typeid(XVoice<2, 0, 0>)},
        {R"({"cutoffApproximationMode": 1})", 1, 1, 0, &typeid(XVoice<2, 1, 0>)},
        {R"({"oversample": 5})", 0, 2, 0, &typeid(XVoice<4, 0, 0>)},
        {R"({"oversample": 0})", 0, 0, 0, &typeid(XVoice<2, 0, 0>)},
        {R"({"oversample": -1})", 0, -1, 0, nullptr},
        {R"({"distortionModel": 7})", 0, 1, 7, &typeid(XVoice<2, 0, 2>)},
        {R"({"cutoffApproximationMode": 3, "distortionModel": 1, "oversample": 2})", 3, 2, 1,
         &typeid(XVoice<4, 2, 1>)},
        // Members of another kind than written read as absent.
        {R"({"cutoffApproximation": 1, "oversample": "2", "distortionModel": 1.5})", 0, 1, 0,
         &typeid(XVoice<2, 0, 0>)},
    };
    // The rows share one module, so they also show that a member absent from the JSON goes back to
    // its default: the row after approximation mode 1 names only "oversample" and expects
    // approximation 0 again.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        readSettings(c.json);
        EXPECT_EQ(module->xpanderSettings.cutoffApproximationMode.load(), c.approximation);
        EXPECT_EQ(module->xpanderSettings.oversample.load(), c.oversample);
        EXPECT_EQ(module->xpanderSettings.distortionModel.load(), c.model);
        // The pool is rebuilt here so that its voices have the class the new settings ask for. The
        // manager is loaded after this call, since the pointer read before it belongs to the
        // earlier pool.
        module->recreateVoiceManager();
        auto* manager = module->voiceManager.load();
        if (c.type == nullptr)
        {
            EXPECT_EQ(manager, nullptr);
            continue;
        }
        ASSERT_NE(manager, nullptr);
        Vuvazi::IVoice* voice = manager->getPoolVoice(0);
        // typeid on the dereferenced pointer gives the dynamic class, N, A and B included, so a
        // wrong template argument shows even where the sound would hardly differ.
        EXPECT_EQ(typeid(*voice), *c.type);
        // Pool voices must start on a 32-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(voice) % 32, 0u);
    }
}

TEST_F(XPanderFixture, SettingsRoundTripAndNegativeTimesReadAsZero)
{
    // Each value stored here differs from the default seen elsewhere in these tests, so a member
    // lost in writing or reading would come back as its default and fail.
    auto& s = module->xpanderSettings;
    s.cutoffApproximationMode.store(1);
    s.cutoffSmoothingTimeMs.store(12.5f);
    s.rezSmoothingTimeMs.store(3.0f);
    s.morphSmoothingTimeMs.store(0.0f);
    s.dryWetSmoothingTimeMs.store(7.0f);
    s.oversample.store(2);
    s.distortionModel.store(2);
    picojson::value written;
    s.writeToJson(written);
    XPanderFilterEffect::ReruXPanderFilterSettings read;
    ASSERT_TRUE(read.readFromJson(written));
    EXPECT_EQ(read.cutoffApproximationMode.load(), 1);
    EXPECT_EQ(read.cutoffSmoothingTimeMs.load(), 12.5f);
    EXPECT_EQ(read.rezSmoothingTimeMs.load(), 3.0f);
    EXPECT_EQ(read.morphSmoothingTimeMs.load(), 0.0f);
    EXPECT_EQ(read.dryWetSmoothingTimeMs.load(), 7.0f);
    EXPECT_EQ(read.oversample.load(), 2);
    EXPECT_EQ(read.distortionModel.load(), 2);
    // The number kind matters: the reader treats a member of another kind as absent, as the 1.5 in
    // the voice class table shows, so "oversample" has to be written as an integer.
    EXPECT_TRUE(written.get("oversample").is<std::int64_t>());

    readSettings(R"({"cutoffSmoothingTimeMs": -50, "rezSmoothingTimeMs": -1, "morphSmoothingTimeMs": -2,
                     "dryWetSmoothingTimeMs": -3})");
    EXPECT_EQ(s.cutoffSmoothingTimeMs.load(), 0.0f);
    EXPECT_EQ(s.dryWetSmoothingTimeMs.load(), 0.0f);
    auto voice = makeVoice();
    // The coefficient is exp(-2 pi / (time * rate)), so a negative time would give more than 1 and
    // drive the glide away from its target. Read as zero, it gives coefficient 0, a jump.
    for (float c : {voice->cutoff.coefficient, voice->rez.coefficient, voice->morph.coefficient,
                    voice->dryWet.coefficient})
        EXPECT_EQ(c, 0.0f);
}

TEST_F(XPanderFixture, AMonophonicModuleHasOneVoice)
{
    // The last argument makes this instance monophonic. The fixture's module, added without it, is
    // the contrast with more than one voice.
    auto* mono = rig.add<XPanderFilterEffect>("@XPANDF", "mono", false);
    ASSERT_NE(mono, nullptr);
    ASSERT_NE(mono->voiceManager.load(), nullptr);
    EXPECT_EQ(mono->voiceManager.load()->getCapacity(), 1);
    EXPECT_GT(module->voiceManager.load()->getCapacity(), 1);
}

TEST_F(XPanderFixture, ResponseIgnoresTheVariantSettings)
{
    module->setParameter(5, 0.6f);
    module->setParameter(6, 0.7f);
    module->setParameter(7, 0.3f);
    module->setParameter(8, 0.9f);
    module->setParameter(9, 0.4f);
    std::vector<float> reference(2048);
    module->computeImpulseResponse(reference);
    // Guards the comparisons below: two silent buffers would also be equal.
    EXPECT_NE(reference[0], 0.0f);
    EXPECT_NE(reference[100], 0.0f);
    for (const char* json : {R"({"oversample": 2})", R"({"cutoffApproximationMode": 1})",
                             R"({"distortionModel": 2, "cutoffApproximationMode": 0, "oversample": 0})"})
    {
        readSettings(json);
        std::vector<float> out(2048);
        module->computeImpulseResponse(out);
        EXPECT_EQ(out, reference) << json;
    }
    // The counterpart of the loop: a morph of 0 instead of 0.4 must alter the response, so the
    // equality above does not come from a response that ignores everything.
    module->setParameter(9, 0.0f);
    std::vector<float> other(2048);
    module->computeImpulseResponse(other);
    EXPECT_NE(other, reference);
}

// ------------------------------------------------------------------------------------------
// Block routines

using Routine = void (XVoice<2, 0, 0>::*)(float**, float**, std::int32_t, std::int32_t);

/** Output of one routine on a voice whose cutoff, Rez, morph and "Dry/Wet" all move, except the
    ones the routine holds, which sit at their targets; for the full routine those sit at their
    targets with their done flags clear. */
std::vector<float> runRoutine(XPanderFixture& f, Routine routine, bool filter, bool morph, bool dryWet,
                              bool reference, XVoice<2, 0, 0>*& kept)
{
    // Start values for every run: modes 0.3 and 0.8 round to indices 3 and 9, blended at 0.2. The
    // same steps in the same order for the tested and the full routine leave both with equal state
    // before the first sample.
    auto voice = f.makeVoice();
    voice->setParameter(5, 0.3f);
    voice->setParameter(6, 0.4f);
    voice->setParameter(7, 0.3f);
    voice->setParameter(8, 0.8f);
    voice->setParameter(9, 0.2f);
    voice->setParameter(3, 0.9f);
    voice->snapToTargets();
    // The mix is computed by hand and the flag cleared, so no mode change is pending. Some
    // routines apply a pending change and others leave it, which would make the runs differ for a
    // reason this test is not about.
    voice->morphModes(voice->morph.target);
    voice->modeChanged = false;
    // A moving group gets new targets after the snap and so glides. In the reference run a held
    // group has only its settled flags cleared: the full routine then does its per-sample work on
    // values that already equal their targets.
    if (filter)
    {
        voice->setParameter(5, 0.7f);
        voice->setParameter(6, 0.6f);
    }
    else if (reference)
        voice->cutoff.settled = voice->rez.settled = false;
    if (morph)
        voice->setParameter(9, 0.9f);
    else if (reference)
        voice->morph.settled = false;
    if (dryWet)
        voice->setParameter(3, 0.3f);
    else if (reference)
        voice->dryWet.settled = false;
    auto in = FilterTest::goldenInput(300);
    // The right channel is an inverted half of the left, so swapped or shared lanes would show in
    // the result.
    std::vector<float> right(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        right[i] = -0.5f * in[i];
    std::vector<float> outLeft(in.size()), outRight(in.size());
    float* inputs[2] = {in.data(), right.data()};
    // The routine is called twice on one voice, the second time from sample 100, so the state left
    // by one block must carry into the next.
    float* outputs[2] = {outLeft.data(), outRight.data()};
    ((*voice).*routine)(inputs, outputs, 0, 100);
    ((*voice).*routine)(inputs, outputs, 100, 200);
    // The right channel is appended to the left, so one comparison covers both: index 150 is left
    // sample 150, index 450 right sample 150.
    outLeft.insert(outLeft.end(), outRight.begin(), outRight.end());
    // Ownership passes to the caller through kept, because the test still reads the voice's final
    // state.
    kept = voice.release();
    return outLeft;
}

TEST_F(XPanderFixture, EachRoutineEqualsTheFullRoutineBitForBit)
{
    using V = XVoice<2, 0, 0>;
    struct Case
    {
        const char* name;
        Routine routine;
        bool filter, morph, dryWet;
    };
    // processSettled appears twice, since it serves both a moving and a resting "Dry/Wet". The
    // other rows each name the routine made for their set of moving groups.
    const Case cases[] = {
        {"processFilterMorphDryWet", &V::processFilterMorphDryWet, true, true, true},
        {"processFilterMorph", &V::processFilterMorph, true, true, false},
        {"processFilterDryWet", &V::processFilterDryWet, true, false, true},
        {"processFilter", &V::processFilter, true, false, false},
        {"processMorphDryWet", &V::processMorphDryWet, false, true, true},
        {"processMorph", &V::processMorph, false, true, false},
        {"processSettled", &V::processSettled, false, false, true},
        {"processSettled", &V::processSettled, false, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.dryWet ? " with Dry/Wet moving" : ""));
        V* voice = nullptr;
        V* full = nullptr;
        const auto out = runRoutine(*this, c.routine, c.filter, c.morph, c.dryWet, false, voice);
        const auto expected =
            runRoutine(*this, &V::processFilterMorphDryWet, c.filter, c.morph, c.dryWet, true, full);
        // Both raw voices are taken over before the first assertion, which could otherwise leave
        // the test and leak them.
        std::unique_ptr<V> a(voice), b(full);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], expected[i]) << i;
        // Equal samples are not enough: the coefficients, the mix and the smoothed value must also
        // match at the end, or the next block could drift apart.
        EXPECT_EQ(a->filter.coefficients.G, b->filter.coefficients.G);
        EXPECT_EQ(a->mix.c2, b->mix.c2);
        EXPECT_EQ(a->dryWet.current, b->dryWet.current);
        // Shows that the routine processed the signal, since a plain copy of the input would match
        // itself as well.
        EXPECT_NE(out[150], FilterTest::goldenInput(300)[150]);
    }
}

TEST_F(XPanderFixture, PendingModeChanges)
{
    using V = XVoice<2, 0, 0>;
    struct Case
    {
        const char* name;
        Routine routine;
        bool applies;
    };
    // A routine that moves the filter but holds the morph takes up a pending mode change on entry.
    // Those that glide the morph, and processSettled, leave the flag standing when called
    // directly, so for the settled state the change has to come from render, as the second half
    // checks.
    const Case cases[] = {
        {"processFilter", &V::processFilter, true},
        {"processFilterDryWet", &V::processFilterDryWet, true},
        {"processFilterMorph", &V::processFilterMorph, false},
        {"processMorph", &V::processMorph, false},
        {"processSettled", &V::processSettled, false},
    };
    // One float per channel is enough because the routines are called with a count of zero, which
    // leaves only their work at the block's entry and exit.
    float dummy[1] = {0.0f};
    float* buffers[2] = {dummy, dummy};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto voice = makeVoice();
        voice->setParameter(9, 0.5f);
        // The morph is put at 0.5 without a glide so that both end modes, indices 0 and 11, weigh
        // in the expected mix.
        voice->morph.snap();
        voice->setParameter(7, 0.0f);
        voice->setParameter(8, 1.0f);
        ASSERT_TRUE(voice->modeChanged);
        ((*voice).*c.routine)(buffers, buffers, 0, 0);
        EXPECT_EQ(voice->modeChanged, !c.applies);
        const auto expected = Vuvazi::Dsp::morphXPanderModes(kXPanderModes[0], kXPanderModes[11], 0.5f);
        // The comparison runs both ways: where the change is not applied, the old mix must still
        // be there and differ in c4.
        EXPECT_EQ(voice->mix.c4 == expected.c4, c.applies);
    }

    // While everything is settled, a new "Mode" sounds from the first sample of the next block.
    auto voice = makeVoice();
    voice->setParameter(3, 1.0f);
    voice->dryWet.jumpTo(1.0f);
    const auto in = FilterTest::goldenInput(128);
    std::vector<float> l, r;
    FilterTest::Rig::render(voice.get(), in, in, l, r);
    voice->setParameter(7, 1.0f);
    // Copied after the first render and before the second, so the copy holds the exact filter
    // state from which the voice continues.
    auto copy = voice->filter;
    FilterTest::Rig::render(voice.get(), in, in, l, r);
    EXPECT_FALSE(voice->modeChanged);
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        // The morph is still at its default 0, so the mix is the pure first mode, and "Mode" 1.0
        // is index 11.
        const V2 dry(in[i], in[i]);
        const V2 wet = copy.tick(dry, kXPanderModes[11]);
        // The blend is written out although the weight is 1: dry + (wet - dry) can round
        // differently from wet, and the comparison below is exact.
        const V2 out = dry + (wet - dry) * V2(1.0f);
        ASSERT_EQ(l[i], out[0]) << i;
    }
}

// ------------------------------------------------------------------------------------------
// Voice

TEST_F(XPanderFixture, SmoothingCoefficientsAndSettling)
{
    auto voice = makeVoice();
    // At 44100 Hz a time of 50 ms is 2205 samples, and exp(-2 pi / 2205) is 0.9971545. The other
    // three have 20 ms, 882 samples, which gives 0.9929015.
    EXPECT_NEAR(voice->cutoff.coefficient, 0.9971545f, 2e-7f);
    EXPECT_NEAR(voice->rez.coefficient, 0.9929015f, 2e-7f);
    EXPECT_NEAR(voice->morph.coefficient, 0.9929015f, 2e-7f);
    EXPECT_NEAR(voice->dryWet.coefficient, 0.9929015f, 2e-7f);

    // A target equal to the moving value ends the glide at once.
    const auto in = FilterTest::goldenInput(64);
    std::vector<float> l, r;
    voice->setParameter(6, 0.9f);
    // Sixty-four samples cover about 37 % of the way at 20 ms, so Rez stands near 0.65 on its path
    // from 0.5 to 0.9 and is safely unsettled.
    FilterTest::Rig::render(voice.get(), in, in, l, r);
    ASSERT_FALSE(voice->rez.settled);
    const float reached = voice->rez.current;
    voice->rez.setTarget(reached);
    EXPECT_TRUE(voice->rez.settled);
    FilterTest::Rig::render(voice.get(), in, in, l, r);
    EXPECT_EQ(voice->rez.current, reached);

    // A render of no samples still ends a glide within its threshold, and answers true.
    voice->setParameter(6, 0.2f);
    // The threshold is 0.002 of the step set by the new target, so it must be read after
    // setParameter. Half of it puts the value inside the range in which a block end snaps to the
    // target.
    voice->rez.current = 0.2f + voice->rez.threshold * 0.5f;
    float* channels[2] = {l.data(), r.data()};
    EXPECT_TRUE(voice->render(channels, channels, 0, 0));
    EXPECT_TRUE(voice->rez.settled);
    EXPECT_EQ(voice->rez.current, 0.2f);
}

TEST_F(XPanderFixture, ASmoothingTimeOfZeroJumpsAtTheNextBlock)
{
    // Set before the voices are made, since they take their coefficients at the start.
    module->xpanderSettings.cutoffSmoothingTimeMs.store(0.0f);
    auto gliding = makeVoice();
    auto snapped = makeVoice();
    const auto in = FilterTest::goldenInput(128);
    std::vector<float> l, r, l2, r2;
    FilterTest::Rig::render(gliding.get(), in, in, l, r);
    FilterTest::Rig::render(snapped.get(), in, in, l2, r2);
    gliding->setParameter(5, 0.8f);
    snapped->setParameter(5, 0.8f);
    // snap() moves only the smoother, so the filter coefficients are computed by hand, Rez first
    // and cutoff second. This is the state the gliding voice must reach by its first sample.
    snapped->cutoff.snap();
    snapped->filter.computeCoefficients(snapped->rez.target, snapped->cutoff.target);
    // Even with a time of zero the new target leaves the smoother unsettled; the flag is set at
    // the end of the block, after the jump.
    EXPECT_FALSE(gliding->cutoff.settled);
    FilterTest::Rig::render(gliding.get(), in, in, l, r);
    FilterTest::Rig::render(snapped.get(), in, in, l2, r2);
    EXPECT_EQ(l, l2);
    EXPECT_TRUE(gliding->cutoff.settled);
}

TEST_F(XPanderFixture, TheFirstRenderAfterANoteUsesThePushedModes)
{
    // The values go to the module, and starting the voice pushes them on. "Mode" 0.5 is 5.5 before
    // rounding and picks index 6, 1.0 picks index 11, and the morph of 0.25 is reached without a
    // glide.
    module->setParameter(7, 0.5f);
    module->setParameter(8, 1.0f);
    module->setParameter(9, 0.25f);
    auto* voice = dynamic_cast<XVoice<2, 0, 0>*>(FilterTest::Rig::startVoice(module));
    ASSERT_NE(voice, nullptr);
    EXPECT_TRUE(voice->cutoff.settled && voice->rez.settled && voice->morph.settled && voice->dryWet.settled);
    // The smoothers are settled but the mix is not yet computed: the flag carries that work to the
    // first render.
    EXPECT_TRUE(voice->modeChanged);
    const auto in = FilterTest::goldenInput(32);
    std::vector<float> l, r;
    FilterTest::Rig::render(voice, in, in, l, r);
    EXPECT_FALSE(voice->modeChanged);
    const auto expected = Vuvazi::Dsp::morphXPanderModes(kXPanderModes[6], kXPanderModes[11], 0.25f);
    EXPECT_EQ(voice->mix.c3, expected.c3);
    EXPECT_EQ(voice->mix.gain, expected.gain);
}

struct HeldCutoff : ::testing::TestWithParam<std::pair<float, float>>
{
};

// The parameter is the sample rate and the expected cutoff divided by that rate. At 32000 Hz the
// top cutoff gives 18000 / 32000 = 0.5625 and is held at 0.49; from about 36735 Hz upwards the
// quotient is below 0.49 and passes unchanged. No note or render is needed, as setParameter sets
// the target directly.
TEST_P(HeldCutoff, TheNormalisedCutoffStopsAt049)
{
    const auto [rate, expected] = GetParam();
    FilterTest::Rig rig(rate);
    auto* module = rig.add<XPanderFilterEffect>("@XPANDF");
    auto voice = std::make_unique<XVoice<2, 0, 0>>(module);
    voice->setParameter(5, 1.0f);
    EXPECT_NEAR(voice->cutoff.target, expected, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(Rates, HeldCutoff,
                         ::testing::Values(std::make_pair(32000.0f, 0.49f), std::make_pair(36000.0f, 0.49f),
                                           std::make_pair(37000.0f, 18000.0f / 37000.0f),
                                           std::make_pair(44100.0f, 18000.0f / 44100.0f)));
} // namespace

namespace
{
// Through a layer's state: the settings come back and choose the class of the rebuilt voices.
TEST(XPanderFilterEngine, ALayerStateBringsBackTheSettingsAndTheirVoiceClass)
{
    FilterTest::Rig rig;
    auto* module = rig.add<XPanderFilterEffect>("@XPANDF", "x");
    module->setParameter(7, 0.75f);
    module->xpanderSettings.oversample.store(2);
    module->xpanderSettings.distortionModel.store(1);
    module->xpanderSettings.dryWetSmoothingTimeMs.store(5.0f);
    picojson::object program;
    rig.layer.layer->getProgramState(program, false);
    picojson::value state(program);

    FilterTest::Rig other;
    ASSERT_TRUE(other.layer.layer->setProgramState(state, false));
    // Each pass overwrites the pointer, so the last effect decides. That works because the saved
    // layer had a single effect added to it.
    XPanderFilterEffect* read = nullptr;
    for (auto* effect : Reru::EffectsStack::Reader(other.layer.layer->effects))
        read = dynamic_cast<XPanderFilterEffect*>(effect);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->xpanderSettings.oversample.load(), 2);
    EXPECT_EQ(read->getDryWetSmoothingTimeMs(), 5.0f);
    EXPECT_FLOAT_EQ(read->getParameter(7), 0.75f);
    // The voice class is read only after this call, when the pool has been built from the restored
    // settings: oversample 2 and model 1 give <4, 0, 1>.
    read->changeProcessingLevel(0);
    auto* manager = read->voiceManager.load();
    ASSERT_NE(manager, nullptr);
    Vuvazi::IVoice* voice = manager->getPoolVoice(0);
    EXPECT_EQ(typeid(*voice), typeid(XVoice<4, 0, 1>));
}
} // namespace

namespace
{
// The fold of model 2 grows with the fourth power of a large input: a ladder driven past the
// numbers is cleared, and nothing that is not a number leaves the voice.
TEST_F(XPanderFixture, AFoldDrivenPastTheNumbersIsCleared)
{
    module->setParameter(6, 1.0f);
    auto voice = makeVoice<XVoice<2, 0, 2>>();
    voice->setParameter(3, 1.0f);
    voice->dryWet.jumpTo(1.0f);
    // 1e30 fits in a float, but its square already exceeds the largest float, about 3.4e38, so the
    // fold overflows at once.
    std::vector<float> loud(64, 1e30f), l, r;
    FilterTest::Rig::render(voice.get(), loud, loud, l, r);
    for (std::size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
    const auto quiet = FilterTest::goldenInput(64);
    // The same voice goes on without a reset. An infinity or NaN left in the filter's state would
    // feed back into these quiet samples, so finite output shows the state was cleared.
    FilterTest::Rig::render(voice.get(), quiet, quiet, l, r);
    for (std::size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE(std::isfinite(l[i])) << i;
    EXPECT_TRUE(voice->filter.isFinite());
}
} // namespace
