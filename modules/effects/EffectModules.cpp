/*
 * Makes the effect modules available in two ways: under "@" keys in the module registry, and as
 * classes a script engine can expose. One function pairs each key with its C++ type and then hands
 * over a callback. That callback, given a Duktape context, declares the same types to it as script
 * classes derived from ReruEffect. Both lists hold the same effects in the same order, so a new
 * effect needs its header, a keyed entry and a script class entry.
 */
#include "modules/effects/EffectModules.h"

#include "engine/modules/ModuleRegistration.h"
#include "engine/modules/ReruPluginScript.h"
#include "modules/effects/BitCrushEffect.h"
#include "modules/effects/CompressorEffect.h"
#include "modules/effects/CrossoverEffects.h"
#include "modules/effects/DecimatorEffect.h"
#include "modules/effects/DezadDriveEffect.h"
#include "modules/effects/DezadLimiterEffect.h"
#include "modules/effects/EnvelopeFollowerEffect.h"
#include "modules/effects/GainEffect.h"
#include "modules/effects/GranularShifterEffect.h"
#include "modules/effects/MidSideProcessorEffect.h"
#include "modules/effects/MonoEffect.h"
#include "modules/effects/MultiBandsEqEffect.h"
#include "modules/effects/ReruRotarySpeaker.h"
#include "modules/effects/RmsEstimationEffect.h"
#include "modules/effects/SampleAndHoldEffect.h"
#include "modules/effects/SlowdownEffect.h"
#include "modules/effects/SoftClipperEffect.h"
#include "modules/effects/VuMeterEffect.h"
#include "modules/effects/WaveFolderEffect.h"
#include "modules/effects/ZeroCrossingExtractorEffect.h"
#include "platform/script/Dukglue.h"

namespace Reru
{
namespace
{
// The type is given explicitly at each call because it can't be deduced from the arguments; the
// name is passed separately as a string, so the compiler won't notice if the two disagree.
template <class Module> void registerEffectClass(duk_context* context, const char* name)
{
    // Works on the given context only, so another independent script context needs its own pass
    // through the whole list.
    dukglue::registerClass<Module>(context, name);
    // The base comes first here and the module second, the reverse of the registerModule calls
    // below. This link is what lets script objects of the class reach the members declared for
    // ReruEffect.
    dukglue::setBaseClass<ReruEffect, Module>(context);
}

// Each effect's script class adds nothing to the effect class: its objects answer every module
// member ("settings" included) under their own class name.
void registerScriptClasses(duk_context* context)
{
    // Script names repeat the C++ class names, not the "@" keys: the limiter is
    // "DezadLimiterEffect" here and "@AMBLMT" in the registry.
    registerEffectClass<GainEffect>(context, "GainEffect");
    registerEffectClass<MonoEffect>(context, "MonoEffect");
    registerEffectClass<BitCrushEffect>(context, "BitCrushEffect");
    registerEffectClass<DecimatorEffect>(context, "DecimatorEffect");
    registerEffectClass<SampleAndHoldEffect>(context, "SampleAndHoldEffect");
    registerEffectClass<CompressorEffect>(context, "CompressorEffect");
    registerEffectClass<DezadLimiterEffect>(context, "DezadLimiterEffect");
    registerEffectClass<EnvelopeFollowerEffect>(context, "EnvelopeFollowerEffect");
    registerEffectClass<RmsEstimationEffect>(context, "RmsEstimationEffect");
    registerEffectClass<ZeroCrossingExtractorEffect>(context, "ZeroCrossingExtractorEffect");
    registerEffectClass<VuMeterEffect>(context, "VuMeterEffect");
    registerEffectClass<MultiBandsEqEffect>(context, "MultiBandsEqEffect");
    registerEffectClass<DezadDriveEffect>(context, "DezadDriveEffect");
    registerEffectClass<SoftClipperEffect>(context, "SoftClipperEffect");
    registerEffectClass<WaveFolderEffect>(context, "WaveFolderEffect");
    registerEffectClass<ReruRotarySpeaker>(context, "ReruRotarySpeaker");
    registerEffectClass<GranularShifterEffect>(context, "GranularShifterEffect");
    registerEffectClass<SlowdownEffect>(context, "SlowdownEffect");
    registerEffectClass<Crossover2BandsEffect>(context, "Crossover2BandsEffect");
    registerEffectClass<Crossover3BandsEffect>(context, "Crossover3BandsEffect");
    registerEffectClass<Crossover4BandsEffect>(context, "Crossover4BandsEffect");
    registerEffectClass<MidSideProcessorEffect>(context, "MidSideProcessorEffect");
}
} // namespace

// Takes no script context, so the keyed entries are made directly while the script classes are
// left to the callback.
void registerEffectModules()
{
    // Keys are literals independent of the class names, so renaming a class leaves its key as it
    // was; content that refers to an effect by key depends on that spelling.
    registerModule<GainEffect, ReruEffect>("@Gain");
    registerModule<MonoEffect, ReruEffect>("@Mono");
    registerModule<BitCrushEffect, ReruEffect>("@Bitcrush");
    registerModule<DecimatorEffect, ReruEffect>("@Decimator");
    registerModule<SampleAndHoldEffect, ReruEffect>("@SampleAndHoldFX");
    registerModule<CompressorEffect, ReruEffect>("@Compressor");
    // The alias below repeats this key as its target, so the two strings have to change together.
    registerModule<DezadLimiterEffect, ReruEffect>("@AMBLMT");
    // The limiter's key as some content spells it.
    registerModuleAlias<ReruEffect>("@AMBMT", "@AMBLMT");
    registerModule<EnvelopeFollowerEffect, ReruEffect>("@ENVFL");
    registerModule<RmsEstimationEffect, ReruEffect>("@RMSEST");
    registerModule<ZeroCrossingExtractorEffect, ReruEffect>("@ZCEXT");
    registerModule<VuMeterEffect, ReruEffect>("@FXVU");
    registerModule<MultiBandsEqEffect, ReruEffect>("@MBEQ");
    registerModule<DezadDriveEffect, ReruEffect>("@AMBDRV");
    registerModule<SoftClipperEffect, ReruEffect>("@SoftClipper");
    registerModule<WaveFolderEffect, ReruEffect>("@WaveFolder");
    registerModule<ReruRotarySpeaker, ReruEffect>("@RotarySpeaker");
    registerModule<GranularShifterEffect, ReruEffect>("@GranularShifter");
    registerModule<SlowdownEffect, ReruEffect>("@Slowdown");
    registerModule<Crossover2BandsEffect, ReruEffect>("@Crossover2");
    // The three-band version has the key without a number, unlike the two-band and four-band ones.
    registerModule<Crossover3BandsEffect, ReruEffect>("@Crossover");
    registerModule<Crossover4BandsEffect, ReruEffect>("@Crossover4");
    registerModule<MidSideProcessorEffect, ReruEffect>("@MSPR");
    // Passes the function's address rather than calling it; whoever invokes it supplies the
    // context.
    registerModuleScriptClasses(&registerScriptClasses);
}
} // namespace Reru
