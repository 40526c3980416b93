// plume-sanitize: thread address
// plume-libs: plume_content_packer
#include "tests/engine/InstrumentStateFixture.h"

#include "engine/instrument/InstrumentAudioPath.h"
#include "engine/instrument/ReruInstrumentState.h"
#include "tests/support/AlertRecorder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

using namespace EngineTest;
using StateTest::ContentEngine;
using StateTest::describe;

namespace
{
/** A full document that names nothing but the instrument itself. */
std::string bareDocument(const std::string& programName)
{
    // The name goes into the JSON text unescaped, so callers must pass one without quotes or
    // backslashes.
    return R"({"path": "@ReruInstrument", "uid": "Instrument", "programName": ")" + programName + R"("})";
}
} // namespace

// Parameter 1 is the pan. Each side's gain is divided by the curve's centre value, so both are 1
// in the middle and a hard-panned side rises above 1: 1 / 0.70741 = 1.4136.
TEST(InstrumentParameters, PanFollowsTheQuarterSineLawWithBothGainsOneAtTheCentre)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    // The rows at 0 and 1 mirror each other, and the far side must be silent there.
    const Case cases[] = {
        {0.25f, 1.3065f, 0.5410f}, {0.5f, 1.0f, 1.0f}, {0.0f, 1.4136f, 0.0f}, {1.0f, 0.0f, 1.4136f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pan);
        instrument.parameterChanged(1, c.pan);
        EXPECT_NEAR(instrument.panLeftGain, c.left, 1e-4);
        EXPECT_NEAR(instrument.panRightGain, c.right, 1e-4);
    }
}

// The curve is odd around 0 and mirrored around 1, as a quarter sine continued in both directions
// would be.
TEST(InstrumentParameters, ThePanCurveFoldsOutsideItsRangeAndStaysFinite)
{
    // An exact sine of 45 degrees is 0.70711, which lies outside the 1e-5 tolerance, so the test
    // holds the curve to its own value and not to std::sin.
    const float half = Reru::instrumentPanCurve(0.5f);
    EXPECT_NEAR(half, 0.70741f, 1e-5);
    struct Case
    {
        float x;
        float expected;
    };
    // 1.5 folds back to 0.5 and gives half. 2.5 lies in the negative part of the wave and gives
    // -half. 4.5 is one full period of 4 past 0.5, so it gives half again.
    const Case cases[] = {{-0.5f, -half}, {1.5f, half}, {2.5f, -half}, {-1.5f, -half},
                          {4.5f, half},   {0.0f, 0.0f}, {1.0f, 1.0f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        EXPECT_NEAR(Reru::instrumentPanCurve(c.x), c.expected, 1e-5);
    }
    // For input this far out no particular value is expected, just a finite one, since an infinity
    // or NaN in a gain would spread through everything multiplied by it.
    for (const float wild : {1e30f, -1e30f, std::numeric_limits<float>::infinity(), std::nanf("")})
        EXPECT_TRUE(std::isfinite(Reru::instrumentPanCurve(wild))) << wild;
}

// Parameter 2 maps 0..1 to -12..12 semitones and rounds to the nearest whole one.
TEST(InstrumentParameters, TransposeIsWholeSemitonesWithinAnOctaveEachWay)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    struct Case
    {
        float value;
        float semitones;
        const char* display;
    };
    // 0.52 * 24 - 12 = 0.48 rounds to 0, while 0.53 * 24 - 12 = 0.72 rounds to 1. Values beyond
    // the range stop at an octave, and NaN counts as no transposition.
    const Case cases[] = {{0.0f, -12.0f, "-12"},  {1.0f, 12.0f, "12"},       {0.5f, 0.0f, "0"},
                          {0.52f, 0.0f, "0"},     {0.53f, 1.0f, "1"},        {1.5f, 12.0f, "12"},
                          {-3.0f, -12.0f, "-12"}, {std::nanf(""), 0.0f, "0"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        instrument.parameterChanged(2, c.value);
        EXPECT_EQ(instrument.transposeSemitones, c.semitones);
        // The display gets the same raw value as the change, so it has to clamp and round in the
        // same way or the text would disagree with the sound.
        EXPECT_EQ(instrument.getParameterDisplay(2, c.value), c.display);
    }
}

// Parameter 0 is the level. Its gain is the value times instrumentOutputGain, which counts as 1
// when the description leaves it out.
TEST(InstrumentParameters, LevelIsScaledByTheOutputGainAndShownInDecibels)
{
    struct Case
    {
        const char* description;
        float value;
        float gain;
        const char* display;
    };
    // The text follows the scaled gain and not the raw value. With an output gain of 0.5 a full
    // level reads 20 * log10(0.5), about -6.0 dB, and 0.0019 * 0.5 = 0.00095 reads as silence
    // although it is above zero.
    const Case cases[] = {
        {"{}", 0.0005f, 0.0005f, "-oo"},
        {"{}", 0.0f, 0.0f, "-oo"},
        {"{}", 0.5f, 0.5f, "-6.0 dB"},
        {"{}", 1.0f, 1.0f, "0.0 dB"},
        {R"({"instrumentOutputGain": 0.5})", 1.0f, 0.5f, "-6.0 dB"},
        {R"({"instrumentOutputGain": 0.5})", 0.0019f, 0.00095f, "-oo"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.description) + " " + std::to_string(c.value));
        // The output gain comes from the description, so each row needs an engine of its own.
        EngineSetup engine(c.description);
        engine.instrument->parameterChanged(0, c.value);
        EXPECT_FLOAT_EQ(engine.instrument->levelGain, c.gain);
        EXPECT_EQ(engine.instrument->getParameterDisplay(0, c.value), c.display);
    }
    EngineSetup engine;
    EXPECT_EQ(engine.instrument->getParameterDisplay(1, 0.0f), "L");
    EXPECT_EQ(engine.instrument->getParameterDisplay(1, 0.5f), "C");
    EXPECT_EQ(engine.instrument->getParameterDisplay(1, 1.0f), "R");
    // Parameter 4 is one of the unused ones and still shows its value as a percentage.
    EXPECT_EQ(engine.instrument->getParameterDisplay(4, 0.25f), "25 %");
}

