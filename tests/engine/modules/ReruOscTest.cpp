/*
 * Checks an oscillator module and its voices: parameter texts, value grids, settings, older stored
 * states, glide, pitch, fade-in and pan. The fixture builds one oscillator, play starts a voice on
 * it, and a test then steps either that voice through controlUpdate or the whole module through
 * controlTick. Parameter changes are applied with applyParameterChanges before the next note is
 * played. Two values carry over between notes, lastNote in the oscillator and sharedGlide in the
 * layer, so the order in which notes are played decides the glide that is expected.
 */
#include "tests/engine/ModulationFixture.h"

#include "framework/modules/VoiceManager.h"
#include "framework/threads/UiThread.h"

#include <gtest/gtest.h>
#include <picojson.h>

#include <cmath>

namespace
{
using ModulationTest::ProbeOsc;
using ModulationTest::ProbeOscVoice;

class ReruOscTest : public ::testing::Test
{
protected:
    ReruOscTest()
    {
        Vuvazi::setUiThread();
        osc = new ProbeOsc(setup.instrument.get(), "osc");
        osc->start();
        osc->setParentInstrument(setup.instrument.get());
        // Level 0 is per-note processing, which lets several notes sound at once as the glide
        // tests need. The voices are rebuilt last, once the parent and the level are set.
        osc->setProcessingLevel(0);
        osc->rebuildVoices(false, false);
    }
    ~ReruOscTest() override
    {
        // The oscillator lets go of the layer before either is destroyed, and the layer goes last,
        // so the oscillator never holds a pointer to a destroyed layer.
        if (layer != nullptr) osc->setParentLayer(nullptr);
        osc->destroy();
        if (layer != nullptr) layer->destroy();
    }

    // Gives null if no voice starts or it is not a probe voice. A parent is passed where a test
    // needs a layer's glide or transposition; it must outlive the voices started with it.
    ProbeOscVoice* play(std::uint8_t note, Vuvazi::IVoice* parent = nullptr)
    {
        return dynamic_cast<ProbeOscVoice*>(osc->startLinkedVoice(note, 100, 0, parent));
    }
    /** Glide length in control ticks for a time in ms at the test rate and control period. */
    std::int32_t ticksFor(float ms) const
    {
        // The inner truncation drops fractions of a millisecond and the outer one a partial tick.
        // At 48000 Hz with a control period of 64 samples, for example, 400 ms is 19200 samples or
        // 300 ticks.
        return static_cast<std::int32_t>(
            std::trunc(std::trunc(ms) * setup.hub.sampleRate * 0.001f * osc->getInverseControlPeriod()));
    }
    void setPortamento(float value)
    {
        // Setting the value alone is not enough for the notes that follow; the change is applied
        // right away so that the next play uses it.
        osc->setParameter(Reru::ReruOsc::portamentoParameter, value);
        osc->applyParameterChanges();
    }

    EngineTest::EngineSetup setup;
    ProbeOsc* osc = nullptr;
    ModulationTest::ProbeLayer* layer = nullptr;
};

TEST_F(ReruOscTest, DisplayTable)
{
    EXPECT_EQ(osc->getNumParameters(), 11);
    EXPECT_EQ(osc->getNumInputs(), 0);
    EXPECT_EQ(osc->getNumOutputs(), 2);
    struct Case
    {
        std::int32_t index;
        float value;
        const char* text;
    };
    // The texts follow from each parameter's range. Level 0.5 is 20 x log10(0.5), about -6.0 dB,
    // and 0 has no finite level. Pan 0.7 splits into 30:70. Pitch spans -12 to 12 and pitch shift
    // -48 to 48 semitones, both with 0 at the middle. Tune 0.6 is (0.6 - 0.5) x 100 = +10.
    // Portamento reaches 400 ms, and the key tracking bounds run over notes 0 to 127, which read
    // C0 and G10.
    const Case cases[] = {
        {0, 1.0f, "OFF"},   {2, 1.0f, "100 ms"}, {3, 0.0f, "-oo"}, {3, 1.0f, "0.0 dB"}, {3, 0.5f, "-6.0 dB"},
        {4, 0.7f, "30:70"}, {4, 0.5f, "C"},      {4, 0.0f, "L"},   {4, 1.0f, "R"},      {5, 0.5f, "0"},
        {5, 0.0f, "-12"},   {5, 1.0f, "12"},     {6, 0.5f, "0"},   {6, 0.6f, "+10"},    {6, 0.4f, "-10"},
        {7, 0.5f, "0"},     {7, 1.0f, "48"},     {7, 0.0f, "-48"}, {8, 0.0f, "Off"},    {8, 1.0f, "400 ms"},
        {9, 0.0f, "C0"},    {10, 1.0f, "G10"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << " at " << c.value);
        EXPECT_EQ(osc->getParameterDisplay(c.index, c.value), c.text);
    }
    const char* names[] = {"Fadein",      "Level",      "Pan",          "Pitch",      "Tune",
                           "Pitch Shift", "Portamento", "Keytrack low", "Keytrack hi"};
    const float defaults[] = {0.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 1.0f};
    // The lists start at parameter 2, hence the offset.
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(osc->getParameterName(i + 2), names[i]);
        EXPECT_EQ(osc->getParameterDefault(i + 2), defaults[i]);
    }
    EXPECT_TRUE(osc->isBipolarParameter(4));
    EXPECT_FALSE(osc->isBipolarParameter(3));
    EXPECT_EQ(osc->getParameterRange(8), (std::pair<float, float>(0.0f, 400.0f)));
}

