#include "modules/adapters/AdapterModules.h"

#include "dsp/effects/AmpSimulator.h"
#include "dsp/effects/AnimatedReverb.h"
#include "dsp/effects/AutoTune.h"
#include "dsp/effects/Brio.h"
#include "dsp/effects/Chorus.h"
#include "dsp/effects/Compressor.h"
#include "dsp/effects/DJDelay.h"
#include "dsp/effects/DattorroReverb.h"
#include "dsp/effects/DattorroReverbSimplified.h"
#include "dsp/effects/DeEsser.h"
#include "dsp/effects/Decimator.h"
#include "dsp/effects/Delay.h"
#include "dsp/effects/DiffuserDelay.h"
#include "dsp/effects/DiffusorDelayMKII.h"
#include "dsp/effects/DigitalDistortion.h"
#include "dsp/effects/DimensionChorus.h"
#include "dsp/effects/DiodeClip.h"
#include "dsp/effects/Distortion.h"
#include "dsp/effects/DoubleVibrato.h"
#include "dsp/effects/Dyn3Compressor.h"
#include "dsp/effects/DynamicDelay.h"
#include "dsp/effects/EconomyReverb.h"
#include "dsp/effects/Enhancer.h"
#include "dsp/effects/Ensemble.h"
#include "dsp/effects/Expander.h"
#include "dsp/effects/FilterTapDelay.h"
#include "dsp/effects/FinalDelay.h"
#include "dsp/effects/Flanger.h"
#include "dsp/effects/FrequencyShifter.h"
#include "dsp/effects/FuzzWah.h"
#include "dsp/effects/Gate.h"
#include "dsp/effects/GrainCloud.h"
#include "dsp/effects/GraphicEQ.h"
#include "dsp/effects/HalfSpeed.h"
#include "dsp/effects/HarmonicEQ.h"
#include "dsp/effects/JunoChorus.h"
#include "dsp/effects/KillEQ.h"
#include "dsp/effects/Maximizer.h"
#include "dsp/effects/ModReverb.h"
#include "dsp/effects/MultiChorus.h"
#include "dsp/effects/MultiTapDelay.h"
#include "dsp/effects/NoiseGate.h"
#include "dsp/effects/NonLinearReverb.h"
#include "dsp/effects/ParametricEQ.h"
#include "dsp/effects/Phaser.h"
#include "dsp/effects/PitchShift.h"
#include "dsp/effects/PitchShifter.h"
#include "dsp/effects/PlenumDelay.h"
#include "dsp/effects/ProfiledDistortion.h"
#include "dsp/effects/ProfiledEQ.h"
#include "dsp/effects/Pumper.h"
#include "dsp/effects/RotarySpeaker.h"
#include "dsp/effects/SafetyLimiter.h"
#include "dsp/effects/Spectral.h"
#include "dsp/effects/SpringReverb.h"
#include "dsp/effects/StereoPanTrim.h"
#include "dsp/effects/StereoReverb.h"
#include "dsp/effects/StereoReverbSimplified.h"
#include "dsp/effects/StereoWidth.h"
#include "dsp/effects/Stutter.h"
#include "dsp/effects/TalkBox.h"
#include "dsp/effects/TapeDelay.h"
#include "dsp/effects/ThreeBandEQ.h"
#include "dsp/effects/TinctureMKII.h"
#include "dsp/effects/Transient.h"
#include "dsp/effects/TubeDrive.h"
#include "dsp/effects/VintageChorus.h"
#include "dsp/effects/VintageFilter.h"
#include "dsp/effects/VintageFlanger.h"
#include "dsp/effects/VintagePhaser.h"
#include "dsp/effects/VintageTremolo.h"
#include "dsp/effects/Vinyl.h"
#include "dsp/effects/VinylNoise.h"
#include "dsp/effects/VocalDoubler.h"
#include "dsp/effects/VocalHarmonizer.h"
#include "dsp/effects/Vocoder.h"
#include "dsp/effects/VolumeMods.h"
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
    for (const ReruPluginInfo& info : getModuleTypeInfos(ModuleKind::effect))
        if (key == info.key) return &info;
    return nullptr;
}

template <class T> void registerTarnEffect(std::string_view key)
{
    ReruTarnEffect<T>::setPluginInfo(effectRecord(key));
    registerModuleCreator<ReruEffect>(key, &ReruTarnEffect<T>::create);
}
} // namespace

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
    registerTarnEffect<Expander>("@RuzaVepander");
    registerTarnEffect<FilterTapDelay>("@TarnFilterTapDelay");
    registerTarnEffect<FinalDelay>("@TarnFinalDelay");
    registerTarnEffect<Flanger>("@TarnFlanger");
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
    registerTarnEffect<VolumeMods>("@TarnVolumeMods");
}
} // namespace Reru
