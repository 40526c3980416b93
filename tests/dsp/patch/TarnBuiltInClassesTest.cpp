// plume-sanitize: address
// plume-libs: plume_dsp_synthengines
// The library's own classes by name: every row of the table in its order with its kind and the
// class it creates, each one alive under a patch at two rates with silence and noise, the aligned
// rows on their boundary, and a patch document naming every class saved and read back.
#include "dsp/patch/TarnBuiltInClasses.h"

#include "dsp/effects/analysis/ChordDisplay.h"
#include "dsp/effects/analysis/Oscilloscope.h"
#include "dsp/effects/delays/BeatCutter.h"
#include "dsp/effects/delays/DJDelay.h"
#include "dsp/effects/delays/DJPlatter.h"
#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/DiffuserDelay.h"
#include "dsp/effects/delays/DiffusorDelayMKII.h"
#include "dsp/effects/delays/DynamicDelay.h"
#include "dsp/effects/delays/FilterTapDelay.h"
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/delays/GrainCloud.h"
#include "dsp/effects/delays/HalfSpeed.h"
#include "dsp/effects/delays/MultiTapDelay.h"
#include "dsp/effects/delays/MultiTapSurround.h"
#include "dsp/effects/delays/PlenumDelay.h"
#include "dsp/effects/delays/ProDelay.h"
#include "dsp/effects/delays/Stutter.h"
#include "dsp/effects/delays/TapeDelay.h"
#include "dsp/effects/delays/TranceGate.h"
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/drive/Decimator.h"
#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/effects/drive/DiodeClip.h"
#include "dsp/effects/drive/Distortion.h"
#include "dsp/effects/drive/FuzzWah.h"
#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/drive/SoftClipper.h"
#include "dsp/effects/drive/TinctureMKII.h"
#include "dsp/effects/drive/TubeDrive.h"
#include "dsp/effects/drive/Vinyl.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/dynamics/DeEsser.h"
#include "dsp/effects/dynamics/DeEsserPro.h"
#include "dsp/effects/dynamics/Dyn3Compressor.h"
#include "dsp/effects/dynamics/Expander.h"
#include "dsp/effects/dynamics/Gain.h"
#include "dsp/effects/dynamics/Gate.h"
#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/dynamics/NoiseGate.h"
#include "dsp/effects/dynamics/Pumper.h"
#include "dsp/effects/dynamics/SafetyLimiter.h"
#include "dsp/effects/dynamics/Transient.h"
#include "dsp/effects/eq/Brio.h"
#include "dsp/effects/eq/Enhancer.h"
#include "dsp/effects/eq/GraphicEQ.h"
#include "dsp/effects/eq/HighpassFilter.h"
#include "dsp/effects/eq/KillEQ.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/eq/SaturationFilter.h"
#include "dsp/effects/eq/Spectral.h"
#include "dsp/effects/eq/SurroundParametricEQ.h"
#include "dsp/effects/eq/ThreeBandEQ.h"
#include "dsp/effects/eq/VintageFilter.h"
#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/modulation/DimensionChorus.h"
#include "dsp/effects/modulation/DoubleVibrato.h"
#include "dsp/effects/modulation/Ensemble.h"
#include "dsp/effects/modulation/Flanger.h"
#include "dsp/effects/modulation/JunoChorus.h"
#include "dsp/effects/modulation/MultiChorus.h"
#include "dsp/effects/modulation/Phaser.h"
#include "dsp/effects/modulation/RotarySpeaker.h"
#include "dsp/effects/modulation/StereoPanTrim.h"
#include "dsp/effects/modulation/StereoWidth.h"
#include "dsp/effects/modulation/VintageChorus.h"
#include "dsp/effects/modulation/VintageFlanger.h"
#include "dsp/effects/modulation/VintagePhaser.h"
#include "dsp/effects/modulation/VintageTremolo.h"
#include "dsp/effects/modulation/VolumeMods.h"
#include "dsp/effects/multi/SynthMulti.h"
#include "dsp/effects/multi/SynthMultiV2.h"
#include "dsp/effects/pitch/AutoTune.h"
#include "dsp/effects/pitch/FrequencyShifter.h"
#include "dsp/effects/pitch/PitchShift.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/effects/pitch/TalkBox.h"
#include "dsp/effects/pitch/VocalDoubler.h"
#include "dsp/effects/pitch/VocalHarmonizer.h"
#include "dsp/effects/pitch/Vocoder.h"
#include "dsp/effects/reverbs/AlgorithmicReverb.h"
#include "dsp/effects/reverbs/AnimatedReverb.h"
#include "dsp/effects/reverbs/DJReverb.h"
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/EconomyReverb.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/effects/reverbs/SpringReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"
#include "dsp/effects/reverbs/SurroundReverb.h"
#include "dsp/effects/surround/ChannelRouter.h"
#include "dsp/effects/surround/StereoSurroundPan.h"
#include "dsp/effects/surround/SurroundDownmix.h"
#include "dsp/effects/surround/SurroundPan.h"
#include "dsp/effects/surround/SurroundTester.h"
#include "dsp/patch/TarnPart.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/effects/AudioInput.h"
#include "dsp/patch/effects/AudioRecorder.h"
#include "dsp/patch/effects/ConvolutionLeslie.h"
#include "dsp/patch/effects/Metronome.h"
#include "dsp/patch/effects/TuningReference.h"
#include "dsp/patch/midi/StepSequencerV2.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/SynthEngineCreators.h"
#include "dsp/synthengines/template/FMBass.h"
#include "dsp/synthengines/template/GranularSynth.h"
#include "dsp/synthengines/template/J106.h"
#include "dsp/synthengines/template/OBSynth.h"
#include "dsp/synthengines/template/Sh101.h"
#include "dsp/synthengines/template/TarnGrovoSynthDemo.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"
#include "dsp/synthengines/voicemanaged/electricpiano/ElectricPianoModel.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/miniclone/MiniClone.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "dsp/synthengines/voiceuser/FMSynth.h"
#include "dsp/synthengines/voiceuser/Harmonizer.h"
#include "dsp/synthengines/voiceuser/PhysicalModel.h"
#include "dsp/synthengines/voiceuser/Sampler.h"
#include "dsp/synthengines/voiceuser/Scratcher.h"
#include "dsp/synthengines/voiceuser/SuperAnalog.h"
#include "dsp/synthengines/voiceuser/TestSynth.h"
#include "dsp/synthengines/voiceuser/TonewheelOrgan.h"
#include "dsp/synthengines/voiceuser/VocalCords.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

