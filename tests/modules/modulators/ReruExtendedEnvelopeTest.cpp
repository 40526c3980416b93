#include "tests/modules/modulators/ModulatorRig.h"

#include "content/ProjectTempoSyncDivisionsManagers.h"
#include "modules/modulators/ReruExtendedEnvelope.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

namespace
{
using Reru::ReruExtendedEnvelope;
using Voice = ReruExtendedEnvelope::Voice;

// The rig is declared before the envelope because members are built in declaration order and the
// envelope's initializer calls rig.add. The pointer is a member so that a test can replace it and
// play() then follows the new module.
struct EnvelopeFixture : ::testing::Test
{
    ModulatorTest::ModulatorRig rig;
    ReruExtendedEnvelope* envelope = rig.add<ReruExtendedEnvelope>("@ADSRxt");

    // Returns the last active voice, taken to be the one just started. The check inside is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value, so null can
    // still come back and callers assert again.
    Voice* play(std::uint8_t note = 60)
    {
        envelope->noteOn(0, note, 100);
        Voice* voice = ModulatorTest::activeVoice<Voice>(envelope, envelope->getNumActiveVoices() - 1);
        EXPECT_NE(voice, nullptr);
        return voice;
    }
};

// The tests below address parameters by index, so a parameter inserted or moved would silently
// redirect them; the count and the names at 14, 15 and 22 pin the layout. The names are compared
// exactly, including their uneven capitals.
TEST_F(EnvelopeFixture, IsAModulatorWithItsParametersAndOutputs)
{
    ASSERT_NE(envelope, nullptr);
    EXPECT_EQ(envelope->getPluginKey(), "@ADSRxt");
    EXPECT_EQ(envelope->getNumParameters(), 23);
    EXPECT_EQ(envelope->getParameterName(14), "Attack Curve");
    EXPECT_EQ(envelope->getParameterName(15), "Decay1 curve");
    EXPECT_EQ(envelope->getParameterName(22), "TrueLegato Retrigger");
    EXPECT_EQ(envelope->getOutputLabel(0), "Env");
    EXPECT_EQ(envelope->getOutputLabel(1), "Stage");
    EXPECT_EQ(envelope->getOutputLabel(2), "Inverted");
    EXPECT_TRUE(envelope->canBeMainEnvelope());
}

TEST_F(EnvelopeFixture, Texts)
{
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // The rows also cover the edges: the switch at 19 still reads OFF at exactly 0.5 and turns ON
    // above it, and the time scale runs from a quarter through 100 % at its centre to four times.
    const Case cases[] = {
        {7, 0.1f, "5.0 ms"},   {8, 0.5f, "1.88 s"}, {9, 0.5f, "3.13 s"},    {10, 0.5f, "3.13 s"},
        {13, 0.1f, "26 ms"},   {8, 0.0f, "0.0 ms"}, {18, 0.0f, "25 %"},     {18, 0.5f, "100 %"},
        {18, 1.0f, "400 %"},   {20, 0.25f, "Loop"}, {20, 1.0f, "One-Shot"}, {22, 0.75f, "Note On/Restore"},
        {22, 0.5f, "Note On"}, {19, 0.5f, "OFF"},   {19, 0.51f, "ON"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(envelope->getParameterDisplay(c.index, c.value), c.text);
    }
}

TEST_F(EnvelopeFixture, TypedTimesRoundTrip)
{
    // Typed times are milliseconds, and normalizeParameterValue has to invert timeOf for each of
    // the five stage times, both ends included.
    for (std::int32_t index : {7, 8, 9, 10, 13})
        for (float v : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f})
        {
            const float ms = envelope->timeOf(index, v);
            EXPECT_NEAR(envelope->normalizeParameterValue(index, ms), v, 1e-4f) << index << " " << v;
        }
    // A typed time below the range clamps to 0 instead of giving a negative parameter value.
    EXPECT_EQ(envelope->normalizeParameterValue(8, -5.0f), 0.0f);
}

TEST_F(EnvelopeFixture, StageLengthsFollowTheTimeLawAndTheTimescale)
{
    // The tick counts below hold only at this sample rate and control period, so both are asserted
    // first.
    ASSERT_EQ(envelope->getSampleRate(), 44100.0f);
    ASSERT_EQ(envelope->getControlPeriod(), 128);
    Voice* voice = play();
    ASSERT_NE(voice, nullptr);
    // 646 ticks at 44100 / 128 per second are 1.875 s, the attack time shown as 1.88 s for a value
    // of 0.5.
    EXPECT_EQ(voice->envelope.attackLength, 646);
    voice->applyParameter(8, 0.0f);
    EXPECT_EQ(voice->envelope.attackLength, 0);

    // Timescale 1 multiplies every length by four.
    voice->applyParameter(8, 0.5f);
    voice->applyParameter(18, 1.0f);
    // Scaling before or after the fraction of a tick is dropped can differ by up to four ticks at
    // a factor of 4, hence the tolerance.
    EXPECT_NEAR(static_cast<double>(voice->envelope.attackLength), 4 * 646.0, 4.0);
}

TEST_F(EnvelopeFixture, NegativeSettingsTimesReadAsZero)
{
    // Both ends of the attack range are negative, so no attack value can yield a positive time.
    // Without the floor at zero a stage would get a negative length.
    ModulatorTest::applySettings(envelope, R"({"minAttackTime": -100, "maxAttackTime": -10})");
    Voice* voice = play();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->envelope.attackLength, 0);
    EXPECT_EQ(envelope->timeOf(8, 0.5f), 0.0f);
}