TEST_F(ReruOscTest, GainBoostShowsAndParsesLevels)
{
    // A boost of 6 dB is a gain factor of 10^(6/20), about 1.995. Full level then shows 6 dB, and
    // 0 dB sits at 1 / 1.995, about 0.501. The upper end of the range moves along with the boost.
    picojson::value json(picojson::object{{"gainBoost", picojson::value(6.0)}});
    osc->getOscSettings().readFromJson(json);
    EXPECT_EQ(osc->getParameterDisplay(3, 1.0f), "6.0 dB");
    EXPECT_FLOAT_EQ(osc->normalizeParameterValue(3, 6.0f), 1.0f);
    EXPECT_NEAR(osc->normalizeParameterValue(3, 0.0f), 1.0f / osc->getOscSettings().gain, 1e-6f);
    EXPECT_NEAR(osc->normalizeParameterValue(3, 0.0f), 0.501f, 1e-3f);
    EXPECT_EQ(osc->getParameterRange(3), (std::pair<float, float>(-100.0f, 6.0f)));
}

TEST_F(ReruOscTest, WrittenValuesSnapToTheirGrids)
{
    // Pitch covers 24 semitones, so 0.53 x 24 = 12.72 goes to the nearest step, 13. Key tracking
    // has 127 steps and 0.5 x 127 = 63.5 ends at 63, not 64. Pitch shift has no grid under the
    // default settings and keeps 0.51.
    osc->setParameter(Reru::ReruOsc::pitchParameter, 0.53f);
    EXPECT_FLOAT_EQ(osc->getParameter(Reru::ReruOsc::pitchParameter), 13.0f / 24.0f);
    osc->setParameter(Reru::ReruOsc::keytrackLowParameter, 0.5f);
    EXPECT_FLOAT_EQ(osc->getParameter(Reru::ReruOsc::keytrackLowParameter), 63.0f / 127.0f);
    osc->setParameter(Reru::ReruOsc::pitchShiftParameter, 0.51f);
    EXPECT_FLOAT_EQ(osc->getParameter(Reru::ReruOsc::pitchShiftParameter), 0.51f);

    // Turns the pitch shift grid on and makes the pitch range empty. Pitch shift spans 96
    // semitones, so 0.51 x 96 = 48.96 snaps to 49.
    picojson::value json(picojson::object{{"quantizePitch", picojson::value(true)},
                                          {"transposeMin", picojson::value(std::int64_t{0})},
                                          {"transposeMax", picojson::value(std::int64_t{0})}});
    osc->getOscSettings().readFromJson(json);
    osc->setParameter(Reru::ReruOsc::pitchShiftParameter, 0.51f);
    EXPECT_FLOAT_EQ(osc->getParameter(Reru::ReruOsc::pitchShiftParameter), 49.0f / 96.0f);
    // Without quantizeKeyTrack in the settings the key tracking is no longer quantised.
    osc->setParameter(Reru::ReruOsc::keytrackLowParameter, 0.5f);
    EXPECT_FLOAT_EQ(osc->getParameter(Reru::ReruOsc::keytrackLowParameter), 0.5f);
    // An empty pitch range has no grid: the value is kept rather than divided by zero.
    osc->setParameter(Reru::ReruOsc::pitchParameter, 0.3f);
    EXPECT_FLOAT_EQ(osc->getParameter(Reru::ReruOsc::pitchParameter), 0.3f);
}