// Gives each row a plain function pointer of one shared type, whatever class it stands for. typeid
// on a type name needs no object, and the type_info it returns lives for the whole program, so
// handing back a reference is sound.
template <class T> const std::type_info& typeOf()
{
    return typeid(T);
}

// One expected line of the table. Rows are compared with tarnBuiltInClasses() by position, so a
// class added, removed or moved there has to change at the same place here.
struct Row
{
    // Compared letter for letter, case included, and it need not equal the C++ class name: the row
    // "SH101" creates SH101::Sh101.
    const char* name;
    // Written as a bare number, not as one of the kind constants, so a constant whose value shifts
    // makes the comparison fail instead of moving along with it. Together with the named cases
    // further down this pins 1 to kindMidiPart, 2 to kindInstrument, 3 to kindNoteEffect and 4 to
    // kindEffect.
    int32_t kind;
    /** The exact class created. */
    const std::type_info& (*type)();
    // When true, the object's address must be a multiple of 32. When false nothing is checked, so
    // such an object may still happen to land on that boundary.
    bool aligned;
};

// The library's classes in registration order.
const Row expectedRows[] = {
    {"TarnPart", 4, &typeOf<TarnPart>, false},
    {"VintageBassline", 2, &typeOf<VintageBassline>, false},
    {"ElectricPianoModel", 2, &typeOf<ElectricPianoModel>, false},
    {"DrumSynth", 2, &typeOf<DrumSynth>, false},
    {"FMSynth", 2, &typeOf<FMSynth>, false},
    {"PhysicalModel", 2, &typeOf<PhysicalModel>, false},
    {"Sampler", 2, &typeOf<Sampler>, false},
    {"Scratcher", 2, &typeOf<Scratcher>, false},
    {"SuperAnalog", 2, &typeOf<SuperAnalog>, false},
    {"TestSynth", 2, &typeOf<TestSynth>, false},
    {"TonewheelOrgan", 2, &typeOf<TonewheelOrgan>, false},
    {"VocalCords", 2, &typeOf<VocalCords>, false},
    {"AnaloguePoly", 2, &typeOf<AnaloguePoly>, false},
    {"ModernAnalogV2", 2, &typeOf<ModernAnalogV2>, false},
    {"FMBass", 2, &typeOf<FMBass>, false},
    {"AmpSimulator", 3, &typeOf<TarnAligned32<AmpSimulator>>, true},
    {"AudioInput", 4, &typeOf<AudioInput>, false},
    {"AudioRecorder", 4, &typeOf<AudioRecorder>, false},
    {"BeatCutter", 4, &typeOf<BeatCutter>, false},
    {"ChannelRouter", 4, &typeOf<ChannelRouter>, false},
    {"Chorus", 4, &typeOf<Chorus>, false},
    {"ChordDisplay", 4, &typeOf<ChordDisplay>, false},
    {"Compressor", 4, &typeOf<Compressor>, false},
    {"ConvolutionLeslie", 4, &typeOf<ConvolutionLeslie>, false},
    {"DattorroReverb", 4, &typeOf<DattorroReverb>, false},
    {"DattorroReverbSimplified", 4, &typeOf<DattorroReverbSimplified>, false},
    {"Decimator", 4, &typeOf<Decimator>, false},
    {"DeEsser", 4, &typeOf<DeEsser>, false},
    {"Delay", 4, &typeOf<Delay>, false},
    {"DimensionChorus", 4, &typeOf<DimensionChorus>, false},
    {"Distortion", 4, &typeOf<Distortion>, false},
    {"Dyn3Compressor", 4, &typeOf<Dyn3Compressor>, false},
    {"DynamicDelay", 4, &typeOf<DynamicDelay>, false},
    {"EconomyReverb", 4, &typeOf<EconomyReverb>, false},
    {"Enhancer", 4, &typeOf<Enhancer>, false},
    {"Expander", 4, &typeOf<Expander>, false},
    {"Ensemble", 4, &typeOf<Ensemble>, false},
    {"FilterTapDelay", 4, &typeOf<FilterTapDelay>, false},
    {"Flanger", 4, &typeOf<Flanger>, false},
    {"FrequencyShifter", 4, &typeOf<FrequencyShifter>, false},
    {"PitchShift", 4, &typeOf<PitchShift>, false},
    {"PitchShifter", 4, &typeOf<PitchShifter>, false},
    {"FuzzWah", 4, &typeOf<FuzzWah>, false},
    {"Gate", 4, &typeOf<Gate>, false},
    {"GrainCloud", 4, &typeOf<GrainCloud>, false},
    {"GraphicEQ", 4, &typeOf<GraphicEQ>, false},
    {"Harmonizer", 3, &typeOf<Harmonizer>, false},
    {"JunoChorus", 4, &typeOf<JunoChorus>, false},
    {"KillEQ", 4, &typeOf<KillEQ>, false},
    {"Maximizer", 4, &typeOf<Maximizer>, false},
    {"Metronome", 4, &typeOf<Metronome>, false},
    {"ModReverb", 4, &typeOf<ModReverb>, false},
    {"MultiChorus", 4, &typeOf<MultiChorus>, false},
    {"MultiTapDelay", 4, &typeOf<MultiTapDelay>, false},
    {"MultiTapSurround", 4, &typeOf<MultiTapSurround>, false},
    {"NonLinearReverb", 4, &typeOf<NonLinearReverb>, false},
    {"Oscilloscope", 4, &typeOf<Oscilloscope>, false},
    {"ParametricEQ", 4, &typeOf<ParametricEQ>, false},
    {"Brio", 4, &typeOf<Brio>, false},
    {"Phaser", 4, &typeOf<Phaser>, false},
    {"Pumper", 4, &typeOf<Pumper>, false},
    {"RotarySpeaker", 4, &typeOf<RotarySpeaker>, false},
    {"SafetyLimiter", 4, &typeOf<SafetyLimiter>, false},
    {"SaturationFilter", 4, &typeOf<SaturationFilter>, false},
    {"Spectral", 4, &typeOf<Spectral>, false},
    {"SpringReverb", 4, &typeOf<SpringReverb>, false},
    {"StereoPanTrim", 4, &typeOf<StereoPanTrim>, false},
    {"StereoReverb", 4, &typeOf<StereoReverb>, false},
    {"StereoReverbSimplified", 4, &typeOf<StereoReverbSimplified>, false},
    {"StereoSurroundPan", 4, &typeOf<StereoSurroundPan>, false},
    {"StereoWidth", 4, &typeOf<StereoWidth>, false},
    {"SurroundDownmix", 4, &typeOf<SurroundDownmix>, false},
    {"SurroundPan", 4, &typeOf<SurroundPan>, false},
    {"SurroundParametricEQ", 4, &typeOf<SurroundParametricEQ>, false},
    {"SurroundReverb", 4, &typeOf<SurroundReverb>, false},
    {"SurroundTester", 4, &typeOf<SurroundTester>, false},
    {"TalkBox", 4, &typeOf<TalkBox>, false},
    {"TapeDelay", 4, &typeOf<TapeDelay>, false},
    {"ThreeBandEQ", 4, &typeOf<ThreeBandEQ>, false},
    {"TranceGate", 4, &typeOf<TranceGate>, false},
    {"TubeDrive", 4, &typeOf<TubeDrive>, false},
    {"TuningReference", 2, &typeOf<TuningReference>, false},
    {"VintageChorus", 4, &typeOf<VintageChorus>, false},
    {"VintageFilter", 4, &typeOf<VintageFilter>, false},
    {"VintageFlanger", 4, &typeOf<VintageFlanger>, false},
    {"VintagePhaser", 4, &typeOf<VintagePhaser>, false},
    {"VintageTremolo", 4, &typeOf<VintageTremolo>, false},
    {"Vinyl", 4, &typeOf<Vinyl>, false},
    {"Vocoder", 4, &typeOf<Vocoder>, false},
    {"PlenumDelay", 4, &typeOf<PlenumDelay>, false},
    {"FinalDelay", 4, &typeOf<FinalDelay>, false},
    {"DiffuserDelay", 4, &typeOf<DiffuserDelay>, false},
    {"NoiseGate", 4, &typeOf<NoiseGate>, false},
    {"HighpassFilter", 4, &typeOf<HighpassFilter>, false},
    {"Gain", 4, &typeOf<Gain>, false},
    {"Transient", 4, &typeOf<Transient>, false},
    {"Stutter", 4, &typeOf<Stutter>, false},
    {"VocalDoubler", 4, &typeOf<VocalDoubler>, false},
    {"AutoTune", 4, &typeOf<AutoTune>, false},
    {"DiodeClip", 4, &typeOf<DiodeClip>, false},
    {"DiffusorDelayMKII", 4, &typeOf<DiffusorDelayMKII>, false},
    {"HalfSpeed", 4, &typeOf<HalfSpeed>, false},
    {"VocalHarmonizer", 4, &typeOf<VocalHarmonizer>, false},
    {"TinctureMKII", 4, &typeOf<TinctureMKII>, false},
    {"ProfiledDistortion", 4, &typeOf<ProfiledDistortion>, false},
    {"ProfiledEQ", 4, &typeOf<ProfiledEQ>, false},
    {"VolumeMods", 4, &typeOf<VolumeMods>, false},
    {"DoubleVibrato", 4, &typeOf<DoubleVibrato>, false},
    {"VinylNoise", 4, &typeOf<VinylNoise>, false},
    {"DigitalDistortion", 4, &typeOf<DigitalDistortion>, false},
    {"AnimatedReverb", 4, &typeOf<AnimatedReverb>, false},
    {"DJDelay", 4, &typeOf<DJDelay>, false},
    {"DJReverb", 4, &typeOf<DJReverb>, false},
    {"ProDelay", 4, &typeOf<ProDelay>, false},
    {"SynthMulti", 4, &typeOf<SynthMulti>, false},
    {"SynthMultiV2", 4, &typeOf<SynthMultiV2>, false},
    {"DJPlatter", 4, &typeOf<DJPlatter>, false},
    {"DeEsserPro", 4, &typeOf<DeEsserPro>, false},
    {"SoftClipper", 4, &typeOf<SoftClipper>, false},
    {"AlgorithmicReverb", 4, &typeOf<AlgorithmicReverb>, false},
    {"StepSequencerV2", 1, &typeOf<StepSequencerV2>, false},
    {"FM6", 2, &typeOf<FM6::FM6>, true},
    {"MiniClone", 2, &typeOf<MiniClone::MiniClone>, true},
    {"OBSynth", 2, &typeOf<OBSynth>, true},
    {"J106", 2, &typeOf<J106>, true},
    {"SH101", 2, &typeOf<SH101::Sh101>, true},
    {"GrovoSynthDemo", 2, &typeOf<TarnGrovoSynthDemo>, false},
    {"GranularSynth", 2, &typeOf<Granular::GranularSynth>, true},
};