TEST_F(EnvelopeFixture, ZeroTimesLeaveTheSyncFactorAtOne)
{
    // The minimum times must be set to 0 as well, because a control value of 0 otherwise still
    // gives a small time and the sum of the stages would not be zero.
    ModulatorTest::applySettings(envelope, R"({"minAttackTime": 0, "minDecay1Time": 0,
        "minDecay2Time": 0, "minReleaseTime": 0})");
    Voice* voice = play();
    ASSERT_NE(voice, nullptr);
    for (std::int32_t index : {7, 8, 9, 10, 13})
        voice->modulations[static_cast<std::size_t>(index)] = 0.0f;
    // The values are written straight into the voice and the factor is updated by hand, so nothing
    // but updateSyncFactor is exercised. With a total of zero there is nothing to stretch, and the
    // factor is expected to stay 1 rather than become infinite or NaN.
    voice->modulations[21] = 0.5f;
    voice->updateSyncFactor(0.5f);
    EXPECT_EQ(voice->syncFactor, 1.0f);
}

TEST_F(EnvelopeFixture, SyncFitsTheFiveStagesIntoTheDivision)
{
    // An envelope made once the project has its divisions copies them with the endless one.
    picojson::value table = Reru::ProjectTempoSyncDivisionsManagers::builtInTable();
    ASSERT_TRUE(rig.setup.project.getTempoSyncDivisions().readFromJson(table));
    // Replaces the fixture's envelope, which was made before the project had its divisions; play()
    // then uses this one.
    envelope = rig.add<ReruExtendedEnvelope>("@ADSRxt");
    ASSERT_GT(envelope->getActiveTempoSyncDivisions()->size(), 2u);
    EXPECT_EQ(envelope->getActiveTempoSyncDivisions()->size(),
              rig.setup.project.getTempoSyncDivisions().getDefaultDivisions().size() + 1);
    Voice* voice = play();
    ASSERT_NE(voice, nullptr);
    voice->applyParameter(21, 0.0f); // the endless division: unsynced
    EXPECT_EQ(voice->syncFactor, 1.0f);

    const float sync = 0.6f;
    voice->applyParameter(21, sync);
    const float seconds = envelope->syncSeconds(sync);
    ASSERT_GT(seconds, 0.0f);
    const auto& e = voice->envelope;
    const double ticks = static_cast<double>(e.delayLength + e.attackLength + e.decay1Length +
                                             e.decay2Length + e.releaseLength);
    const double expected = seconds * 44100.0 / 128.0;
    // Each of the five lengths drops less than one tick when it is cut to a whole number, so the
    // sum may fall short of the division by up to five ticks but must not exceed it.
    EXPECT_LE(ticks, expected + 1e-6);
    EXPECT_GE(ticks, expected - 5.0);
}