// The last parameter, index 6, is the wet level when the description says isSynth is false.
// Otherwise it is listed as unused and writing it has no effect.
TEST(InstrumentParameters, NamesDefaultsAndTheWetParameterFollowTheSynthOption)
{
    struct Case
    {
        const char* description;
        const char* wetName;
        float wetTargetAfterWrite;
    };
    // Leaving isSynth out gives the same result as true. In both cases the wet target stays at 1
    // after 0.25 is written.
    const Case cases[] = {{"{}", "Unused", 1.0f},
                          {R"({"isSynth": true})", "Unused", 1.0f},
                          {R"({"isSynth": false})", "Wet", 0.25f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        EngineSetup engine(c.description);
        Instrument& instrument = *engine.instrument;
        Reru::InstrumentAudioPath& path = instrument.getAudioPath();
        const char* names[] = {"Level", "Pan", "Transpose", "Unused", "Unused", "Unused", c.wetName};
        const float defaults[] = {0.5f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};
        // An ASSERT, because the loop below indexes two arrays of seven entries with the parameter
        // number.
        ASSERT_EQ(instrument.getNumParameters(), 7);
        for (std::int32_t i = 0; i < 7; ++i)
        {
            EXPECT_EQ(instrument.getParameterName(i), names[i]) << i;
            EXPECT_EQ(instrument.getParameterDefault(i), defaults[i]) << i;
            // Pan and transpose have their neutral position in the middle of the range, at 0.5.
            EXPECT_EQ(instrument.isBipolarParameter(i), i == 1 || i == 2) << i;
        }
        instrument.parameterChanged(6, 0.25f);
        EXPECT_EQ(path.wet.target, c.wetTargetAfterWrite);
    }
}

// Changes from another thread must not fill the message thread's queue. While one refresh is
// waiting, further changes add no second one.
TEST(InstrumentParameters, AChangeOffTheMessageThreadQueuesOneRefreshAtATime)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    Vuvazi::UiCallsQueue calls(8);
    instrument.setThreadCalls(Vuvazi::ThreadCalls{&calls, nullptr, nullptr, nullptr});
    // The choice between queuing and acting directly depends on which thread is registered here,
    // so this has to come before the first change.
    Vuvazi::setUiThread(); // this thread is the message thread; the others are not
    // Twenty changes are made without a drain in between, and they must leave a single call
    // waiting.
    std::thread audio(
        [&]
        {
            for (int i = 0; i < 20; ++i)
                instrument.parameterChanged(0, 0.1f * static_cast<float>(i % 10));
        });
    // Joining first makes sure that all twenty changes are done before the queue is counted.
    audio.join();
    EXPECT_EQ(calls.getPendingCount(), 1u);
    EXPECT_EQ(calls.drain(), 1u);
    // Draining must also clear the mark that a refresh is waiting. If it stayed set, this change
    // would queue nothing and the display would stop following the parameters.
    std::thread again([&] { instrument.parameterChanged(1, 0.3f); });
    again.join();
    EXPECT_EQ(calls.getPendingCount(), 1u);
    calls.drain();
    // The instrument holds a pointer to the queue, and the queue is destroyed before the engine
    // because it was declared later. The pointer has to be taken back while the queue still
    // exists.
    instrument.setThreadCalls({});
}