TEST_F(ReruOscTest, SettingsReadRangesBeforeBoundsAndWriteEveryMember)
{
    Reru::ReruOsc::OscSettings settings;
    // transposeRange wins over the separate bounds: 24 gives -24 to 24, and the -3 and 5 beside it
    // have no effect. pitchMax alone moves the upper bound and leaves pitchMin at -48. A gainBoost
    // that is not a number gives a gain of 1.
    picojson::value json(picojson::object{{"transposeRange", picojson::value(std::int64_t{24})},
                                          {"transposeMin", picojson::value(std::int64_t{-3})},
                                          {"transposeMax", picojson::value(std::int64_t{5})},
                                          {"pitchMax", picojson::value(std::int64_t{12})},
                                          {"maxPortaTime", picojson::value(250.0)},
                                          {"fixedRatePortamento", picojson::value(true)},
                                          {"gainBoost", picojson::value("loud")}});
    ASSERT_TRUE(settings.readFromJson(json));
    EXPECT_EQ(settings.transposeMin, -24);
    EXPECT_EQ(settings.transposeMax, 24);
    EXPECT_EQ(settings.pitchMin, -48);
    EXPECT_EQ(settings.pitchMax, 12);
    EXPECT_EQ(settings.maxPortaTime, 250.0f);
    EXPECT_TRUE(settings.fixedRatePortamento);
    EXPECT_EQ(settings.gain, 1.0f);
    // Switches missing from the JSON are read as false, even quantizeKeyTrack, which is true in a
    // newly made object. Reading replaces the settings rather than merging into them.
    EXPECT_FALSE(settings.quantizeKeyTrack);
    EXPECT_FALSE(settings.quantizePitch);

    picojson::value written;
    settings.writeToJson(written);
    const auto& object = written.get<picojson::object>();
    for (const char* key :
         {"transposeMin", "transposeMax", "pitchMin", "pitchMax", "maxPortaTime", "fixedRatePortamento",
          "gainBoost", "skipRenderingIfZeroLevel", "quantizeKeyTrack", "quantizePitch"})
        EXPECT_EQ(object.count(key), 1u) << key;
    // Together with the loop this proves that nothing but the ten listed keys is written.
    // transposeRange is not among them, so the value of 24 read back below comes from the written
    // bounds.
    EXPECT_EQ(object.size(), 10u);

    Reru::ReruOsc::OscSettings fresh;
    EXPECT_TRUE(fresh.quantizeKeyTrack);
    fresh.readFromJson(written);
    EXPECT_EQ(fresh.transposeMax, 24);
    EXPECT_EQ(fresh.maxPortaTime, 250.0f);
}

TEST_F(ReruOscTest, OlderOscillatorStatesAreFixedUp)
{
    picojson::object program;
    osc->getProgramState(program, false);
    EXPECT_EQ(program.at("ncop").get<std::int64_t>(), 8);
    EXPECT_TRUE(program.at("keyTrackValid").get<bool>());

    // Each value encodes its own index, 0.09 being the one at index 9, so a shift in position
    // shows up in the number.
    picojson::array values;
    for (int i = 0; i < 11; ++i)
        values.emplace_back(static_cast<double>(i) / 100.0);
    // A state with a count of 6 lacks two parameters. The fix puts "-" at indices 9 and 10, which
    // moves the old value 0.09 from index 9 to 11 and makes 13 entries out of 11.
    picojson::value six(picojson::object{{"ncop", picojson::value(std::int64_t{6})}});
    EXPECT_TRUE(osc->needsParameterArrayFix(six));
    picojson::array fixed = values;
    osc->fixParameterArray(fixed, six);
    ASSERT_EQ(fixed.size(), 13u);
    EXPECT_EQ(fixed[9].get<std::string>(), "-");
    EXPECT_EQ(fixed[10].get<std::string>(), "-");
    EXPECT_DOUBLE_EQ(fixed[11].get<double>(), 0.09);

    // The present count of 8, a larger one and a negative one all leave the array alone.
    for (std::int64_t n : {std::int64_t{8}, std::int64_t{9}, std::int64_t{-1}})
    {
        SCOPED_TRACE(n);
        picojson::value state(picojson::object{{"ncop", picojson::value(n)}});
        picojson::array unchanged = values;
        osc->fixParameterArray(unchanged, state);
        EXPECT_EQ(unchanged.size(), 11u);
    }

    // An old program without "keyTrackValid": full key tracking whatever it stored.
    values[9] = picojson::value(0.5);
    values[10] = picojson::value(0.5);
    // This state has no "ncop" either and its array is not shifted: parameter 3 still reads 0.03.
    // Only the two key tracking bounds are replaced, by 0 and 1.
    picojson::value old(picojson::object{{"parameters", picojson::value(values)}});
    ASSERT_TRUE(osc->setProgramState(old, false));
    EXPECT_EQ(osc->getParameter(9), 0.0f);
    EXPECT_EQ(osc->getParameter(10), 1.0f);
    EXPECT_FLOAT_EQ(osc->getParameter(3), 0.03f);
}