// A note start hands every parameter to the voice in turn, the time scale and the sync after the
// stage times and curves: whatever the scale and the sync factor, the voice's stage lengths and
// curve factors are those of its values, as a double-precision model computes them.
TEST_F(EnvelopeFixture, NoteStartStagesFollowTheirValuesAtEveryScaleAndSync)
{
    picojson::value table = Reru::ProjectTempoSyncDivisionsManagers::builtInTable();
    ASSERT_TRUE(rig.setup.project.getTempoSyncDivisions().readFromJson(table));
    struct Case
    {
        float timescale;
        float sync;
        float time;
        float curve;
    };
    // Timescale 0.5 is a factor of 1, as a voice holds before its first note; 0 the endless
    // division, unsynced.
    const Case cases[] = {{0.5f, 0.0f, 0.3f, 0.7f}, {1.0f, 0.0f, 0.3f, 0.7f},  {0.2f, 0.0f, 0.6f, 0.2f},
                          {0.5f, 0.6f, 0.3f, 0.7f}, {0.8f, 0.45f, 0.5f, 1.0f}, {0.5f, 0.0f, 0.05f, 0.9f}};
    // In the same order as the lengths array below (delay, attack, two decays, release), since the
    // two are compared by position.
    constexpr std::int32_t times[] = {7, 8, 9, 10, 13};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.timescale) + " " + std::to_string(c.sync) + " " +
                     std::to_string(c.time));
        auto* module = rig.add<ReruExtendedEnvelope>("@ADSRxt");
        for (std::int32_t index : times)
            module->setParameter(index, c.time);
        for (std::int32_t index = 14; index <= 17; ++index)
            module->setParameter(index, c.curve);
        module->setParameter(18, c.timescale);
        module->setParameter(21, c.sync);
        module->noteOn(0, 60, 100);
        Voice* voice = ModulatorTest::activeVoice<Voice>(module, module->getNumActiveVoices() - 1);
        ASSERT_NE(voice, nullptr);

        // Ticks per second times the time scale factor 2^(2(2t - 1)): t = 0.5 gives 1, t = 1 gives
        // 4, and t = 0.2 gives 2^-1.2, about 0.435.
        const double scale = std::exp2(2.0 * (2.0 * c.timescale - 1.0)) * 44100.0 / 128.0;
        double seconds = 0.0;
        for (std::int32_t index : times)
            seconds += module->timeOf(index, c.time) * 0.001;
        const double division = module->syncSeconds(c.sync);
        // The sync factor stretches the unscaled stage sum to the division, and the time scale is
        // applied on top of it. At a scale of 0.8 the synced envelope therefore lasts about 2.3
        // divisions.
        const double fit = division > 0.0 ? division / seconds : 1.0;
        // Guards the test itself: a synced case whose factor happened to be 1 would not show
        // whether the factor was applied.
        if (c.sync != 0.0f)
        {
            EXPECT_NE(fit, 1.0);
        }
        const auto& e = voice->envelope;
        const std::int64_t lengths[] = {e.delayLength, e.attackLength, e.decay1Length, e.decay2Length,
                                        e.releaseLength};
        for (std::size_t k = 0; k < std::size(times); ++k)
        {
            const double ticks = module->timeOf(times[k], c.time) * 0.001 * scale * fit;
            // One tick of slack, because the voice and this double-precision model can land on
            // either side of a whole number.
            EXPECT_NEAR(static_cast<double>(lengths[k]), std::floor(ticks), 1.0) << times[k];
        }
        // Built from the voice's own length, so a one-tick difference above does not show up here
        // again. With a curve of 0.7, a length of 200 gives 1 - 0.5 x 0.25 x 0.7 = 0.9125, while
        // any length up to 100 gives 0.825.
        const auto curveOf = [&](std::int64_t length)
        { return 1.0 - (length >= 101 ? 100.0 / static_cast<double>(length) : 1.0) * 0.25 * c.curve; };
        EXPECT_NEAR(e.attackCurve, curveOf(e.attackLength), 1e-6);
        EXPECT_NEAR(e.decay1Curve, curveOf(e.decay1Length), 1e-6);
        EXPECT_NEAR(e.decay2Curve, curveOf(e.decay2Length), 1e-6);
        EXPECT_NEAR(e.releaseCurve, curveOf(e.releaseLength), 1e-6);
    }
}

