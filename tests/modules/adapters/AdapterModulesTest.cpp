// The adapter records in the registry, the registration of the wrapped keys, and the stereo pan
// and trim module made by its key: rendering in a rack, state, presets.
#include "tests/modules/adapters/StubTarnEffect.h"

#include "dsp/effects/modulation/StereoPanTrim.h"
#include "engine/modules/ModuleRegistration.h"
#include "framework/threads/UiThread.h"
#include "modules/adapters/AdapterModules.h"
#include "tests/engine/AudioPathFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using PanTrimModule = Reru::ReruTarnEffect<Duzar::Ruzave::StereoPanTrim>;

// One expected registry record, compared field by field with the real one. Its flags hold the
// whole word, so a bit gained or lost fails the test. Three rows carry 6166, which is 4118 + 2048:
// one bit more than the others.
struct Row
{
    const char* key;
    const char* displayName;
    std::uint32_t flags;
};

// The wrapped effects, in the order their records are built.
const Row rows[] = {
    {"@TarnAmpSimulator", "AmpSimulator", 4118},
    {"@TarnAnimatedReverb", "Animated Reverb", 6166},
    {"@TarnAutoTune", "AutoTune", 4118},
    {"@TarnChorus", "Chorus", 4118},
    {"@TarnCompressor", "Compressor", 4118},
    {"@TarnDattorroReverb", "Dattoro Reverb", 4118},
    {"@TarnDattorroReverbSimplified", "Dattoro Reverb (no octaves)", 4118},
    {"@TarnDecimator", "Decimator", 4118},
    {"@TarnDeEsser", "DeEsser", 4118},
    {"@TarnDelay", "Delay", 4118},
    {"@TarnDiffuserDelay", "DiffusorDelay", 4118},
    {"@TarnDiffusorDelayMKII", "DiffusorDelayMKII", 4118},
    {"@TarnDigitalDistortion", "DigitalDistortion", 4118},
    {"@TarnDimensionChorus", "DimensionChorus", 4118},
    {"@TarnDiodeClip", "DiodeClip", 4118},
    {"@TarnDistortion", "Distortion", 4118},
    {"@TarnDJDelay", "DJDelay", 4118},
    {"@TarnDoubleVibrato", "DoubleVibrato", 4118},
    {"@TarnDyn3Compressor", "Dyn3Compressor", 4118},
    {"@TarnDynamicDelay", "DynamicDelay", 4118},
    {"@TarnEconomyReverb", "EconomyReverb", 4118},
    {"@TarnEnhancer", "Enhancer", 4118},
    {"@TarnEnsemble", "Ensemble", 4118},
    {"@RuzaVepander", "Expander", 4118},
    {"@TarnFilterTapDelay", "FilterTapDelay", 4118},
    {"@TarnFinalDelay", "FinalDelay", 4118},
    {"@TarnFlanger", "Flanger", 4118},
    {"@TarnTinctureMKII", "TinctureMKII", 6166},
    {"@TarnFrequencyShifter", "FrequencyShifter", 4118},
    {"@TarnFuzzWah", "FuzzWah", 4118},
    {"@TarnGate", "Gate", 4118},
    {"@TarnGrainCloud", "GrainCloud", 4118},
    {"@TarnGraphicEQ", "GraphicEQ", 4118},
    {"@TarnHalfSpeed", "HalfSpeed", 4118},
    {"@TarnHarmonicEQ", "HarmonicEQ", 4118},
    {"@TarnBrio", "Brio", 4118},
    {"@TarnJunoChorus", "JunoChorus", 4118},
    {"@TarnKillEQ", "KillEQ", 4118},
    {"@TarnMaximizer", "Maximizer", 4118},
    {"@TarnModReverb", "ModReverb", 4118},
    {"@TarnMultiChorus", "MultiChorus", 4118},
    {"@TarnMultiTapDelay", "MultiTapDelay", 4118},
    {"@TarnNoiseGate", "NoiseGate", 4118},
    {"@TarnNonLinearReverb", "NonLinearReverb", 4118},
    {"@TarnParametricEQ", "ParametricEQ", 4118},
    {"@TarnPhaser", "Phaser", 4118},
    {"@TarnPitchShift", "PitchShift", 4118},
    {"@TarnPitchShifter", "PitchShifter", 6166},
    {"@TarnProfiledDistortion", "ProfiledDistortion", 4118},
    {"@TarnProfiledEQ", "ProfiledEQ", 4118},
    {"@TarnPumper", "Pumper", 4118},
    {"@TarnRotarySpeaker", "RotarySpeaker", 4118},
    {"@TarnSafetyLimiter", "SafetyLimiter", 4118},
    {"@TarnSpectral", "Spectral", 4118},
    {"@TarnSpringReverb", "SpringReverb", 4118},
    {"@TarnStereoPanTrim", "StereoPanTrim", 4118},
    {"@TarnStereoReverb", "StereoReverb", 4118},
    {"@TarnStereoReverbSimplified", "StereoReverbSimplified", 4118},
    {"@TarnStereoWidth", "StereoWidth", 4118},
    {"@TarnStutter", "Stutter", 4118},
    {"@TarnTalkBox", "TalkBox", 4118},
    {"@TarnTapeDelay", "TapeDelay", 4118},
    {"@TarnThreeBandEQ", "ThreeBandEQ", 4118},
    {"@TarnTransient", "Transient", 4118},
    {"@TarnTubeDrive", "TubeDrive", 4118},
    {"@TarnPlenumDelay", "PlenumDelay", 4118},
    {"@TarnVintageChorus", "VintageChorus", 4118},
    {"@TarnVintageFilter", "VintageFilter", 4118},
    {"@TarnVintageFlanger", "VintageFlanger", 4118},
    {"@TarnVintagePhaser", "VintagePhaser", 4118},
    {"@TarnVintageTremolo", "VintageTremolo", 4118},
    {"@TarnVinyl", "Vinyl", 4118},
    {"@TarnVinylNoise", "VinylNoise", 4118},
    {"@TarnVocalDoubler", "VocalDoubler", 4118},
    {"@TarnVocalHarmonizer", "VocalHarmonizer", 4118},
    {"@TarnVocoder", "Vocoder", 4118},
    {"@TarnVolumeMods", "VolumeMods", 4118},
};