TEST_F(ReruOscTest, GlideCountsControlTicksFromTheLastNote)
{
    setPortamento(1.0f);
    const std::int32_t steps = ticksFor(400.0f);
    ASSERT_GT(steps, 1);

    ProbeOscVoice* first = play(60);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getGlideOffset(), 0.0f) << "the first note after start has nothing to glide from";
    EXPECT_EQ(osc->lastNote, 60);

    ProbeOscVoice* second = play(72);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->glideSteps, steps);
    // The offset starts at the previous note minus the new one, 60 - 72 = -12, so the voice begins
    // at the old pitch and moves towards 0.
    EXPECT_FLOAT_EQ(second->getGlideOffset(), -12.0f);
    second->pitchChanged = false;
    second->controlUpdate();
    EXPECT_TRUE(second->pitchChanged);
    EXPECT_FLOAT_EQ(second->getGlideOffset(),
                    -12.0f * static_cast<float>(steps - 1) / static_cast<float>(steps));
    // Starts at 1 because one update has already run; after the full number of steps the offset is
    // 0 up to rounding.
    for (std::int32_t i = 1; i < steps; ++i)
        second->controlUpdate();
    EXPECT_NEAR(second->getGlideOffset(), 0.0f, 1e-5f);

    ProbeOscVoice* repeated = play(72);
    EXPECT_EQ(repeated->getGlideOffset(), 0.0f);

    // The jump from 72 to 48 would glide, but a time of zero gives no steps and no offset.
    setPortamento(0.0f);
    ProbeOscVoice* off = play(48);
    EXPECT_EQ(off->glideSteps, 0);
    EXPECT_EQ(off->getGlideOffset(), 0.0f);

    osc->start();
    // start forgets the previous note by setting 255, so the next note has nothing to glide from.
    EXPECT_EQ(osc->lastNote, 255);
}

TEST_F(ReruOscTest, ModuleTickStepsTheGlidingVoiceAndPassesOverVoicesAtRest)
{
    // A glide from 84 down to 72, a tick into its steps; then two notes without portamento.
    play(84);
    // Portamento is turned on after 84 was played, so 72 is the first note to glide, from 84 - 72
    // = +12.
    setPortamento(1.0f);
    const std::int32_t steps = ticksFor(400.0f);
    ASSERT_GT(steps, 3);
    ProbeOscVoice* gliding = play(72);
    ASSERT_NE(gliding, nullptr);
    ASSERT_EQ(gliding->glideSteps, steps);
    const float start = gliding->getGlideOffset();
    ASSERT_EQ(start, 12.0f);
    // One tick puts the glide under way before portamento is set to zero. From then on the running
    // glide must keep its steps, while the two new notes start at rest.
    osc->controlTick();
    setPortamento(0.0f);
    ProbeOscVoice* restingLow = play(48);
    ProbeOscVoice* restingHigh = play(96);
    ASSERT_NE(restingLow, nullptr);
    ASSERT_NE(restingHigh, nullptr);
    EXPECT_TRUE(restingLow->controlUpdateDoesNothing());
    EXPECT_TRUE(restingHigh->controlUpdateDoesNothing());
    EXPECT_FALSE(gliding->controlUpdateDoesNothing());

    // Begins at 2, as one tick has been made, and runs two ticks beyond the end to show that the
    // voice stays still once it has arrived.
    for (std::int32_t tick = 2; tick <= steps + 2; ++tick)
    {
        for (ProbeOscVoice* voice : {restingLow, gliding, restingHigh})
            voice->pitchChanged = false;
        osc->controlTick();
        const std::int32_t remaining = std::max(steps - tick, 0);
        // What remains of the distance, in equal steps from the glide's start to 0.
        const float expected = static_cast<float>(remaining) * (start / static_cast<float>(steps));
        EXPECT_FLOAT_EQ(gliding->getGlideOffset(), expected) << "tick " << tick;
        // The tick that reaches 0 still changes the pitch; the ones after it must not.
        EXPECT_EQ(gliding->pitchChanged, tick <= steps) << "tick " << tick;
        EXPECT_FALSE(restingLow->pitchChanged);
        EXPECT_FALSE(restingHigh->pitchChanged);
        EXPECT_EQ(restingLow->getGlideOffset(), 0.0f);
        EXPECT_EQ(restingHigh->getGlideOffset(), 0.0f);
    }
    EXPECT_TRUE(gliding->controlUpdateDoesNothing());
}

