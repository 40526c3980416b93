/*
 * Holds the table of the library's own patch classes and hands it out as a read-only view. The
 * registry walks that view once, inside the first createInstance or kindOf, and passes a row on to
 * registerClass with its own creator or, where that is null, with the one the engine lookup
 * returns for the row's name. A row that still has no creator is skipped. From then on a patch
 * reaches a class by exact name, and its row's kind decides whether notes reach the new part:
 * AmpSimulator has kind 3, inside the range 0 to 3, and receives them, while Chorus has kind 4 and
 * does not.
 */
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
#include "dsp/patch/effects/AudioInput.h"
#include "dsp/patch/effects/AudioRecorder.h"
#include "dsp/patch/effects/ConvolutionLeslie.h"
#include "dsp/patch/effects/Metronome.h"
#include "dsp/patch/effects/TuningReference.h"
#include "dsp/patch/midi/StepSequencerV2.h"

namespace Duzar::Ruzave
{
namespace
{
/** A patch constructs the flanger from (parent, stream information) alone: its feedback keeps
    the plain range, without the extension the instrument's adapter asks for. */
vqDSP* createVintageFlanger(vqDSP_Parent* parent, vqStreamInfo* info)
{
    // The shared createTarnObject template passes on just the parent and the stream information,
    // so the third constructor argument is what calls for a function of its own. Its signature has
    // to stay that of TarnCreatorFn, because the VintageFlanger row stores its address and
    // createInstance calls it through that pointer. The caller owns the returned object. If the
    // constructor throws, the new-expression frees the storage and the exception passes through
    // createInstance before it has written to the part entry, so the entry keeps its earlier
    // object, name and kind.
    return new VintageFlanger(parent, info, false);
}

// Every row in registration order; rows with a null creator are the synth engines, created
// through the engines' own lookup. The order matters: the first registration of a name wins, and
// a lookup walks the rows from the first.
const TarnBuiltInClass builtInClasses[] = {
    {"TarnPart", kindEffect, &createTarnObject<TarnPart>},
    {"VintageBassline", kindInstrument, nullptr},
    {"ElectricPianoModel", kindInstrument, nullptr},
    {"DrumSynth", kindInstrument, nullptr},
    {"FMSynth", kindInstrument, nullptr},
    {"PhysicalModel", kindInstrument, nullptr},
    {"Sampler", kindInstrument, nullptr},
    {"Scratcher", kindInstrument, nullptr},
    {"SuperAnalog", kindInstrument, nullptr},
    {"TestSynth", kindInstrument, nullptr},
    {"TonewheelOrgan", kindInstrument, nullptr},
    {"VocalCords", kindInstrument, nullptr},
    {"AnaloguePoly", kindInstrument, nullptr},
    {"ModernAnalogV2", kindInstrument, nullptr},
    {"FMBass", kindInstrument, nullptr},
    {"AmpSimulator", kindNoteEffect, &createAlignedTarnObject<AmpSimulator>},
    {"AudioInput", kindEffect, &createTarnObject<AudioInput>},
    {"AudioRecorder", kindEffect, &createTarnObject<AudioRecorder>},
    {"BeatCutter", kindEffect, &createTarnObject<BeatCutter>},
    {"ChannelRouter", kindEffect, &createTarnObject<ChannelRouter>},
    {"Chorus", kindEffect, &createTarnObject<Chorus>},
    {"ChordDisplay", kindEffect, &createTarnObject<ChordDisplay>},
    {"Compressor", kindEffect, &createTarnObject<Compressor>},
    {"ConvolutionLeslie", kindEffect, &createTarnObject<ConvolutionLeslie>},
    {"DattorroReverb", kindEffect, &createTarnObject<DattorroReverb>},
    {"DattorroReverbSimplified", kindEffect, &createTarnObject<DattorroReverbSimplified>},
    {"Decimator", kindEffect, &createTarnObject<Decimator>},
    {"DeEsser", kindEffect, &createTarnObject<DeEsser>},
    {"Delay", kindEffect, &createTarnObject<Delay>},
    {"DimensionChorus", kindEffect, &createTarnObject<DimensionChorus>},
    {"Distortion", kindEffect, &createTarnObject<Distortion>},
    {"Dyn3Compressor", kindEffect, &createTarnObject<Dyn3Compressor>},
    {"DynamicDelay", kindEffect, &createTarnObject<DynamicDelay>},
    {"EconomyReverb", kindEffect, &createTarnObject<EconomyReverb>},
    {"Enhancer", kindEffect, &createTarnObject<Enhancer>},
    {"Expander", kindEffect, &createTarnObject<Expander>},
    {"Ensemble", kindEffect, &createTarnObject<Ensemble>},
    {"FilterTapDelay", kindEffect, &createTarnObject<FilterTapDelay>},
    {"Flanger", kindEffect, &createTarnObject<Flanger>},
    {"FrequencyShifter", kindEffect, &createTarnObject<FrequencyShifter>},
    {"PitchShift", kindEffect, &createTarnObject<PitchShift>},
    {"PitchShifter", kindEffect, &createTarnObject<PitchShifter>},
    {"FuzzWah", kindEffect, &createTarnObject<FuzzWah>},
    {"Gate", kindEffect, &createTarnObject<Gate>},
    {"GrainCloud", kindEffect, &createTarnObject<GrainCloud>},
    {"GraphicEQ", kindEffect, &createTarnObject<GraphicEQ>},
    {"Harmonizer", kindNoteEffect, nullptr},
    {"JunoChorus", kindEffect, &createTarnObject<JunoChorus>},
    {"KillEQ", kindEffect, &createTarnObject<KillEQ>},
    {"Maximizer", kindEffect, &createTarnObject<Maximizer>},
    {"Metronome", kindEffect, &createTarnObject<Metronome>},
    {"ModReverb", kindEffect, &createTarnObject<ModReverb>},
    {"MultiChorus", kindEffect, &createTarnObject<MultiChorus>},
    {"MultiTapDelay", kindEffect, &createTarnObject<MultiTapDelay>},
    {"MultiTapSurround", kindEffect, &createTarnObject<MultiTapSurround>},
    {"NonLinearReverb", kindEffect, &createTarnObject<NonLinearReverb>},
    {"Oscilloscope", kindEffect, &createTarnObject<Oscilloscope>},
    {"ParametricEQ", kindEffect, &createTarnObject<ParametricEQ>},
    {"Brio", kindEffect, &createTarnObject<Brio>},
    {"Phaser", kindEffect, &createTarnObject<Phaser>},
    {"Pumper", kindEffect, &createTarnObject<Pumper>},
    {"RotarySpeaker", kindEffect, &createTarnObject<RotarySpeaker>},
    {"SafetyLimiter", kindEffect, &createTarnObject<SafetyLimiter>},
    {"SaturationFilter", kindEffect, &createTarnObject<SaturationFilter>},
    {"Spectral", kindEffect, &createTarnObject<Spectral>},
    {"SpringReverb", kindEffect, &createTarnObject<SpringReverb>},
    {"StereoPanTrim", kindEffect, &createTarnObject<StereoPanTrim>},
    {"StereoReverb", kindEffect, &createTarnObject<StereoReverb>},
    {"StereoReverbSimplified", kindEffect, &createTarnObject<StereoReverbSimplified>},
    {"StereoSurroundPan", kindEffect, &createTarnObject<StereoSurroundPan>},
    {"StereoWidth", kindEffect, &createTarnObject<StereoWidth>},
    {"SurroundDownmix", kindEffect, &createTarnObject<SurroundDownmix>},
    {"SurroundPan", kindEffect, &createTarnObject<SurroundPan>},
    {"SurroundParametricEQ", kindEffect, &createTarnObject<SurroundParametricEQ>},
    {"SurroundReverb", kindEffect, &createTarnObject<SurroundReverb>},
    {"SurroundTester", kindEffect, &createTarnObject<SurroundTester>},
    {"TalkBox", kindEffect, &createTarnObject<TalkBox>},
    {"TapeDelay", kindEffect, &createTarnObject<TapeDelay>},
    {"ThreeBandEQ", kindEffect, &createTarnObject<ThreeBandEQ>},
    {"TranceGate", kindEffect, &createTarnObject<TranceGate>},
    {"TubeDrive", kindEffect, &createTarnObject<TubeDrive>},
    {"TuningReference", kindInstrument, &createTarnObject<TuningReference>},
    {"VintageChorus", kindEffect, &createTarnObject<VintageChorus>},
    {"VintageFilter", kindEffect, &createTarnObject<VintageFilter>},
    {"VintageFlanger", kindEffect, &createVintageFlanger},
    {"VintagePhaser", kindEffect, &createTarnObject<VintagePhaser>},
    {"VintageTremolo", kindEffect, &createTarnObject<VintageTremolo>},
    {"Vinyl", kindEffect, &createTarnObject<Vinyl>},
    {"Vocoder", kindEffect, &createTarnObject<Vocoder>},
    {"PlenumDelay", kindEffect, &createTarnObject<PlenumDelay>},
    {"FinalDelay", kindEffect, &createTarnObject<FinalDelay>},
    {"DiffuserDelay", kindEffect, &createTarnObject<DiffuserDelay>},
    {"NoiseGate", kindEffect, &createTarnObject<NoiseGate>},
    {"HighpassFilter", kindEffect, &createTarnObject<HighpassFilter>},
    {"Gain", kindEffect, &createTarnObject<Gain>},
    {"Transient", kindEffect, &createTarnObject<Transient>},
    {"Stutter", kindEffect, &createTarnObject<Stutter>},
    {"VocalDoubler", kindEffect, &createTarnObject<VocalDoubler>},
    {"AutoTune", kindEffect, &createTarnObject<AutoTune>},
    {"DiodeClip", kindEffect, &createTarnObject<DiodeClip>},
    {"DiffusorDelayMKII", kindEffect, &createTarnObject<DiffusorDelayMKII>},
    {"HalfSpeed", kindEffect, &createTarnObject<HalfSpeed>},
    {"VocalHarmonizer", kindEffect, &createTarnObject<VocalHarmonizer>},
    {"TinctureMKII", kindEffect, &createTarnObject<TinctureMKII>},
    {"ProfiledDistortion", kindEffect, &createTarnObject<ProfiledDistortion>},
    {"ProfiledEQ", kindEffect, &createTarnObject<ProfiledEQ>},
    {"VolumeMods", kindEffect, &createTarnObject<VolumeMods>},
    {"DoubleVibrato", kindEffect, &createTarnObject<DoubleVibrato>},
    {"VinylNoise", kindEffect, &createTarnObject<VinylNoise>},
    {"DigitalDistortion", kindEffect, &createTarnObject<DigitalDistortion>},
    {"AnimatedReverb", kindEffect, &createTarnObject<AnimatedReverb>},
    {"DJDelay", kindEffect, &createTarnObject<DJDelay>},
    {"DJReverb", kindEffect, &createTarnObject<DJReverb>},
    {"ProDelay", kindEffect, &createTarnObject<ProDelay>},
    {"SynthMulti", kindEffect, &createTarnObject<SynthMulti>},
    {"SynthMultiV2", kindEffect, &createTarnObject<SynthMultiV2>},
    {"DJPlatter", kindEffect, &createTarnObject<DJPlatter>},
    {"DeEsserPro", kindEffect, &createTarnObject<DeEsserPro>},
    {"SoftClipper", kindEffect, &createTarnObject<SoftClipper>},
    {"AlgorithmicReverb", kindEffect, &createTarnObject<AlgorithmicReverb>},
    {"StepSequencerV2", kindMidiPart, &createTarnObject<StepSequencerV2>},
    {"FM6", kindInstrument, nullptr},
    {"MiniClone", kindInstrument, nullptr},
    {"OBSynth", kindInstrument, nullptr},
    {"J106", kindInstrument, nullptr},
    {"SH101", kindInstrument, nullptr},
    {"GrovoSynthDemo", kindInstrument, nullptr},
    {"GranularSynth", kindInstrument, nullptr},
};
} // namespace

// Rows reach the registry's list in table order, minus the skipped ones. With an empty list and no
// engine lookup, TarnPart goes in first, the fourteen rows from VintageBassline to FMBass are left
// out, and AmpSimulator becomes the second entry; kindOf then answers -1 for VintageBassline.
// registerClass itself does not trigger this walk, so a class the program registers before the
// first createInstance or kindOf stands ahead of the table and keeps its name against a built-in
// row of the same name. A new row needs a name not used by an earlier one, or registerClass drops
// it without a sign.
std::span<const TarnBuiltInClass> tarnBuiltInClasses()
{
    // The array converts to a span that takes its length from the array type, so adding or
    // removing a row needs no count to be updated. Nothing is copied: the span points into static
    // storage and stays valid for the whole process. The registry relies on that for the names,
    // since it keeps each row's pointer in its list and later puts the same pointer into a part
    // entry's typeName; a name built at run time in a temporary buffer would dangle there. The
    // rows hold only literals, constants and function addresses, so the table is ready before any
    // dynamic initialization runs, even for a caller in another source file.
    return builtInClasses;
}
} // namespace Duzar::Ruzave