/** A patch at the given rate with a stream manager and a pool of 64 voices roomy enough for
    every engine's voice. */
struct PatchUnderTest
{
    // Frames per block for the stream, the host buffers and the buffers of renderQuarterSecond
    // alike. They have to agree, because the same count is passed to beginBlock, process and
    // endBlock.
    static constexpr int32_t block = 512;

    // The patch receives pointers to the parent, the stream, the pool and the stream manager, so
    // all four must already exist when it is built. What fixes that is the order in which the
    // members are declared, not the order of this initializer list.
    explicit PatchUnderTest(float rate)
        : stream(rate, block), pool(16384, size_t(TarnVoiceManager::maxVoices)),
          patch(&parent, stream.get(), nullptr, &pool, &streams)
    {
        // The stream manager gets its block size and channel counts before the patch that holds a
        // pointer to it is prepared.
        streams.setFormat(block, 2, 2);
        patch.prepare(stream.get());
        for (int32_t k = 0; k < 2; ++k)
        {
            // The vectors get their final size here, before their data pointers are taken. Later
            // code only writes elements; resizing one of them would leave hostInputs or
            // hostOutputs pointing at freed storage.
            hostIn[k].assign(size_t(block), 0.0f);
            hostOut[k].assign(size_t(block), 0.0f);
            hostInputs[k] = hostIn[k].data();
            hostOutputs[k] = hostOut[k].data();
        }
    }