TEST_F(EnvelopeFixture, RunningSegmentKeepsItsLengthAndSustainShowsNextTick)
{
    Voice* voice = play();
    ASSERT_NE(voice, nullptr);
    // One tick puts the voice into a running segment, so that there is a remaining count to
    // preserve when the attack time changes.
    voice->computeOutput();
    const auto remaining = voice->envelope.remaining;
    voice->applyParameter(8, 0.1f);
    EXPECT_LT(voice->envelope.attackLength, 646);
    EXPECT_EQ(voice->envelope.remaining, remaining);

    // The stage is forced instead of waiting through attack and decays. The new sustain value must
    // then appear at the next tick, with 0.8 as the Stage output for sustain and 1 - 0.3 = 0.7 as
    // the inverted level.
    voice->envelope.stage = Duzar::Ruzave::FM6::StageEnvelope::sustainStage;
    voice->applyParameter(12, 0.3f);
    voice->computeOutput();
    EXPECT_FLOAT_EQ(voice->getOutput(0), 0.3f);
    EXPECT_FLOAT_EQ(voice->getOutput(1), 0.8f);
    EXPECT_FLOAT_EQ(voice->getOutput(2), 0.7f);
}

// The attack's shape through a playing voice against the stage engine's closed form: after n of
// L ticks the distance left to full level is (L - n) / L x k^n, with k = 1 - c/4 for stages of
// up to 100 ticks and k = 1 - (100 / L) x c/4 for longer ones (so they keep a 100-tick shape).
TEST(ExtendedEnvelopeCurve, TheAttackFollowsTheClosedFormShapeAtItsMidpoint)
{
    struct Case
    {
        float curve;
        float time;
    };
    const Case cases[] = {{0.0f, 0.5f}, {1.0f, 0.2f}, {0.5f, 0.2f},
                          {1.0f, 0.5f}, {0.5f, 0.5f}, {0.8f, 0.35f}};
    // The cases must cover both branches of the curve factor. These flags make the test fail if a
    // changed time law moved all of them to one side of 100 ticks.
    bool shortStage = false, longStage = false;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.curve) + " " + std::to_string(c.time));
        ModulatorTest::ModulatorRig rig;
        auto* envelope = rig.add<ReruExtendedEnvelope>("@ADSRxt");
        // With no delay the first tick already belongs to the attack, so ticks can be counted from
        // the note start.
        envelope->setParameter(7, 0.0f);
        envelope->setParameter(8, c.time);
        envelope->setParameter(14, c.curve);
        envelope->noteOn(0, 60, 100);
        Voice* voice = ModulatorTest::activeVoice<Voice>(envelope, envelope->getNumActiveVoices() - 1);
        ASSERT_NE(voice, nullptr);
        ASSERT_EQ(voice->envelope.delayLength, 0);
        const auto L = static_cast<double>(voice->envelope.attackLength);
        ASSERT_GT(L, 4.0);
        (L > 100.0 ? longStage : shortStage) = true;
        const double k = 1.0 - (L > 100.0 ? 100.0 / L : 1.0) * 0.25 * c.curve;
        const auto n = static_cast<int>(L / 2.0);
        // The first tick yields the segment's start (n = 0).
        for (int tick = 0; tick <= n; ++tick)
            voice->computeOutput();
        // With curve 0, k is 1 and the attack is a straight line: L = 646 and n = 323 give 1 - 0.5
        // = 0.5. A larger curve makes k smaller and the midpoint higher.
        const double expected = 1.0 - (L - n) / L * std::pow(k, n);
        EXPECT_NEAR(voice->getOutput(0), expected, 2e-4) << "L " << L << " k " << k;
    }
    EXPECT_TRUE(shortStage);
    EXPECT_TRUE(longStage);
}

