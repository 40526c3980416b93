/*
 * Makes the effect classes creatable by text key. For each effect, registerAdapterModules looks up
 * the key's record in the effect family's type table, hands it to that effect's ReruTarnEffect
 * adapter, then registers the adapter's create function under the same key. The lookup happens
 * during registration, so the table must already hold its records by then; one added later is not
 * picked up here. No effect is constructed in this code, as only the address of create is passed
 * on.
 */
#include "modules/adapters/AdapterModules.h"

#include "dsp/effects/delays/DJDelay.h"
#include "dsp/effects/delays/Delay.h"
#include "dsp/effects/delays/DiffuserDelay.h"
#include "dsp/effects/delays/DiffusorDelayMKII.h"
#include "dsp/effects/delays/DynamicDelay.h"
#include "dsp/effects/delays/FilterTapDelay.h"
#include "dsp/effects/delays/FinalDelay.h"
#include "dsp/effects/delays/GrainCloud.h"
#include "dsp/effects/delays/HalfSpeed.h"
#include "dsp/effects/delays/MultiTapDelay.h"
#include "dsp/effects/delays/PlenumDelay.h"
#include "dsp/effects/delays/Stutter.h"
#include "dsp/effects/delays/TapeDelay.h"
#include "dsp/effects/drive/AmpSimulator.h"
#include "dsp/effects/drive/Decimator.h"
#include "dsp/effects/drive/DigitalDistortion.h"
#include "dsp/effects/drive/DiodeClip.h"
#include "dsp/effects/drive/Distortion.h"
#include "dsp/effects/drive/FuzzWah.h"
#include "dsp/effects/drive/ProfiledDistortion.h"
#include "dsp/effects/drive/TinctureMKII.h"
#include "dsp/effects/drive/TubeDrive.h"
#include "dsp/effects/drive/Vinyl.h"
#include "dsp/effects/drive/VinylNoise.h"
#include "dsp/effects/dynamics/Compressor.h"
#include "dsp/effects/dynamics/DeEsser.h"
#include "dsp/effects/dynamics/Dyn3Compressor.h"
#include "dsp/effects/dynamics/Expander.h"
#include "dsp/effects/dynamics/Gate.h"
#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/dynamics/NoiseGate.h"
#include "dsp/effects/dynamics/Pumper.h"
#include "dsp/effects/dynamics/SafetyLimiter.h"
#include "dsp/effects/dynamics/Transient.h"
#include "dsp/effects/eq/Brio.h"
#include "dsp/effects/eq/Enhancer.h"
#include "dsp/effects/eq/GraphicEQ.h"
#include "dsp/effects/eq/HarmonicEQ.h"
#include "dsp/effects/eq/KillEQ.h"
#include "dsp/effects/eq/ParametricEQ.h"
#include "dsp/effects/eq/ProfiledEQ.h"
#include "dsp/effects/eq/Spectral.h"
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
#include "dsp/effects/pitch/AutoTune.h"
#include "dsp/effects/pitch/FrequencyShifter.h"
#include "dsp/effects/pitch/PitchShift.h"
#include "dsp/effects/pitch/PitchShifter.h"
#include "dsp/effects/pitch/TalkBox.h"
#include "dsp/effects/pitch/VocalDoubler.h"
#include "dsp/effects/pitch/VocalHarmonizer.h"
#include "dsp/effects/pitch/Vocoder.h"
#include "dsp/effects/reverbs/AnimatedReverb.h"
#include "dsp/effects/reverbs/DattorroReverb.h"
#include "dsp/effects/reverbs/DattorroReverbSimplified.h"
#include "dsp/effects/reverbs/EconomyReverb.h"
#include "dsp/effects/reverbs/ModReverb.h"
#include "dsp/effects/reverbs/NonLinearReverb.h"
#include "dsp/effects/reverbs/SpringReverb.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/reverbs/StereoReverbSimplified.h"
#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/PluginFactory.h"
#include "modules/adapters/ReruTarnEffect.h"

#include <string_view>