    /** The host's side of one block: its input is noise or silence, as the part's own. */
    void beginBlock(bool noise, std::mt19937& random)
    {
        // Draws from the caller's generator only for noise. A silent block leaves the generator
        // where it was, so the silent pass does not change the noise that follows it.
        std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
        for (auto& channel : hostIn)
            for (auto& s : channel)
                s = noise ? sample(random) : 0.0f;
        // Comes after the fill, since it is handed the buffers that must already hold this block's
        // input.
        streams.beginBlock(hostInputs, hostOutputs, block, 0);
    }
    // Closes the block opened by beginBlock, with the same buffers and frame count; each process
    // call in these tests sits between the two.
    void endBlock() { streams.endBlock(hostInputs, hostOutputs, block, 0); }

    // Creates an object by name, as a child of this rig's patch. The entry is filled in on the
    // way, and the result is null for a name that is no row. The caller owns the object and must
    // delete it while the rig is still alive.
    vqDSP* create(const char* name, TarnPartEntry& entry)
    {
        TarnClassRegistry::createInstance(entry, name, &patch, stream.get());
        return entry.dsp;
    }

    // Declaration order matters from here to the patch: members are built from top to bottom and
    // destroyed from bottom to top, so the patch goes away before the pool, the stream manager,
    // the stream and the parent it points to.
    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    TarnStreamManager streams;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::vector<float> hostIn[2], hostOut[2];
    float* hostInputs[2] = {};
    float* hostOutputs[2] = {};
};