// Collects the registry's records of one category and walks them beside the rows, index by index.
// A new, removed or moved wrapped effect therefore needs the same change in the table above.
TEST(AdapterRecords, TheRegistryHoldsEveryWrappedEffectInOrder)
{
    std::vector<const Reru::ReruPluginInfo*> tarn;
    // The category picks the records, not the key's prefix: "@RuzaVepander" belongs to the list
    // but doesn't start with "@Tarn". Pointers are kept, so the records must outlive this loop.
    for (const Reru::ReruPluginInfo& info : Reru::getModuleTypeInfos(Reru::ModuleKind::effect))
        if (std::strcmp(info.category, "Tarn") == 0) tarn.push_back(&info);
    // Fatal on purpose: with more records than rows, the loop below would read past the end of the
    // table.
    ASSERT_EQ(tarn.size(), std::size(rows));
    for (std::size_t i = 0; i < tarn.size(); ++i)
    {
        const Row& row = rows[i];
        // Names the key in each failure, since an index alone wouldn't show which effect broke.
        SCOPED_TRACE(row.key);
        EXPECT_STREQ(tarn[i]->key, row.key);
        EXPECT_STREQ(tarn[i]->displayName, row.displayName);
        EXPECT_EQ(tarn[i]->flags, row.flags);
        EXPECT_EQ(tarn[i]->panelVersion, 0);
        EXPECT_FLOAT_EQ(tarn[i]->cost, 0.1f);
        // Every adapter takes the transport notices and offers a single voice, never one per note.
        EXPECT_TRUE(tarn[i]->hasFlag(Reru::ReruPluginInfo::refreshesVoices));
        EXPECT_TRUE(tarn[i]->hasFlag(Reru::ReruPluginInfo::supportsSingleVoice));
        EXPECT_FALSE(tarn[i]->hasFlag(Reru::ReruPluginInfo::supportsVoicePerNote));
    }
}