TEST_F(EnvelopeFixture, LegatoRetriggerOnNewKeysNotOnReturns)
{
    struct Case
    {
        float legato;
        bool onNewKey;
        bool onReturn;
    };
    // One row for each retrigger mode: off, on new keys, and on new keys as well as on the return
    // to a key still held.
    const Case cases[] = {{0.0f, false, false}, {0.5f, true, false}, {1.0f, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.legato);
        Voice* voice = play();
        ASSERT_NE(voice, nullptr);
        voice->applyParameter(22, c.legato);
        // These ticks move the voice away from its starting state, so a level of 0 in one of the
        // first stages afterwards shows a restart. The same is done again before the return to
        // note 60.
        for (int i = 0; i < 20; ++i)
            voice->computeOutput();
        voice->setNoteAndVelocity(64, 100, false);
        EXPECT_EQ(voice->envelope.level == 0.0f && voice->envelope.stage <= 1, c.onNewKey);
        for (int i = 0; i < 20; ++i)
            voice->computeOutput();
        voice->setNoteAndVelocity(60, 100, true);
        EXPECT_EQ(voice->envelope.level == 0.0f && voice->envelope.stage <= 1, c.onReturn);
        envelope->noteOff(0, 60, 0);
    }
}

TEST_F(EnvelopeFixture, VersionFollowsTheShapeParameters)
{
    // Changing the time scale leaves the version alone, while the two level parameters raise it by
    // one each.
    const int before = envelope->getDataVersion();
    envelope->setParameter(18, 0.9f);
    EXPECT_EQ(envelope->getDataVersion(), before);
    envelope->setParameter(12, 0.2f);
    EXPECT_EQ(envelope->getDataVersion(), before + 1);
    envelope->setParameter(11, 0.2f);
    EXPECT_EQ(envelope->getDataVersion(), before + 2);
}

TEST_F(EnvelopeFixture, DrawnCurveFollowsTheExponentialShape)
{
    // Only an attack: every other time is tiny and the delay is 0.
    for (std::int32_t index : {7, 9, 10, 13})
        envelope->setParameter(index, 0.0f);
    const float c = 0.5f;
    envelope->setParameter(14, c);
    envelope->setParameter(8, 1.0f);
    auto provider = envelope->getWaveformProvider(0, 1001, 0);
    ASSERT_EQ(provider->size(), 1001u);
    EXPECT_EQ(provider->getValueRange(), 0);
    // The drawn width in seconds: the 15 s attack, four times of 0.2 ms, and a further fifth of
    // one second plus that sum, about 18.2 in all.
    const double attack = 15.0, total = (attack + 4 * 0.0002) + 0.2 * (1.0 + attack + 4 * 0.0002);
    for (double u : {0.1, 0.3, 0.6, 0.9})
    {
        const double x = u * attack / total;
        const auto index = static_cast<std::uint64_t>(std::lround(x * 1000.0));
        // Goes back from the rounded index to the attack position it really shows, so rounding is
        // not counted as an error. For u = 0.1, x is about 0.0824, the index 82 and ux about
        // 0.0995.
        const double ux = (static_cast<double>(index) / 1000.0) * total / attack;
        const double expected = (std::exp(-8.0 * c * ux) - 1.0) / (std::exp(-8.0 * c) - 1.0);
        EXPECT_NEAR(provider->getValue(index), expected, 1e-3) << u;
    }
}