// The set-up is static, so googletest runs it once before the first test of the suite rather than
// before each one. Classes are registered through static calls and no test takes one back, so a
// name added by one test stays known to the tests after it.
class BuiltInClasses : public ::testing::Test
{
protected:
    // The engines' creators must be there before anything is created by name.
    static void SetUpTestSuite() { registerSynthEngineCreators(); }
};

// Walks the table and the expected rows side by side and creates each class by name, checking what
// the table says, what the entry records and what kindOf answers against the same row.
TEST_F(BuiltInClasses, EveryRowInOrderWithItsKindAndClass)
{
    const auto table = tarnBuiltInClasses();
    // Stops the test on a mismatch, because the loop uses one index for both lists and would
    // otherwise run past the end of the shorter one.
    ASSERT_EQ(table.size(), std::size(expectedRows));
    PatchUnderTest rig(48000.0f);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const Row& row = expectedRows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(table[i].name, row.name);
        EXPECT_EQ(table[i].kind, row.kind);
        TarnPartEntry entry;
        vqDSP* made = rig.create(row.name, entry);
        // Must stop the test here: applying typeid to a dereferenced null pointer throws
        // std::bad_typeid.
        ASSERT_NE(made, nullptr);
        // Looks at the dynamic type and wants exact equality, so a class derived from the expected
        // one does not pass. That is why the AmpSimulator row names the wrapper
        // TarnAligned32<AmpSimulator> and not AmpSimulator itself.
        EXPECT_EQ(typeid(*made), row.type());
        // The entry keeps the table's own text.
        EXPECT_EQ(entry.typeName, table[i].name);
        EXPECT_EQ(entry.kind, row.kind);
        // Relies on the order of the kinds: those up to kindNoteEffect take notes. Harmonizer with
        // kind 3 gives true, Chorus with kind 4 gives false.
        EXPECT_EQ(entry.receivesNotes, row.kind <= kindNoteEffect);
        EXPECT_EQ(TarnClassRegistry::kindOf(row.name), row.kind);
        // The parent has to be the patch itself, not the stub parent that the patch was built on.
        EXPECT_EQ(made->getParent(), &rig.patch);
        delete made;
    }
}