// Each test gets its own instrument with one pan and trim module under the uid "trim", made by key
// as a rack would make it.
class PanTrim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before addEffect, which returns null for a key it can't create. It runs
        // again for each test in the process, so repeated registration must be harmless.
        Reru::registerAdapterModules();
        module =
            dynamic_cast<PanTrimModule*>(setup.engine.instrument->addEffect("@TarnStereoPanTrim", "trim"));
        // A fatal failure here keeps the test body from running, so the bodies may use the pointer
        // unchecked.
        ASSERT_NE(module, nullptr);
    }

    AdapterTest::AdapterSetup setup;
    // Not owned by the fixture. A test that loads another state into the instrument must fetch it
    // anew.
    PanTrimModule* module = nullptr;
};

// The eight parameters are the effect's own. The module puts five before them, so 5 + 8 = 13 in
// all, and module parameter 5 is the effect's parameter 0.
TEST_F(PanTrim, TheKeyMakesTheAdapterWithItsRecordAndEightParameters)
{
    EXPECT_TRUE(Reru::getUnmatchedModuleRegistrations().empty());
    // Compares addresses: the module must refer to the registry's record itself, not to an equal
    // copy.
    EXPECT_EQ(&module->getPluginInfo(), Reru::findModuleTypeInfo("@TarnStereoPanTrim"));
    EXPECT_EQ(module->getPluginName(), "StereoPanTrim");
    EXPECT_EQ(module->getNumParameters(), 13);
    EXPECT_EQ(module->getParameterName(5), "Left Level");
    // The text is made from the value passed in; no parameter has been set at this point.
    EXPECT_EQ(module->getParameterDisplay(5, 1.0f), "+12.0 dB");
    EXPECT_EQ(module->getLatency(), 0);

    // A second registration keeps the first creator; another type under the key changes nothing.
    Reru::registerModuleCreator<Reru::ReruEffect>("@TarnStereoPanTrim", &AdapterTest::StubModule::create);
    Reru::registerAdapterModules();
    // Asks the factory directly, so this second instance isn't added through addEffect and the
    // test destroys it itself.
    Reru::ReruEffect* again =
        ::getEffectFactory().createPlugin("@TarnStereoPanTrim", setup.engine.instrument.get(), "");
    EXPECT_NE(dynamic_cast<PanTrimModule*>(again), nullptr);
    again->destroy();

    // An unknown key gives null from both the factory and the instrument, rather than a fallback
    // module.
    EXPECT_EQ(::getEffectFactory().createPlugin("@TarnNoSuchEffect", setup.engine.instrument.get(), ""),
              nullptr);
    EXPECT_EQ(setup.engine.instrument->addEffect("@TarnNoSuchEffect", ""), nullptr);
}