TEST_F(ReruOscTest, FixedRateGlideTimeIsPerOctave)
{
    picojson::value json(picojson::object{{"fixedRatePortamento", picojson::value(true)}});
    osc->getOscSettings().readFromJson(json);
    setPortamento(1.0f);
    struct Case
    {
        std::uint8_t from;
        std::uint8_t to;
        float ms;
    };
    // With a fixed rate, 400 ms is the time for one octave: 24 semitones take 800 ms and 6 take
    // 200 ms. The direction does not matter, so 12 semitones down take 400 ms.
    for (const Case& c : {Case{36, 60, 800.0f}, Case{60, 66, 200.0f}, Case{60, 48, 400.0f}})
    {
        SCOPED_TRACE(testing::Message() << int(c.from) << " to " << int(c.to));
        // Sets the starting note directly instead of playing it, so each case has a known distance
        // whatever the case before it left behind.
        osc->lastNote = c.from;
        ProbeOscVoice* voice = play(c.to);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->glideSteps, ticksFor(c.ms));
        voice->remove();
    }
}

TEST_F(ReruOscTest, PortamentoChangeBeforeTheGlideStartsRetimesIt)
{
    setPortamento(1.0f);
    play(60);
    ProbeOscVoice* voice = play(64);
    ASSERT_EQ(voice->glideSteps, ticksFor(400.0f));
    // The qualified name selects the ModulationTarget version of the call. No tick has run since
    // the note started, so zero portamento still cancels the whole glide from 60 to 64.
    voice->Vuvazi::ModulationTarget::setModulation(Reru::ReruOsc::portamentoParameter, 0.0f);
    voice->setParameter(Reru::ReruOsc::portamentoParameter, 0.0f);
    EXPECT_EQ(voice->glideSteps, 0);
    EXPECT_EQ(voice->getGlideOffset(), 0.0f);
}

TEST_F(ReruOscTest, MonophonicLayerGlidesOnFromTheSharedOffset)
{
    // Kept in the fixture's member so that the destructor detaches and destroys it. A polyphony of
    // 1 makes the layer monophonic, which is what brings sharedGlide into play.
    layer = new ModulationTest::ProbeLayer(setup.instrument.get(), "layer");
    layer->layerSettings.polyphony = 1;
    osc->setParentLayer(layer);
    setPortamento(1.0f);
    ModulationTest::ProbeRacks racks(setup.instrument.get());
    ModulationTest::ProbeMacroVoice parent(osc, racks);

    play(60, &parent);
    // Stands for a glide that is not finished. The new note adds it to its own distance: 60 - 62 =
    // -2, plus 3, gives 1.
    layer->sharedGlide = 3.0f;
    ProbeOscVoice* voice = play(62, &parent);
    ASSERT_NE(voice, nullptr);
    EXPECT_FLOAT_EQ(voice->getGlideOffset(), -2.0f + 3.0f);
    // Each update is expected to write the voice's offset back to the layer, where the next note
    // picks it up.
    voice->controlUpdate();
    EXPECT_FLOAT_EQ(layer->sharedGlide, voice->getGlideOffset());

    // Legato play with one held note does not glide.
    layer->layerSettings.portamentoIsLegato = true;
    layer->held = 1;
    layer->sharedGlide = 0.0f;
    ProbeOscVoice* legato = play(70, &parent);
    EXPECT_EQ(legato->glideSteps, 0);
    // The note is remembered even though it did not glide, so a later glide starts from 70.
    EXPECT_EQ(osc->lastNote, 70);
    // The parent lives on the stack of this test, so the voices are stopped before it goes out of
    // scope.
    osc->stopAllVoices(false);
}