// Checks one or two rows of each kind against the named constants, then names that come close to a
// row and must not be found.
TEST_F(BuiltInClasses, TheTellingRowsAndNamesThatAreNoRow)
{
    PatchUnderTest rig(48000.0f);
    struct Case
    {
        const char* name;
        int32_t kind;
        bool receivesNotes;
    };
    for (const Case& c : {Case{"StepSequencerV2", kindMidiPart, true},
                          Case{"Harmonizer", kindNoteEffect, true}, Case{"Chorus", kindEffect, false},
                          Case{"TarnPart", kindEffect, false}, Case{"TuningReference", kindInstrument, true}})
    {
        SCOPED_TRACE(c.name);
        TarnPartEntry entry;
        ASSERT_NE(rig.create(c.name, entry), nullptr);
        EXPECT_EQ(entry.kind, c.kind);
        EXPECT_EQ(entry.receivesNotes, c.receivesNotes);
        delete entry.dsp;
    }
    TarnPartEntry probe;
    // The TarnPart row is checked by cast as well, since its kind is the same as that of an
    // ordinary effect and would not tell it apart.
    EXPECT_NE(dynamic_cast<TarnPart*>(rig.create("TarnPart", probe)), nullptr);
    delete probe.dsp;
    // The four-band EQ lives only inside the effects that own one.
    for (const char* name : {"tarnpart", "TarnPart ", "FourBandEQ", "chorus", "SH101 ", "Sh101"})
    {
        // The quotes make a trailing space visible in a failure message, as in "TarnPart ".
        SCOPED_TRACE(std::string("\"") + name + "\"");
        TarnPartEntry entry;
        // Lookup is an exact match, with no trimming and no folding of case: "chorus" misses
        // "Chorus", and "Sh101" misses "SH101" although it is the name of the class. A miss shows
        // in three ways: a null object, a null typeName and a kind of -1.
        EXPECT_EQ(rig.create(name, entry), nullptr);
        EXPECT_EQ(entry.typeName, nullptr);
        EXPECT_EQ(TarnClassRegistry::kindOf(name), -1);
    }
}

/** Runs a quarter second of blocks through the object; false when a sample left it not finite. */
bool renderQuarterSecond(vqDSP& dsp, PatchUnderTest& rig, bool noise, std::mt19937& random)
{
    // Eight channels each way, although the host side has two, so an object that reads or writes
    // up to eight finds real storage behind every pointer.
    constexpr int32_t channels = 8;
    const int32_t block = PatchUnderTest::block;
    // Every channel is a heap block of its own with exactly one block of samples, so under
    // AddressSanitizer an access just past the last frame is reported instead of landing in the
    // next channel.
    std::vector<std::vector<float>> in(channels, std::vector<float>(size_t(block))),
        out(channels, std::vector<float>(size_t(block)));
    const float* inputs[channels];
    float* outputs[channels];
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    // Null for objects without this interface. Those that have it get serviceVoices for the
    // block's frames before each process call.
    auto* managed = dynamic_cast<TarnGROVOVoiceManagedInterface*>(&dsp);
    // The loop runs whole blocks until this count is reached, so it rounds up. At 44100 Hz it is
    // 11025 frames and 22 blocks (11264 frames); at 48000 Hz it is 12000 frames and 24 blocks
    // (12288 frames).
    const int64_t frames = int64_t(rig.stream.info.sampleRate / 4.0f);
    bool finite = true;
    for (int64_t done = 0; done < frames; done += block)
    {
        for (int32_t c = 0; c < channels; ++c)
        {
            for (auto& s : in[size_t(c)])
                s = noise ? sample(random) : 0.0f;
            // Cleared for every block, so an object that adds to its output or leaves it untouched
            // is not judged on samples from the block before.
            std::fill(out[size_t(c)].begin(), out[size_t(c)].end(), 0.0f);
            inputs[c] = in[size_t(c)].data();
            outputs[c] = out[size_t(c)].data();
        }
        rig.beginBlock(noise, random);
        if (managed != nullptr) managed->serviceVoices(block);
        // Set afresh for every block, because process receives a pointer to it and may change it.
        // The silent flag is raised only when the input buffers really hold zeros.
        int64_t flags = noise ? 0 : vqDSP::flagInputSilent;
        dsp.process(inputs, outputs, block, &flags, 0);
        rig.endBlock();
        // One bad sample keeps the result false for the rest of the run, but rendering goes on, so
        // the object still goes through all its blocks.
        for (const auto& channel : out)
            finite = finite && TestSupport::Dsp::allFinite(channel);
        // Advanced only after the block is closed, so beginBlock, process and endBlock all run at
        // the same stream position.
        rig.stream.info.advancePosition(block);
    }
    return finite;
}

