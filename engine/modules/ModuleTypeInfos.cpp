/*
 * Holds the fixed records of the built-in module types, one constant table per family, and gives
 * access to them by family or by key. The records carry no creator and refer to no class: a type's
 * class is named only in the comment beside its row, and the code that makes its modules is
 * attached separately through registerModuleCreator, under the same key. Key spelling is therefore
 * what ties a row to its creator. getModuleTypeInfos maps a family to its table, and
 * findModuleTypeInfo walks the tables through it. Nothing here changes at run time, so both can be
 * called from several threads without a lock.
 */
#include "engine/modules/PluginFactory.h"

namespace Reru
{
namespace
{
// Columns: key, display name, category, flags, panel version, cost. The class that each record
// belongs to is named beside it.

// Sound sources.
constexpr ReruPluginInfo oscillatorInfos[] = {
    {"@Sampler", "Sampler", "", 0x80A, 0, 0.2f},    // Reru::Sampler::Engine
    {"@WTOSC", "Wavetable Osc", "", 0xA, 0, 0.35f}, // Reru::Osc::WavetableOsc
    {"@Zuvar", "Zuvar Osc", "", 0xA, 0, 0.35f},     // Reru::Osc::ZuvarOsc
    {"@DuviZIda", "Zaze-Z Osc", "", 0xA, 0, 0.25f}, // Reru::Osc::DuviZIda
};

// Native effects, then the DSP-library adapters (category "Tarn").
constexpr ReruPluginInfo effectInfos[] = {
    {"@BusSend", "Bus Send", "Routing", 0x3A, 0, 0.1f},                 // Reru::BusSendEffect
    {"@Gain", "Gain", "Utility", 0x3E, 0, 0.1f},                        // Reru::GainEffect
    {"@GranularShifter", "GranularShifter", "Utility", 0x3E, 0, 0.1f},  // Reru::GranularShifterEffect
    {"@NamedOut", "NamedOut", "Routing", 0x1E, 0, 0.1f},                // Reru::NamedOutputEffect
    {"@NamedIn", "NamedIn", "Routing", 0x1E, 0, 0.1f},                  // Reru::NamedInputEffect
    {"@NamedInMixer", "NamedInMixer", "Routing", 0x1E, 0, 0.1f},        // Reru::NamedInputMixerEffect
    {"@Mono", "Mono", "Utility", 0x3E, 0, 0.1f},                        // Reru::MonoEffect
    {"@SoftClipper", "Soft Clipper", "Distortion", 0x3E, 0, 0.1f},      // Reru::SoftClipperEffect
    {"@AMBDRV", "Dezad Drive", "Distortion", 0x3E, 0, 0.2f},            // Reru::DezadDriveEffect
    {"@AMBLMT", "Dezad Limiter", "Dynamics", 0x3E, 0, 0.2f},            // Reru::DezadLimiterEffect
    {"@RotarySpeaker", "RotarySpeaker", "Effects", 0x1E, 0, 0.1f},      // Reru::ReruRotarySpeaker
    {"@SH101F", "SH101 Filter", "Filters\\LP", 0x1E, 0, 0.25f},         // Reru::Filter::ReruSh101Filter
    {"@AMBFVA1", "Dezad VA1 Filter", "Filters\\Multi", 0x1E, 0, 0.1f},  // Reru::Filter::ReruDezadVa1Filter
    {"@AMBFSVF", "Dezad SVF Filter", "Filters\\Multi", 0x1E, 0, 0.25f}, // Reru::Filter::ReruDezadSVFFilter
    {"@AMBFKorg35", "Dezad Korg35 Filter", "Filters\\Multi", 0x1E, 0,
     0.25f}, // Reru::Filter::ReruDezadKorg35Filter
    {"@AMBFMoog", "Dezad Moog Filter", "Filters\\Multi", 0x1E, 0, 0.25f}, // Reru::Filter::ReruDezadMoogFilter
    {"@AMBFDiode", "Dezad Diode Filter", "Filters\\Multi", 0x1E, 0,
     0.25f},                                                         // Reru::Filter::ReruDezadDiodeFilter
    {"@TRANSFLT", "Transistor", "Filters\\LP", 0x1E, 0, 0.1f},       // Reru::ReruTransistorFilter::Engine
    {"@TRF0", "Butter -12dB", "Filters\\Multi", 0x1E, 0, 0.1f},      // Reru::ReruButterFilter::ButterFilter12
    {"@TRF", "Butter -24dB", "Filters\\Multi", 0x1E, 0, 0.2f},       // Reru::ReruButterFilter::ButterFilter24
    {"@OTAF", "Zeroved Filter", "Filters\\Multi", 0x1E, 0, 0.25f},   // Reru::Filter::ReruOtaFilter
    {"@1PLP", "1-Pole multi", "Filters\\Multi", 0x1E, 0, 0.1f},      // Reru::OnePoleLowpassEffect
    {"@RCSMPL", "RC multi (fast)", "Filters\\Multi", 0x1E, 0, 0.1f}, // Reru::OneZeroLowpassEffect
    {"@2PLP", "2-Poles LP", "Filters\\LP", 0x1E, 0, 0.1f},           // Reru::TwoPolesLowpassEffect
    {"@2ZHP", "2-Zeroes HP", "Filters\\HP", 0x1E, 0, 0.1f},          // Reru::TwoZeroesHighpassEffect
    {"@XPANDF", "XPander Filter", "Filters\\Multi", 0x1E, 0, 0.1f},  // Reru::XPanderFilterEffect
    {"@ParallelChain", "FX Group", "Routing", 0x45E, 0, 0.1f},       // Reru::ParallelEffectChain
    {"@FxBus", "FX Bus", "Routing", 0xD4, 0, 0.1f},                  // Reru::EffectsBus
    {"@Crossover2", "Crossover (2 bands)", "Routing", 0x5E, 0, 0.1f},  // Reru::Crossover2BandsEffect
    {"@Crossover", "Crossover (3 bands)", "Routing", 0x5E, 0, 0.1f},   // Reru::Crossover3BandsEffect
    {"@Crossover4", "Crossover (4 bands)", "Routing", 0x5E, 0, 0.1f},  // Reru::Crossover4BandsEffect
    {"@MSPR", "Mid-Side Processor", "Routing", 0x5E, 0, 0.1f},         // Reru::MidSideProcessorEffect
    {"@Compressor", "Compressor", "Dynamics", 0x1E, 0, 0.1f},          // Reru::CompressorEffect
    {"@MBEQ", "Multi-band EQ", "EQ", 0x1E, 3, 0.1f},                   // Reru::MultiBandsEqEffect
    {"@FXVU", "Vu-Meter", "Utility", 0x236, 0, 0.1f},                  // Reru::VuMeterEffect
    {"@ENVFL", "Envelope Follower", "Analysis", 0x236, 0, 0.1f},       // Reru::EnvelopeFollowerEffect
    {"@RMSEST", "RMS Estimation", "Analysis", 0x236, 0, 0.1f},         // Reru::RmsEstimationEffect
    {"@ZCEXT", "Zero Crossing Extractor", "Analysis", 0x236, 0, 0.1f}, // Reru::ZeroCrossingExtractorEffect
    {"@Bitcrush", "Bit Crusher", "Effects", 0x3E, 0, 0.1f},            // Reru::BitCrushEffect
    {"@Decimator", "Decimator", "Effects", 0x3E, 0, 0.1f},             // Reru::DecimatorEffect
    {"@SampleAndHoldFX", "Sample And Hold", "Effects", 0x7E, 0, 0.1f}, // Reru::SampleAndHoldEffect
    {"@Slowdown", "Slowdown", "Effects", 0x3E, 0, 0.1f},               // Reru::SlowdownEffect
    {"@WaveFolder", "Wave Folder", "Distortion", 0x3E, 0, 0.1f},       // Reru::WaveFolderEffect
    {"@TarnAmpSimulator", "AmpSimulator", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::AmpSimulator>
    {"@TarnAnimatedReverb", "Animated Reverb", "Tarn", 0x1816, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::AnimatedReverb>
    {"@TarnAutoTune", "AutoTune", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::AutoTune>
    {"@TarnChorus", "Chorus", "Tarn", 0x1016, 0, 0.1f},     // Reru::ReruTarnEffect<Duzar::Ruzave::Chorus>
    {"@TarnCompressor", "Compressor", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Compressor>
    {"@TarnDattorroReverb", "Dattoro Reverb", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DattorroReverb>
    {"@TarnDattorroReverbSimplified", "Dattoro Reverb (no octaves)", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DattorroReverbSimplified>
    {"@TarnDecimator", "Decimator", "Tarn", 0x1016, 0,
     0.1f},                                               // Reru::ReruTarnEffect<Duzar::Ruzave::Decimator>
    {"@TarnDeEsser", "DeEsser", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DeEsser>
    {"@TarnDelay", "Delay", "Tarn", 0x1016, 0, 0.1f},     // Reru::ReruTarnEffect<Duzar::Ruzave::Delay>
    {"@TarnDiffuserDelay", "DiffusorDelay", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DiffuserDelay>
    {"@TarnDiffusorDelayMKII", "DiffusorDelayMKII", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DiffusorDelayMKII>
    {"@TarnDigitalDistortion", "DigitalDistortion", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DigitalDistortion>
    {"@TarnDimensionChorus", "DimensionChorus", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DimensionChorus>
    {"@TarnDiodeClip", "DiodeClip", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DiodeClip>
    {"@TarnDistortion", "Distortion", "Tarn", 0x1016, 0,
     0.1f},                                               // Reru::ReruTarnEffect<Duzar::Ruzave::Distortion>
    {"@TarnDJDelay", "DJDelay", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DJDelay>
    {"@TarnDoubleVibrato", "DoubleVibrato", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DoubleVibrato>
    {"@TarnDyn3Compressor", "Dyn3Compressor", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Dyn3Compressor>
    {"@TarnDynamicDelay", "DynamicDelay", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::DynamicDelay>
    {"@TarnEconomyReverb", "EconomyReverb", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::EconomyReverb>
    {"@TarnEnhancer", "Enhancer", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Enhancer>
    {"@TarnEnsemble", "Ensemble", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Ensemble>
    {"@RuzaVepander", "Expander", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Expander>
    {"@TarnFilterTapDelay", "FilterTapDelay", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::FilterTapDelay>
    {"@TarnFinalDelay", "FinalDelay", "Tarn", 0x1016, 0,
     0.1f},                                               // Reru::ReruTarnEffect<Duzar::Ruzave::FinalDelay>
    {"@TarnFlanger", "Flanger", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Flanger>
    {"@TarnTinctureMKII", "TinctureMKII", "Tarn", 0x1816, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::TinctureMKII>
    {"@TarnFrequencyShifter", "FrequencyShifter", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::FrequencyShifter>
    {"@TarnFuzzWah", "FuzzWah", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::FuzzWah>
    {"@TarnGate", "Gate", "Tarn", 0x1016, 0, 0.1f},       // Reru::ReruTarnEffect<Duzar::Ruzave::Gate>
    {"@TarnGrainCloud", "GrainCloud", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::GrainCloud>
    {"@TarnGraphicEQ", "GraphicEQ", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::GraphicEQ>
    {"@TarnHalfSpeed", "HalfSpeed", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::HalfSpeed>
    {"@TarnHarmonicEQ", "HarmonicEQ", "Tarn", 0x1016, 0,
     0.1f},                                         // Reru::ReruTarnEffect<Duzar::Ruzave::HarmonicEQ>
    {"@TarnBrio", "Brio", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Brio>
    {"@TarnJunoChorus", "JunoChorus", "Tarn", 0x1016, 0,
     0.1f},                                             // Reru::ReruTarnEffect<Duzar::Ruzave::JunoChorus>
    {"@TarnKillEQ", "KillEQ", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::KillEQ>
    {"@TarnMaximizer", "Maximizer", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Maximizer>
    {"@TarnModReverb", "ModReverb", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::ModReverb>
    {"@TarnMultiChorus", "MultiChorus", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::MultiChorus>
    {"@TarnMultiTapDelay", "MultiTapDelay", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::MultiTapDelay>
    {"@TarnNoiseGate", "NoiseGate", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::NoiseGate>
    {"@TarnNonLinearReverb", "NonLinearReverb", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::NonLinearReverb>
    {"@TarnParametricEQ", "ParametricEQ", "Tarn", 0x1016, 0,
     0.1f},                                             // Reru::ReruTarnEffect<Duzar::Ruzave::ParametricEQ>
    {"@TarnPhaser", "Phaser", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Phaser>
    {"@TarnPitchShift", "PitchShift", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::PitchShift>
    {"@TarnPitchShifter", "PitchShifter", "Tarn", 0x1816, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::PitchShifter>
    {"@TarnProfiledDistortion", "ProfiledDistortion", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::ProfiledDistortion>
    {"@TarnProfiledEQ", "ProfiledEQ", "Tarn", 0x1016, 0,
     0.1f},                                             // Reru::ReruTarnEffect<Duzar::Ruzave::ProfiledEQ>
    {"@TarnPumper", "Pumper", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Pumper>
    {"@TarnRotarySpeaker", "RotarySpeaker", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::RotarySpeaker>
    {"@TarnSafetyLimiter", "SafetyLimiter", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::SafetyLimiter>
    {"@TarnSpectral", "Spectral", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Spectral>
    {"@TarnSpringReverb", "SpringReverb", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::SpringReverb>
    {"@TarnStereoPanTrim", "StereoPanTrim", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::StereoPanTrim>
    {"@TarnStereoReverb", "StereoReverb", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::StereoReverb>
    {"@TarnStereoReverbSimplified", "StereoReverbSimplified", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::StereoReverbSimplified>
    {"@TarnStereoWidth", "StereoWidth", "Tarn", 0x1016, 0,
     0.1f},                                               // Reru::ReruTarnEffect<Duzar::Ruzave::StereoWidth>
    {"@TarnStutter", "Stutter", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Stutter>
    {"@TarnTalkBox", "TalkBox", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::TalkBox>
    {"@TarnTapeDelay", "TapeDelay", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::TapeDelay>
    {"@TarnThreeBandEQ", "ThreeBandEQ", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::ThreeBandEQ>
    {"@TarnTransient", "Transient", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Transient>
    {"@TarnTubeDrive", "TubeDrive", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::TubeDrive>
    {"@TarnPlenumDelay", "PlenumDelay", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::PlenumDelay>
    {"@TarnVintageChorus", "VintageChorus", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VintageChorus>
    {"@TarnVintageFilter", "VintageFilter", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VintageFilter>
    {"@TarnVintageFlanger", "VintageFlanger", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VintageFlanger>
    {"@TarnVintagePhaser", "VintagePhaser", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VintagePhaser>
    {"@TarnVintageTremolo", "VintageTremolo", "Tarn", 0x1016, 0,
     0.1f},                                           // Reru::ReruTarnEffect<Duzar::Ruzave::VintageTremolo>
    {"@TarnVinyl", "Vinyl", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Vinyl>
    {"@TarnVinylNoise", "VinylNoise", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VinylNoise>
    {"@TarnVocalDoubler", "VocalDoubler", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VocalDoubler>
    {"@TarnVocalHarmonizer", "VocalHarmonizer", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VocalHarmonizer>
    {"@TarnVocoder", "Vocoder", "Tarn", 0x1016, 0, 0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::Vocoder>
    {"@TarnVolumeMods", "VolumeMods", "Tarn", 0x1016, 0,
     0.1f}, // Reru::ReruTarnEffect<Duzar::Ruzave::VolumeMods>
};

// Modulators.
constexpr ReruPluginInfo modulatorInfos[] = {
    {"RosslerLfo", "Rossler LFO", "LFOs", 0x1E, 0, 0.1f},           // Reru::ReruRosslerLFO
    {"LorenzLfo", "Lorenz LFO", "LFOs", 0x1E, 0, 0.1f},             // Reru::ReruLorenzLFO
    {"@ADSRxt", "Envelope (extended)", "Envelopes", 0x5E, 0, 0.1f}, // Reru::ReruExtendedEnvelope
    {"nPAft", "Poly Pressure", "MIDI", 0x4A, 0, 0.1f},              // Reru::ReruPolyPressure
    {"lInterp", "Interpolator", "Math", 0x1E, 0, 0.1f},             // Reru::ReruCurveInterpolator
    {"lMAC", "Macro", "Utility", 0x1E, 0, 0.1f},                    // Reru::ReruMacroControl
    {"lSNAP", "Snapshots", "Utility", 0x16, 0, 0.1f},               // Reru::ReruSnapshotModulator
    {"@SMO", "Smoother", "Utility", 0x1E, 0, 0.1f},                 // Reru::ReruSmoother
    {"nShap", "Scaler", "Math", 0x1E, 0, 0.1f},                     // Reru::ReruValueShaper
    {"nValueMapper", "Value Mapper", "Routing", 0x1E, 0, 0.1f},     // Reru::ReruDiscreteValueMapper
    {"nVPulse", "Value Pulse", "Math", 0x1E, 0, 0.1f},              // Reru::ReruValuePulse
    {"nDifferentiator", "Differentiator", "Math", 0x1E, 0, 0.1f},   // Reru::ReruValueDifferentiator
};

// Utilities.
constexpr ReruPluginInfo utilityInfos[] = {
    {"lppres", "Panel Preset", "Utility", 0x16, 0, 0.1f},            // Reru::ReruPanelPresetControl
    {"@ModMatrixSlot", "Mod Matrix Slot", "Utility", 0x16, 0, 0.1f}, // Reru::ReruModulationMatrixSlot
};

// MIDI players.
constexpr ReruPluginInfo midiPlayerInfos[] = {
    {"@MidiLayerGroupFilter", "Group Filtering", "Filtering", 0x12, 0, 0.1f}, // Reru::MidiLayerGroupFilter
    {"@MidiStringArticulation", "String Articulation", "Filtering", 0x16, 0,
     0.1f}, // Reru::MidiStringArticulation
};

} // namespace

// Returns a view of the family's table, not a copy, with the rows in the order they are written.
// The tables have static storage, so the span and pointers to its rows stay valid for the whole
// run. They are also constant-initialised, so a registration running during static initialisation
// already finds them filled. The span takes its length from the array type: a row added to a table
// is included without a count to update.
std::span<const ReruPluginInfo> getModuleTypeInfos(ModuleKind kind)
{
    // There is no default case, so a compiler that checks switches over enums can point out a
    // family added to ModuleKind without a table here.
    switch (kind)
    {
    // Four rows, with "@Sampler" first. A key is matched by its exact spelling, so changing one
    // here also means changing the registration that uses it.
    case ModuleKind::osc:
        return oscillatorInfos;
    // The native effects come first, then the adapters of category "Tarn". Display names repeat
    // between the two groups: "Compressor" belongs to both "@Compressor" and "@TarnCompressor",
    // and "Decimator" and "RotarySpeaker" are doubled in the same way. A type can therefore be
    // identified by its key but not by its name. The key prefix does not mark the group either,
    // since "@RuzaVepander" is an adapter as well. In a category such as "Filters\\LP" the doubled
    // backslash is the C++ escape for one, so the text in memory is Filters\LP.
    case ModuleKind::effect:
        return effectInfos;
    // Twelve rows. Some keys begin with "@" and others do not, such as "@SMO" beside "lMAC", so
    // the sign is part of the key and has to be kept in a lookup: "SMO" finds nothing. Nor does
    // the sign tell one family from another, as the other tables use it too.
    case ModuleKind::modulator:
        return modulatorInfos;
    // Two rows, and again one key has the leading "@" and the other does not.
    case ModuleKind::utility:
        return utilityInfos;
    // Two rows. This family is also the last one findModuleTypeInfo searches.
    case ModuleKind::midiPlayer:
        return midiPlayerInfos;
    }
    // Reached only by a value that is none of the enumerators above, for example an integer cast
    // to ModuleKind. The empty span makes a loop over the result run zero times, so callers need
    // no separate check.
    return {};
}

// Finds the record of a key whatever its family, by comparing it with each row in turn. The
// comparison covers the whole text and is case-sensitive: "@TRF" passes over the row "@TRF0",
// which stands before it, and matches the next one, while "@trf" gives null. The result points
// into the table itself, so it must not be deleted and stays valid for the whole run. It does not
// say which family the key was found in; a caller that needs the family has to go through
// getModuleTypeInfos.
const ReruPluginInfo* findModuleTypeInfo(std::string_view key)
{
    // The families are listed by hand, apart from the switch above, so a new ModuleKind has to be
    // added in both places or its keys are not found here. The first match wins, which makes the
    // order matter only if two tables share a key; at present the keys differ across all five. The
    // rows are taken by reference because the address of the match is returned: with a copy as
    // loop variable, that address would dangle once the function returns.
    for (auto kind : {ModuleKind::osc, ModuleKind::effect, ModuleKind::modulator, ModuleKind::utility,
                      ModuleKind::midiPlayer})
        for (const ReruPluginInfo& info : getModuleTypeInfos(kind))
            if (key == info.key) return &info;
    // Null covers an empty or misspelled key, and also an alias: registerModuleAlias enters the
    // second key in the factory registry, not in these tables, so an older spelling that can make
    // modules still has no record of its own here. Callers have to test for null before reading
    // the record.
    return nullptr;
}
} // namespace Reru