TEST_F(ReruOscTest, PitchRatiosCombineModuleInstrumentAndLayer)
{
    ModulationTest::ProbeRacks racks(setup.instrument.get());
    ModulationTest::ProbeMacroVoice parent(osc, racks);
    parent.transpose = 12.0f;
    parent.pitchShift = -12.0f;
    osc->setParameter(Reru::ReruOsc::pitchParameter, 1.0f);       // +12
    osc->setParameter(Reru::ReruOsc::pitchShiftParameter, 0.75f); // +24
    osc->applyParameterChanges();
    ProbeOscVoice* voice = play(60, &parent);
    ASSERT_NE(voice, nullptr);
    // +12 of the module and +12 of the layer; the default tune (0.5) detunes nothing.
    EXPECT_NEAR(voice->transposeRatio, 4.0f, 1e-3f);
    // The shift is +24 of the module and -12 of the parent, so 12 semitones or a factor of 2.
    // Multiplied by the transposition's factor of 4 this makes the total of 8.
    EXPECT_NEAR(voice->pitchShiftRatio, 2.0f, 1e-3f);
    EXPECT_NEAR(voice->pitchRatio, 8.0f, 1e-2f);
    EXPECT_TRUE(voice->pitchChanged);
    EXPECT_FLOAT_EQ(voice->getKeyTrackValue(60.0f), 60.0f);
    osc->stopAllVoices(false);
}

TEST_F(ReruOscTest, FadeInRampsOverTheParameterTime)
{
    osc->setParameter(Reru::ReruOsc::fadeInParameter, 1.0f);
    osc->applyParameterChanges();
    ProbeOscVoice* voice = play(60);
    ASSERT_NE(voice, nullptr);
    // The full parameter is 100 ms, hence a tenth of the sample rate; at 48000 Hz that would be
    // 4800 samples.
    const auto samples = static_cast<std::int32_t>(std::trunc(setup.hub.sampleRate * 0.1f));
    EXPECT_EQ(voice->getFadeIn().remaining, samples);
    EXPECT_EQ(voice->getFadeIn().current, 0.0f);
    // Uses up the whole ramp, so that the next call must return exactly 1.
    for (std::int32_t i = 0; i < samples; ++i)
        voice->nextFadeInGain();
    EXPECT_EQ(voice->nextFadeInGain(), 1.0f);

    osc->setParameter(Reru::ReruOsc::fadeInParameter, 0.0f);
    osc->applyParameterChanges();
    // A fade time of zero starts the new note at full gain instead of at 0.
    EXPECT_EQ(play(61)->getFadeIn().current, 1.0f);
}

TEST_F(ReruOscTest, PanAndRenderTest)
{
    ProbeOscVoice* voice = play(60);
    float left = 0.0f;
    float right = 0.0f;
    voice->computePan(left, right);
    // The default level of 0.5 times the sine of a quarter of pi, about 0.354 on each side at
    // centre pan.
    EXPECT_NEAR(left, 0.5f * std::sin(3.14159265f / 4.0f), 1e-3f);
    EXPECT_NEAR(left, right, 1e-6f);
    EXPECT_FALSE(voice->shouldSkipRendering());
    voice->Vuvazi::ModulationTarget::setModulation(Reru::ReruOsc::levelParameter, 0.0f);
    // A level of zero alone does not skip the voice; the setting has to allow it too.
    EXPECT_FALSE(voice->shouldSkipRendering());
    osc->getOscSettings().skipRenderingIfZeroLevel = true;
    EXPECT_TRUE(voice->shouldSkipRendering());
    // Turned off again, so that the bypass alone is the reason for the skip that follows.
    osc->getOscSettings().skipRenderingIfZeroLevel = false;
    osc->setBypassed(true);
    EXPECT_TRUE(voice->shouldSkipRendering());
}
} // namespace