// Also run under AddressSanitizer and LeakSanitizer: every class freed through its virtual
// destructor, nothing left behind.
TEST_F(BuiltInClasses, EveryRowPlaysSilenceAndNoiseUnderAPatchAtBothRates)
{
    // A fixed seed repeats the same noise on every run. The generator is shared by all rows and
    // both rates, so inserting a row changes the noise heard by the rows after it.
    std::mt19937 random(137);
    for (const float rate : {44100.0f, 48000.0f})
    {
        // One rig serves all rows at a rate. The stream position and the voice pool therefore
        // carry on from row to row, while each object is new.
        PatchUnderTest rig(rate);
        for (const Row& row : expectedRows)
        {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(int(rate)));
            TarnPartEntry entry;
            vqDSP* made = rig.create(row.name, entry);
            ASSERT_NE(made, nullptr);
            if (row.aligned)
            {
                EXPECT_EQ(reinterpret_cast<uintptr_t>(made) % 32, 0u);
            }
            // Prepared before the first block, then given silence ahead of noise, so a bad value
            // that comes from the object's own starting state shows up apart from one caused by
            // the input.
            made->prepare(rig.stream.get());
            EXPECT_TRUE(renderQuarterSecond(*made, rig, false, random)) << "silence";
            EXPECT_TRUE(renderQuarterSecond(*made, rig, true, random)) << "noise";
            // The object still carries what the noise left in it, so this covers a restart in
            // mid-use: defaults first, then prepare, then noise again.
            made->resetParametersToDefaults();
            made->prepare(rig.stream.get());
            EXPECT_TRUE(renderQuarterSecond(*made, rig, true, random)) << "noise after the reset";
            // Deleted before the patch is reset and before the rig ends, since the object was
            // created with that patch as its parent.
            delete made;
        }
        rig.patch.reset();
    }
}

/** Counts its storage; throws from its constructor. It does not declare the 32-byte alignment,
    so the aligned creator gives it the boundary itself. */