// Reading the settings without a store brings back the default of each one, but it leaves the
// reference note of the tuning alone.
TEST(InstrumentSettings, WithoutAConfigurationStoreTheDefaultsComeBackAndTheReferenceStays)
{
    ContentEngine engine;
    ASSERT_TRUE(engine.load());
    Instrument& instrument = *engine.instrument;
    // Each value differs from its default, so one that was not reset shows up below.
    instrument.setBendUp(9);
    instrument.setBendDown(8);
    instrument.setBendSteps(3);
    instrument.setBendLocked(true);
    instrument.setTuningLocked(true);
    instrument.setMasterFineTune(0.5f);
    instrument.setTuningBaseNote(60);

    instrument.readTuningSettings();
    EXPECT_EQ(instrument.getBendUp(), 3);
    EXPECT_EQ(instrument.getBendDown(), 3);
    EXPECT_EQ(instrument.getBendSteps(), 64);
    // The inverse must be recomputed together with the step count: 1 / 64 = 0.015625.
    EXPECT_FLOAT_EQ(instrument.getInverseBendSteps(), 1.0f / 64.0f);
    EXPECT_FALSE(instrument.isBendLocked());
    EXPECT_FALSE(instrument.isTuningLocked());
    EXPECT_EQ(instrument.masterFineTune.load(), 0.0f);
    EXPECT_EQ(instrument.getTuning().getName(), "Equal Temperament");
    // The note set above survives, unlike the other settings.
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 60);
}

// Fills a store with values that differ from the defaults, reads them in one go, and then swaps
// just the scale entry to see what a missing file and an empty path do.
TEST(InstrumentSettings, TheConfigurationStoreGivesEverySetting)
{
    ContentEngine engine;
    ASSERT_TRUE(engine.load());
    const auto scale = engine.temp.path() / "fifths.scl";
    // A Scala file: a comment line, a description, the number of steps, then one pitch per line. A
    // pitch with a decimal point is in cents, one without is a ratio, so this scale has a step at
    // 700 cents and the octave 2/1.
    ProjectTests::writeFile(scale, "! fifths.scl\nFifth and octave\n2\n700.0\n2/1\n");
    engine.makeStore(R"({"masterFineTune": 0.25, "bendLocked": true, "bendUp": 5, "bendDown": 7,
        "bendSteps": 0, "tuningLocked": true, "tuningScale": ")" +
                     scale.string() + R"(", "tuningBaseNote": 60, "tuningBaseFrequency": 261.5})");
    Instrument& instrument = *engine.instrument;
    // The settings are read with the store already in place; without one this call would give the
    // defaults.
    instrument.readTuningSettings();

    EXPECT_EQ(instrument.masterFineTune.load(), 0.25f);
    EXPECT_TRUE(instrument.isBendLocked());
    EXPECT_EQ(instrument.getBendUp(), 5);
    EXPECT_EQ(instrument.getBendDown(), 7);
    EXPECT_EQ(instrument.getBendSteps(), 0);
    // A step count of 0 is a valid setting. Its inverse is 0, as dividing by it would give
    // infinity.
    EXPECT_EQ(instrument.getInverseBendSteps(), 0.0f);
    EXPECT_TRUE(instrument.isTuningLocked());
    // The name is that of the file and not the description line inside it.
    EXPECT_EQ(instrument.getTuning().getName(), "fifths.scl");
    EXPECT_EQ(instrument.getTuning().getNumSteps(), 2);
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 60);
    EXPECT_FLOAT_EQ(instrument.getTuning().getReferenceFrequency(), 261.5f);
    // Note 60 is the reference note, so it sounds at exactly the reference frequency whatever the
    // steps of the scale are.
    EXPECT_FLOAT_EQ(instrument.getTuning().noteToFrequency(60.0f), 261.5f);

    // A scale file that is gone leaves the scale as it was; an empty path is equal temperament.
    engine.host.store->setString("tuningScale", (engine.temp.path() / "gone.scl").string());
    instrument.readTuningSettings();
    EXPECT_EQ(instrument.getTuning().getName(), "fifths.scl");
    engine.host.store->setString("tuningScale", "");
    instrument.readTuningSettings();
    EXPECT_EQ(instrument.getTuning().getName(), "Equal Temperament");
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 60);
}