TEST_F(EnvelopeFixture, GlobalTriggeringModes)
{
    envelope->setProcessingLevel(1);
    envelope->rebuildVoices(false, true);
    struct Case
    {
        std::int64_t mode;
        // Retriggers on the first key and on a second key held with it.
        bool first;
        bool second;
    };
    // The mode works as two bits: 1 retriggers on the first key, 2 on a key added while another is
    // held, 3 on both and 0 on neither.
    const Case cases[] = {{0, false, false}, {1, true, false}, {2, false, true}, {3, true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        envelope->envelopeSettings.globalTriggeringMode = c.mode;
        Voice* voice = ModulatorTest::activeVoice<Voice>(envelope);
        ASSERT_NE(voice, nullptr);
        // The gate is cleared by hand before each key, so a gate found set afterwards can only
        // come from that message.
        voice->envelope.gate = false;
        // The layer counts the key, then the module hears it.
        const auto send = [&](const std::uint8_t* bytes)
        {
            rig.layer->deliverMidi(bytes, false);
            envelope->processMidiMessage(bytes);
        };
        const std::uint8_t on1[3] = {0x90, 60, 100}, on2[3] = {0x90, 62, 100};
        send(on1);
        EXPECT_EQ(voice->envelope.gate, c.first);
        voice->envelope.gate = false;
        send(on2);
        EXPECT_EQ(voice->envelope.gate, c.second);
        const std::uint8_t off1[3] = {0x80, 60, 0}, off2[3] = {0x80, 62, 0};
        // Both keys are released so that the layer's key count is back at zero and the next mode's
        // first key really counts as a first one.
        send(off1);
        send(off2);
        EXPECT_FALSE(voice->envelope.gate);
    }
}

} // namespace

// The module's tick walks its sounding voices with each voice's update called directly: it steps
// every voice as the voice's own update does, bit for bit, through attack, release and freeze.
TEST(ExtendedEnvelopeTick, TheModulesTickStepsEveryVoiceAsItsOwnUpdateDoes)
{
    ModulatorTest::ModulatorRig rig;
    ReruExtendedEnvelope* ticked = rig.add<ReruExtendedEnvelope>("@ADSRxt");
    ReruExtendedEnvelope* updated = rig.add<ReruExtendedEnvelope>("@ADSRxt");
    ASSERT_NE(ticked, nullptr);
    ASSERT_NE(updated, nullptr);
    for (ReruExtendedEnvelope* envelope : {ticked, updated})
    {
        envelope->setParameter(7, 0.0f);
        envelope->setParameter(8, 0.15f);
        envelope->setParameter(9, 0.2f);
        for (const std::uint8_t note : {60, 62, 64})
            envelope->noteOn(0, note, 100);
    }
    ASSERT_EQ(ticked->getNumActiveVoices(), 3);
    ASSERT_EQ(updated->getNumActiveVoices(), 3);
    const auto voices = [](ReruExtendedEnvelope* envelope, std::int32_t i)
    { return ModulatorTest::activeVoice<Voice>(envelope, i); };
    float frozenLevel = -1.0f;
    bool frozenHeld = true;
    for (int tick = 0; tick < 400; ++tick)
    {
        SCOPED_TRACE(tick);
        if (tick == 40)
            for (ReruExtendedEnvelope* envelope : {ticked, updated})
                envelope->noteOff(0, 62, 0);
        // A frozen voice keeps its level while the others move on.
        if (tick == 60 || tick == 90)
            for (ReruExtendedEnvelope* envelope : {ticked, updated})
                voices(envelope, 0)->applyParameter(4, tick == 60 ? 1.0f : 0.0f);
        ticked->controlTick();
        for (std::int32_t i = 0; i < updated->getNumActiveVoices(); ++i)
            voices(updated, i)->controlUpdate();
        ASSERT_EQ(ticked->getNumActiveVoices(), updated->getNumActiveVoices());
        if (tick == 60) frozenLevel = voices(ticked, 0)->output;
        if (tick > 60 && tick < 90) frozenHeld = frozenHeld && voices(ticked, 0)->output == frozenLevel;
        for (std::int32_t i = 0; i < ticked->getNumActiveVoices(); ++i)
        {
            const Voice* a = voices(ticked, i);
            const Voice* b = voices(updated, i);
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a->output), std::bit_cast<std::uint32_t>(b->output)) << i;
            EXPECT_EQ(a->envelope.stage, b->envelope.stage) << i;
        }
    }
    // The steps went through the frozen stretch and the release of the released note.
    EXPECT_TRUE(frozenHeld);
    EXPECT_NE(voices(ticked, 0)->output, frozenLevel);
    EXPECT_EQ(voices(ticked, 1)->envelope.stage, Duzar::Ruzave::FM6::StageEnvelope::releaseStage);
}