class ThrowingUnaligned : public vqDSP
{
public:
    // The vqDSP base is complete when the body throws, so its destructor runs, but this class's
    // own destructor does not. What is left to check is that the storage is given back.
    ThrowingUnaligned(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
    {
        throw std::runtime_error("no room");
    }
    // Records the request before passing it on to the global aligned allocator, so the test can
    // see both that storage was taken once and which boundary was asked for.
    static void* operator new(size_t size, std::align_val_t alignment)
    {
        ++allocations;
        lastAlignment = size_t(alignment);
        return ::operator new(size, alignment);
    }
    // Takes the same alignment argument as the operator new above and hands it on, as storage from
    // the aligned allocator has to be released through the aligned form.
    static void operator delete(void* p, std::align_val_t alignment)
    {
        ++frees;
        ::operator delete(p, alignment);
    }
    // The counters cover the whole process and nothing resets them, so the expected value of 1
    // depends on the test making a single object of this class.
    static inline int allocations = 0;
    static inline int frees = 0;
    static inline size_t lastAlignment = 0;
};

/** The same without the throw, for the boundary and the delete. */
class CountedUnaligned : public vqDSP
{
public:
    using vqDSP::vqDSP;
    static void* operator new(size_t size, std::align_val_t alignment)
    {
        ++allocations;
        return ::operator new(size, alignment);
    }
    // Reached by deleting through a vqDSP pointer: the virtual destructor picks the deallocation
    // function of the object's real class, so the count also shows that the right one was used.
    static void operator delete(void* p, std::align_val_t alignment)
    {
        ++frees;
        ::operator delete(p, alignment);
    }
    static inline int allocations = 0;
    static inline int frees = 0;
};

// Sends two test classes through the aligned creator by way of the registry: one whose constructor
// fails after its storage was taken, and one that lives and is deleted normally. Either way one
// allocation must be met by one free.
TEST_F(BuiltInClasses, AnAlignedCreatorOfAClassWithoutTheAlignmentFreesWhatItTook)
{
    TarnClassRegistry::registerClass("Test.ThrowingUnaligned", &createAlignedTarnObject<ThrowingUnaligned>,
                                     kindInstrument);
    TarnClassRegistry::registerClass("Test.CountedUnaligned", &createAlignedTarnObject<CountedUnaligned>,
                                     kindInstrument);
    PatchUnderTest rig(48000.0f);
    TarnPartEntry entry;
    // The exception has to travel through createInstance to the caller, and the entry must not be
    // left pointing at the object that failed to come into being.
    EXPECT_THROW(rig.create("Test.ThrowingUnaligned", entry), std::runtime_error);
    EXPECT_EQ(entry.dsp, nullptr);
    EXPECT_EQ(ThrowingUnaligned::allocations, 1);
    // A leak would show as 0 and a double release as 2.
    EXPECT_EQ(ThrowingUnaligned::frees, 1);
    EXPECT_EQ(ThrowingUnaligned::lastAlignment, 32u);

    vqDSP* made = rig.create("Test.CountedUnaligned", entry);
    // A cast rather than a comparison of typeid, so a wrapper derived from CountedUnaligned is
    // accepted too.
    ASSERT_NE(dynamic_cast<CountedUnaligned*>(made), nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(made) % 32, 0u);
    delete made;
    EXPECT_EQ(CountedUnaligned::allocations, 1);
    EXPECT_EQ(CountedUnaligned::frees, 1);
}

// Copies the state by its reported size, so the result stays valid whatever the patch does next. A
// null state becomes an empty string.
std::string save(TarnPatch& patch)
{
    int64_t size = 0;
    const char* text = patch.getState(&size);
    return text != nullptr ? std::string(text, size_t(size)) : std::string();
}

// Loads a bare document with every class, saves it, loads the saved text into a second patch and
// saves again. The two saved texts must be identical, which fails if a class writes something it
// does not read back.
TEST_F(BuiltInClasses, APatchNamingEveryClassSavesAndReadsBackTheSameText)
{
    std::string document = "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">";
    int32_t created = 0;
    for (const Row& row : expectedRows)
    {
        document += std::string("<TarnPart Type=\"") + row.name + "\"></TarnPart>";
        ++created;
    }
    document += "</TarnPatch>";

    PatchUnderTest first(48000.0f);
    ASSERT_TRUE(first.patch.setState(document.c_str(), int64_t(document.size()), false, false));
    // The part count has to be the number of elements written, so a type that was skipped on
    // loading is noticed even before the text is searched.
    ASSERT_EQ(first.patch.getPartCount(), created);
    const std::string saved = save(first.patch);
    for (const Row& row : expectedRows)
    {
        SCOPED_TRACE(row.name);
        // The search includes both quotes, so a name cannot be found inside a longer one:
        // Type="Delay" does not match Type="TapeDelay", and Type="PitchShift" does not match
        // Type="PitchShifter".
        EXPECT_NE(saved.find(std::string("Type=\"") + row.name + "\""), std::string::npos);
    }

    // A fresh rig, so nothing can survive from the first patch except what the saved text carries.
    PatchUnderTest second(48000.0f);
    ASSERT_TRUE(second.patch.setState(saved.c_str(), int64_t(saved.size()), false, false));
    EXPECT_EQ(second.patch.getPartCount(), created);
    // Compared with the first save and not with the handwritten document, which names only the
    // types and need not be what a patch writes out.
    EXPECT_EQ(save(second.patch), saved);
}
} // namespace