// Feeds the same signal to the module and to a bare effect, and requires identical output over
// eight blocks.
TEST_F(PanTrim, RenderingInTheRackEqualsTheEffectItself)
{
    const float values[] = {0.8f, 0.3f, 1.0f, 0.0f, 0.6f, 0.7f, 0.0f, 1.0f};
    Duzar::Ruzave::vqStreamInfo info;
    // Sample rate and block size come from the module, as a glide computed at another rate would
    // give other samples.
    info.setSampleRate(module->getStreamInfo().sampleRate);
    info.blockSize = module->getStreamInfo().blockSize;
    Duzar::Ruzave::StereoPanTrim reference(nullptr, nullptr);
    // Both were prepared at their defaults and glide to the new values.
    reference.prepare(&info);
    for (int k = 0; k < 8; ++k)
    {
        // Value k goes to module parameter 5 + k: 1.0 at k = 2 sets the module's parameter 7 and
        // the reference's parameter 2.
        module->setParameter(5 + k, values[k]);
        reference.setParameter(k, values[k]);
    }
    // The module passes new values to its effect at a control tick, while the reference received
    // them directly. Without this call the two would start their glides at different times.
    module->controlTick();

    AudioPathTest::Stereo audio(128);
    AudioPathTest::Stereo expected(128);
    for (int block = 0; block < 8; ++block)
    {
        for (std::size_t i = 0; i < 128; ++i)
        {
            // Time runs on across blocks, so the signal has no jump at a boundary: block 3, sample
            // 5 gives 3 * 128 + 5 = 389.
            const float t = static_cast<float>(block * 128 + static_cast<int>(i));
            // Both sides render in place, so the input has to be written again for every block.
            audio.left[i] = expected.left[i] = std::sin(t * 0.01f);
            audio.right[i] = expected.right[i] = 0.5f * std::cos(t * 0.03f);
        }
        module->processReplacing(audio.channels(), audio.channels(), 0, 128);
        // Cleared for each block because the effect receives its address and could change it.
        std::int64_t flags = 0;
        reference.process(expected.channels(), expected.channels(), 128, &flags, 0);
        // Compares bytes, with no tolerance: even 0.0 against -0.0 fails. Stopping at the first
        // differing block matters, since later ones would only repeat the error.
        ASSERT_EQ(std::memcmp(audio.left.data(), expected.left.data(), 128 * sizeof(float)), 0) << block;
        ASSERT_EQ(std::memcmp(audio.right.data(), expected.right.data(), 128 * sizeof(float)), 0) << block;
    }
}

// Writes the instrument to text, reads that into a second instrument, and checks both the
// parameters and the adapter's own settings there.
TEST_F(PanTrim, TheInstrumentDocumentKeepsValuesAndSettings)
{
    Vuvazi::setUiThread();
    // An instance that never read a state writes a placeholder: start from an empty kit.
    ASSERT_TRUE(setup.engine.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})"));
    // The module from SetUp can't be relied on after a new state is read, so the pointer is
    // replaced.
    module = dynamic_cast<PanTrimModule*>(setup.engine.instrument->addEffect("@TarnStereoPanTrim", "trim"));
    ASSERT_NE(module, nullptr);
    module->setParameter(5, 0.9f);
    module->setParameter(10, 0.2f);
    module->getTarnSettings().clearOnTransportStop = true;
    const std::string written = setup.engine.instrument->getState(false);
    // The quotes are part of the search, so only the complete key matches, not a longer one that
    // begins with it.
    EXPECT_NE(written.find("\"@TarnStereoPanTrim\""), std::string::npos) << written;

    // A separate instrument that never had the module: whatever is found in it later was created
    // from the document.
    AdapterTest::AdapterSetup copy;
    ASSERT_TRUE(copy.engine.instrument->setState(written));
    auto* read = dynamic_cast<PanTrimModule*>(copy.engine.instrument->findModule("trim"));
    ASSERT_NE(read, nullptr);
    EXPECT_FLOAT_EQ(read->getParameter(5), 0.9f);
    EXPECT_FLOAT_EQ(read->getParameter(10), 0.2f);
    // Looks inside the wrapped effect: the value must have got through to its parameter 0 without
    // a control tick from the test.
    EXPECT_FLOAT_EQ(read->getEffect().getParameter(0), 0.9f);
    EXPECT_TRUE(read->getTarnSettings().clearOnTransportStop);
    // The setting left alone must still be off, which catches a reader that mixes up the two or
    // turns both on.
    EXPECT_FALSE(read->getTarnSettings().clearOnTransportStart);
}
} // namespace