// Each setter must write its value to the store at once under the key that readTuningSettings
// uses. Setters that alter the tuning also announce it, and the running count shows which calls
// did so.
TEST(InstrumentSettings, EverySetterStoresItsValueUnderItsKey)
{
    ContentEngine engine;
    ASSERT_TRUE(engine.load());
    Vuvazi::Configuration& store = engine.makeStore();
    Instrument& instrument = *engine.instrument;
    int tuningChanges = 0;
    // An announcement for any other instrument adds 100, so it cannot be mistaken for one of the
    // few expected here.
    engine.hub.tuningChanged.connect([&](Reru::ReruInstrument* which)
                                     { tuningChanges += which == &instrument ? 1 : 100; });

    instrument.setMasterFineTune(-0.5f);
    instrument.setBendLocked(true);
    instrument.setBendUp(4);
    instrument.setBendDown(2);
    instrument.setBendSteps(0);
    instrument.setTuningLocked(true);
    instrument.setTuningBaseNote(57);
    instrument.setTuningBaseFrequency(220.0f);
    EXPECT_EQ(store.getFloat("masterFineTune", 0), -0.5f);
    EXPECT_TRUE(store.getBool("bendLocked", false));
    EXPECT_EQ(store.getInt("bendUp", 0), 4);
    EXPECT_EQ(store.getInt("bendDown", 0), 2);
    // The fallback 99 differs from the stored 0. With 0 as the fallback, a missing key would pass
    // unnoticed.
    EXPECT_EQ(store.getInt("bendSteps", 99), 0);
    EXPECT_EQ(instrument.getInverseBendSteps(), 0.0f);
    EXPECT_TRUE(store.getBool("tuningLocked", false));
    EXPECT_EQ(store.getInt("tuningBaseNote", 0), 57);
    EXPECT_EQ(store.getFloat("tuningBaseFrequency", 0), 220.0f);
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 57);
    // One announcement for the base note and one for the base frequency. Fine tune, the bend
    // settings and the two locks announce nothing here.
    EXPECT_EQ(tuningChanges, 2);

    const auto scale = engine.temp.path() / "three.scl";
    ProjectTests::writeFile(scale, "three\n3\n400.0\n800.0\n2/1\n");
    EXPECT_TRUE(instrument.setTuningScale(scale.string()));
    EXPECT_EQ(store.getString("tuningScale", ""), scale.string());
    EXPECT_EQ(instrument.getTuning().getNumSteps(), 3);
    EXPECT_EQ(tuningChanges, 3);

    // A scale that does not load changes nothing and tells nobody.
    EXPECT_FALSE(instrument.setTuningScale((engine.temp.path() / "missing.scl").string()));
    // The store keeps the path of the scale that did load, so reading the settings later gives the
    // scale that is in use now.
    EXPECT_EQ(store.getString("tuningScale", ""), scale.string());
    EXPECT_EQ(instrument.getTuning().getNumSteps(), 3);
    EXPECT_EQ(tuningChanges, 3);

    EXPECT_TRUE(instrument.setTuningScale(""));
    // The fallback "x" tells a stored empty path apart from a missing key.
    EXPECT_EQ(store.getString("tuningScale", "x"), "");
    EXPECT_EQ(instrument.getTuning().getNumSteps(), 12);
    // Going back to twelve equal steps replaces the scale but keeps the reference note set
    // earlier.
    EXPECT_EQ(instrument.getTuning().getReferenceNote(), 57);
    EXPECT_EQ(tuningChanges, 4);
}