namespace Reru
{
namespace
{
/** The key's record in the effect family, or null. */
const ReruPluginInfo* effectRecord(std::string_view key)
{
    // A linear scan that compares whole keys, case included, and stops at the first match, so of
    // two records with one key the earlier wins. "@TarnDelay" (10 characters) does not match
    // "@TarnDJDelay" (12). The loop variable is a reference, so the address returned is that of
    // the table's own element and not of a local copy.
    for (const ReruPluginInfo& info : getModuleTypeInfos(ModuleKind::effect))
        if (key == info.key) return &info;
    // An unknown key and an empty table both end here; registerTarnEffect passes the null on
    // unchecked.
    return nullptr;
}

// Ties one effect class to one key. The class is given explicitly because it cannot be deduced
// from the key, and nothing checks that the two belong together: a row with the wrong class
// compiles and makes the wrong effect under that key.
template <class T> void registerTarnEffect(std::string_view key)
{
    // Set on the adapter type, with no instance involved, and before the creator is registered, so
    // that a creator reached through the registry already has its record.
    ReruTarnEffect<T>::setPluginInfo(effectRecord(key));
    // Registered even when the lookup gave null. ReruEffect is the base the creator is filed
    // under, while T decides which adapter it makes.
    registerModuleCreator<ReruEffect>(key, &ReruTarnEffect<T>::create);
}
} // namespace

// Every key is a string literal, which lives as long as the program, so the views passed down
// never dangle. Each row runs its own scan of the table, a cost paid at registration and not when
// an effect is made.
void registerAdapterModules()
{
    using namespace Duzar::Ruzave;
    // In table order; a row whose effect class has not landed stays unregistered (its key makes
    // nothing) until it does.
    registerTarnEffect<AmpSimulator>("@TarnAmpSimulator");
    registerTarnEffect<AnimatedReverb>("@TarnAnimatedReverb");
    registerTarnEffect<AutoTune>("@TarnAutoTune");
    registerTarnEffect<Chorus>("@TarnChorus");
    registerTarnEffect<Compressor>("@TarnCompressor");
    registerTarnEffect<DattorroReverb>("@TarnDattorroReverb");
    registerTarnEffect<DattorroReverbSimplified>("@TarnDattorroReverbSimplified");
    registerTarnEffect<Decimator>("@TarnDecimator");
    registerTarnEffect<DeEsser>("@TarnDeEsser");
    registerTarnEffect<Delay>("@TarnDelay");
    registerTarnEffect<DiffuserDelay>("@TarnDiffuserDelay");
    // Spelled with an o where the row above has an e, in class, header and key alike; a key with
    // the wrong vowel finds no record.
    registerTarnEffect<DiffusorDelayMKII>("@TarnDiffusorDelayMKII");
    registerTarnEffect<DigitalDistortion>("@TarnDigitalDistortion");
    registerTarnEffect<DimensionChorus>("@TarnDimensionChorus");
    registerTarnEffect<DiodeClip>("@TarnDiodeClip");
    registerTarnEffect<Distortion>("@TarnDistortion");
    registerTarnEffect<DJDelay>("@TarnDJDelay");
    registerTarnEffect<DoubleVibrato>("@TarnDoubleVibrato");
    registerTarnEffect<Dyn3Compressor>("@TarnDyn3Compressor");
    registerTarnEffect<DynamicDelay>("@TarnDynamicDelay");
    registerTarnEffect<EconomyReverb>("@TarnEconomyReverb");
    registerTarnEffect<Enhancer>("@TarnEnhancer");
    registerTarnEffect<Ensemble>("@TarnEnsemble");
    // The one key here that does not start with "@Tarn". Keys are compared as written, so it has
    // to equal the table's text exactly and must not be adjusted to fit its neighbours.
    registerTarnEffect<Expander>("@RuzaVepander");
    registerTarnEffect<FilterTapDelay>("@TarnFilterTapDelay");
    registerTarnEffect<FinalDelay>("@TarnFinalDelay");
    registerTarnEffect<Flanger>("@TarnFlanger");
    // Rows are not strictly alphabetical. The record is found by key, so a row's position does not
    // change which record its adapter gets.
    registerTarnEffect<TinctureMKII>("@TarnTinctureMKII");
    registerTarnEffect<FrequencyShifter>("@TarnFrequencyShifter");
    registerTarnEffect<FuzzWah>("@TarnFuzzWah");
    registerTarnEffect<Gate>("@TarnGate");
    registerTarnEffect<GrainCloud>("@TarnGrainCloud");
    registerTarnEffect<GraphicEQ>("@TarnGraphicEQ");
    registerTarnEffect<HalfSpeed>("@TarnHalfSpeed");
    registerTarnEffect<HarmonicEQ>("@TarnHarmonicEQ");
    registerTarnEffect<Brio>("@TarnBrio");
    registerTarnEffect<JunoChorus>("@TarnJunoChorus");
    registerTarnEffect<KillEQ>("@TarnKillEQ");
    registerTarnEffect<Maximizer>("@TarnMaximizer");
    registerTarnEffect<ModReverb>("@TarnModReverb");
    registerTarnEffect<MultiChorus>("@TarnMultiChorus");
    registerTarnEffect<MultiTapDelay>("@TarnMultiTapDelay");
    registerTarnEffect<NoiseGate>("@TarnNoiseGate");
    registerTarnEffect<NonLinearReverb>("@TarnNonLinearReverb");
    registerTarnEffect<ParametricEQ>("@TarnParametricEQ");
    registerTarnEffect<Phaser>("@TarnPhaser");
    registerTarnEffect<PitchShift>("@TarnPitchShift");
    // "@TarnPitchShift" is a prefix of this key. Only whole-key comparison keeps the two effects
    // apart; a prefix match could hand one the other's record.
    registerTarnEffect<PitchShifter>("@TarnPitchShifter");
    registerTarnEffect<ProfiledDistortion>("@TarnProfiledDistortion");
    registerTarnEffect<ProfiledEQ>("@TarnProfiledEQ");
    registerTarnEffect<Pumper>("@TarnPumper");
    registerTarnEffect<RotarySpeaker>("@TarnRotarySpeaker");
    registerTarnEffect<SafetyLimiter>("@TarnSafetyLimiter");
    registerTarnEffect<Spectral>("@TarnSpectral");
    registerTarnEffect<SpringReverb>("@TarnSpringReverb");
    registerTarnEffect<StereoPanTrim>("@TarnStereoPanTrim");
    registerTarnEffect<StereoReverb>("@TarnStereoReverb");
    // A class of its own and no setting of StereoReverb, so it needs its own row, key and adapter
    // instantiation.
    registerTarnEffect<StereoReverbSimplified>("@TarnStereoReverbSimplified");
    registerTarnEffect<StereoWidth>("@TarnStereoWidth");
    registerTarnEffect<Stutter>("@TarnStutter");
    registerTarnEffect<TalkBox>("@TarnTalkBox");
    registerTarnEffect<TapeDelay>("@TarnTapeDelay");
    registerTarnEffect<ThreeBandEQ>("@TarnThreeBandEQ");
    registerTarnEffect<Transient>("@TarnTransient");
    registerTarnEffect<TubeDrive>("@TarnTubeDrive");
    registerTarnEffect<PlenumDelay>("@TarnPlenumDelay");
    registerTarnEffect<VintageChorus>("@TarnVintageChorus");
    registerTarnEffect<VintageFilter>("@TarnVintageFilter");
    registerTarnEffect<VintageFlanger>("@TarnVintageFlanger");
    registerTarnEffect<VintagePhaser>("@TarnVintagePhaser");
    registerTarnEffect<VintageTremolo>("@TarnVintageTremolo");
    registerTarnEffect<Vinyl>("@TarnVinyl");
    registerTarnEffect<VinylNoise>("@TarnVinylNoise");
    registerTarnEffect<VocalDoubler>("@TarnVocalDoubler");
    registerTarnEffect<VocalHarmonizer>("@TarnVocalHarmonizer");
    registerTarnEffect<Vocoder>("@TarnVocoder");
    // A further effect needs its header included above, a row here and a record in the effect
    // table with the identical key; without the record its adapter is given null.
    registerTarnEffect<VolumeMods>("@TarnVolumeMods");
}
} // namespace Reru