// One layer is added before the settings change and one after. The setters have to reach existing
// layers, and addLayer has to hand the current settings to a new one.
TEST(InstrumentSettings, LayersPlayWithTheInstrumentsBendSettings)
{
    EngineSetup engine;
    Instrument& instrument = *engine.instrument;
    Reru::ReruLayer* before = instrument.addLayer();
    EXPECT_EQ(before->pitchBendRangeUp, 3);
    instrument.setBendUp(9);
    instrument.setBendDown(2);
    instrument.setBendSteps(16);
    Reru::ReruLayer* after = instrument.addLayer();
    for (Reru::ReruLayer* layer : {before, after})
    {
        EXPECT_EQ(layer->pitchBendRangeUp, 9);
        EXPECT_EQ(layer->pitchBendRangeDown, 2);
        EXPECT_EQ(layer->pitchBendSmoothSteps, 16);
    }
}

// A run of spaces separates words just as one space does, and spaces at either end give no empty
// tag. One instrument serves all rows, so setTags must also replace the earlier list and not add
// to it.
TEST(InstrumentSettings, TagsAreTheWordsOfTheText)
{
    EngineSetup engine;
    struct Case
    {
        const char* text;
        std::vector<std::string> tags;
    };
    const Case cases[] = {{"  kick  snare ", {"kick", "snare"}},
                          {"", {}},
                          {"   ", {}},
                          {"one", {"one"}},
                          {"a b  c", {"a", "b", "c"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        engine.instrument->setTags(c.text);
        EXPECT_EQ(engine.instrument->getTags(), c.tags);
    }
}

// The preset is requested through loadPresetEvent, and the listener here just records the name.
// instrumentChanged must come once in every case, even when there is no preset to request.
TEST(InitialPreset, TheDescriptionNamesItElseTheFirstPresetOfTheMainContent)
{
    struct Case
    {
        std::string description;
        std::map<std::string, std::string> files;
        std::vector<std::string> requested;
    };
    const std::string preset = bareDocument("P");
    // Names are relative to the presets folder. Without a name the first preset in order is taken,
    // so A comes before B, and an empty name counts as none. With no presets at all nothing is
    // requested.
    const Case cases[] = {
        {describe(R"("initialPreset": "Kits/B.velmp")"),
         {{"presets/A.velmp", preset}, {"presets/Kits/B.velmp", preset}},
         {"Kits/B.velmp"}},
        {describe(), {{"presets/B.velmp", preset}, {"presets/A.velmp", preset}}, {"A.velmp"}},
        {describe(R"("initialPreset": "")"), {{"presets/A.velmp", preset}}, {"A.velmp"}},
        {describe(), {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.description);
        ContentEngine engine;
        ASSERT_TRUE(engine.load(c.description, c.files));
        std::vector<std::string> requested;
        int changes = 0;
        engine.hub.loadPresetEvent.connect(
            [&](Reru::ReruExpansion* content, const std::string& name)
            {
                // The request must carry the main content along with the name, since the name
                // alone does not say where to look.
                EXPECT_EQ(content, engine.main());
                requested.push_back(name);
            });
        engine.hub.instrumentChanged.connect([&](Reru::ReruInstrument*) { ++changes; });
        engine.instrument->loadInitialPreset();
        EXPECT_EQ(requested, c.requested);
        EXPECT_EQ(changes, 1);
    }
}

// The flag loadingInitialPreset follows the option in the description while the preset loads, and
// it must be false again afterwards.
TEST(InitialPreset, TheTemplateFlagHoldsOnlyWhileTheLoadRunsAndNothingHappensWithoutContent)
{
    for (const bool ignore : {false, true})
    {
        SCOPED_TRACE(ignore);
        ContentEngine engine;
        ASSERT_TRUE(engine.load(describe(std::string(R"("ignoreSampleLoadsWhenLoadingTemplatePreset": )") +
                                         (ignore ? "true" : "false")),
                                {{"presets/A.velmp", bareDocument("A")}}));
        // Unlike in the test before, the request has to be answered here, because the instrument's
        // name and preset name are checked after the load.
        engine.loadPresetsOnRequest();
        // Starts as the opposite of the expected value, so the test fails if the listener is not
        // called.
        bool flagDuringLoad = !ignore;
        engine.hub.loadPresetEvent.connect([&](Reru::ReruExpansion*, const std::string&)
                                           { flagDuringLoad = engine.instrument->loadingInitialPreset; });
        engine.instrument->loadInitialPreset();
        EXPECT_EQ(flagDuringLoad, ignore);
        EXPECT_FALSE(engine.instrument->loadingInitialPreset);
        EXPECT_EQ(engine.instrument->getName(), "A");
        EXPECT_EQ(engine.instrument->currentPresetName, "A.velmp");
    }

    // The option is on but there is no content to load from. The call must then announce nothing
    // and leave the flag down.
    EngineSetup bare(R"({"ignoreSampleLoadsWhenLoadingTemplatePreset": true})");
    int requests = 0;
    int changes = 0;
    bare.hub.loadPresetEvent.connect([&](Reru::ReruExpansion*, const std::string&) { ++requests; });
    bare.hub.instrumentChanged.connect([&](Reru::ReruInstrument*) { ++changes; });
    bare.instrument->loadInitialPreset();
    // Neither count can be negative, so a sum of 0 means that both are 0.
    EXPECT_EQ(requests + changes, 0);
    EXPECT_FALSE(bare.instrument->loadingInitialPreset);
}

// A preset name is a path below the presets folder, with either kind of slash between its parts.
// Names with empty or parent parts or a leading slash are refused.
TEST(PresetByName, NamesReadFilesBelowPresetsAndNeverLeaveTheFolder)
{
    ContentEngine engine;
    // The file "a/b" has no suffix, so it is found only if the name is used as given.
    // "outside.velmp" really exists next to the folder, so a name that climbed out would load it
    // and fail the test.
    ASSERT_TRUE(engine.load(describe(), {{"presets/a/b", bareDocument("AB")},
                                         {"presets/Kit.velmp", bareDocument("Kit")},
                                         {"outside.velmp", bareDocument("Outside")}}));
    Instrument& instrument = *engine.instrument;
    struct Case
    {
        std::string name;
        bool loads;
        std::string programName;
    };
    // "a/../Kit.velmp" would end up inside the folder and is refused all the same: a parent part
    // is not resolved first. Refused rows leave programName empty, as it is not compared for them.
    const Case cases[] = {
        {"a\\b", true, "AB"},
        {"a/b", true, "AB"},
        {"Kit.velmp", true, "Kit"},
        {"..\\outside.velmp", false},
        {"../outside.velmp", false},
        {"/presets/Kit.velmp", false},
        {"\\Kit.velmp", false},
        {"a//b", false},
        {"a\\\\b", false},
        {"", false},
        {"a/", false},
        {"Missing.velmp", false},
        {"a/../Kit.velmp", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every row starts from the same marker values, so a refused name that changed any of the
        // three shows up below.
        instrument.currentPresetName = "before";
        instrument.currentContent = nullptr;
        instrument.setName("untouched");
        EXPECT_EQ(instrument.loadPresetByName(c.name, engine.main(), false), c.loads);
        if (c.loads)
        {
            EXPECT_EQ(instrument.getName(), c.programName);
            // The name is kept as the caller wrote it, so "a\b" keeps its backslash.
            EXPECT_EQ(instrument.currentPresetName, c.name);
            EXPECT_EQ(instrument.currentContent, engine.main());
        }
        else
        {
            EXPECT_EQ(instrument.getName(), "untouched");
            EXPECT_EQ(instrument.currentPresetName, "before");
            EXPECT_EQ(instrument.currentContent, nullptr);
        }
    }
}

// One good preset is loaded first, then several that must be refused at different stages. After
// each refusal the name, the preset name and the content must be as they were.
TEST(PresetByName, ARefusedPresetChangesNeitherTheNameNorTheContent)
{
    TestSupport::AlertRecorder alerts;
    ContentEngine engine;
    // Good names template version 2, which is the one listed as compatible. Old names no version
    // at all, and that is refused too.
    ASSERT_TRUE(engine.load(describe(R"("compatibleTemplateVersions": ["2"])"),
                            {{"presets/Good.velmp", R"({"path": "@ReruInstrument", "uid": "Instrument",
                                 "programName": "Good", "templateVersion": "2"})"},
                             {"presets/Old.velmp", bareDocument("Old")},
                             {"presets/Other.velmp", R"({"path": "@Other", "uid": "x"})"},
                             {"presets/Broken.velmp", "{\"path\": "},
                             {"presets/Empty.velmp", ""}}));
    Instrument& instrument = *engine.instrument;
    ASSERT_TRUE(instrument.loadPresetByName("Good.velmp", engine.main(), false));
    for (const char* name : {"Old.velmp", "Other.velmp", "Broken.velmp", "Empty.velmp"})
    {
        SCOPED_TRACE(name);
        // The good load set this to the main content. Clearing it makes a refused load that sets
        // it again visible.
        instrument.currentContent = nullptr;
        EXPECT_FALSE(instrument.loadPresetByName(name, engine.main(), false));
        EXPECT_EQ(instrument.currentPresetName, "Good.velmp");
        EXPECT_EQ(instrument.currentContent, nullptr);
        EXPECT_EQ(instrument.getName(), "Good");
    }
    EXPECT_FALSE(instrument.loadPresetByName("Good.velmp", nullptr, false));
    // Each refused preset is reported once: the incompatible template with its own text, the
    // others naming the file and why; an empty file and a missing content read nothing to refuse.
    ASSERT_EQ(alerts.count(), 3u);
    EXPECT_EQ(alerts.alerts()[0].text, "This preset is not compatible with this plugin version");
    // rfind with position 0 looks for a match at the very start, so this tests the beginning of
    // the message and leaves the rest of it open.
    EXPECT_EQ(alerts.alerts()[1].text.rfind("The preset \"presets/Other.velmp\" was not loaded: it is not an "
                                            "instrument state",
                                            0),
              0u)
        << alerts.alerts()[1].text;
    EXPECT_EQ(alerts.alerts()[2].text.rfind("The preset \"presets/Broken.velmp\" was not loaded: it is not "
                                            "valid JSON",
                                            0),
              0u)
        << alerts.alerts()[2].text;
}

// With true as the last argument the state comes from the configuration store and not from a
// preset file. The slot name gets ".state" appended to form the key.
TEST(PresetByName, ConfigurationSlotsHoldStatesUnderTheirNameWithTheStateSuffix)
{
    ContentEngine engine;
    ASSERT_TRUE(engine.load());
    Instrument& instrument = *engine.instrument;
    EXPECT_FALSE(instrument.loadPresetByName("Slot", nullptr, true)); // no store yet
    Vuvazi::Configuration& store = engine.makeStore();
    store.setString("Slot.state", bareDocument("From slot"));
    // The preset name is made from the name the instrument has before the load. The slash, colon,
    // quotes and question mark are dropped, which leaves "MyKit 1", and ".velmp" is added.
    instrument.setName("My/Kit: \"1\"?");
    instrument.currentPresetName = "before";

    // The store holds no "Other.state", so the load is refused and the preset name stays.
    EXPECT_FALSE(instrument.loadPresetByName("Other", engine.main(), true));
    EXPECT_EQ(instrument.currentPresetName, "before");
    ASSERT_TRUE(instrument.loadPresetByName("Slot", engine.main(), true));
    // The instrument now has the name from the stored state, while the preset name below still
    // comes from the earlier one.
    EXPECT_EQ(instrument.getName(), "From slot");
    EXPECT_EQ(instrument.currentPresetName, "MyKit 1.velmp");
    EXPECT_EQ(instrument.currentContent, engine.main());
}
