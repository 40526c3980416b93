/*
 * Folds a stereo signal sample by sample and draws the same fold for the editor. Settings come
 * from JSON and turn into glide coefficients in settingsChanged(), which prepare() also runs after
 * clearing the oversampling chains. For a block, render() picks one of four builds of
 * renderWith(), which advances the glides, folds and mixes. The picture takes a separate path: a
 * provider calls wavePoint(), which reads the module's stored parameters and not the gliding
 * values of a voice.
 */
#include "modules/effects/WaveFolderEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/dsp/GainConversions.h"
#include "framework/dsp/QuarterSine.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

namespace Reru
{
namespace
{
/** The picture of the folder, read point by point. */
class FoldedWaveProvider : public Vuvazi::SampleProvider
{
public:
    // A negative count becomes 0, since the cast to an unsigned type would turn it into a huge
    // size.
    FoldedWaveProvider(WaveFolderEffect* module, int numPoints)
        : module(module), points(static_cast<std::uint64_t>(numPoints > 0 ? numPoints : 0))
    {
    }

    std::uint64_t size() override { return points; }
    float getValue(std::uint64_t index) override
    {
        // The bound also keeps wavePoint() from dividing by zero: with no points, no index passes.
        return index < points ? module->wavePoint(index, points) : 0.0f;
    }

private:
    // Not owned: the module must outlive the provider, which calls it on reads.
    WaveFolderEffect* module;
    std::uint64_t points;
};

/** A time of a glide: a negative one would give a coefficient above 1, so it reads as 0. */
void readGlideTime(const picojson::object& object, const char* key, float& value)
{
    readNumber(object, key, value);
    // Written as a negated comparison so that NaN becomes 0 as well.
    if (!(value > 0.0f)) value = 0.0f;
}
} // namespace

void WaveFolderEffect::WaveFolderSettings::resetToDefaults()
{
    maxFrequency = 15.0f;
    dryWetDezipperTime = 50.0f;
    scaleDezipperTime = 50.0f;
    // The factor and its decibel value must agree: 0 dB is a factor of 1.
    dynamicGainCompensation = 1.0f;
    dynamicGainCompensationDB = 0.0f;
    oversample = false;
}

void WaveFolderEffect::WaveFolderSettings::writeToJson(picojson::value& value)
{
    // An existing object keeps its other keys; any other kind of value is replaced by an empty
    // object.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["maxFrequency"] = Vuvazi::makeFiniteJsonFloat(maxFrequency);
    object["dryWetDezipperTime"] = Vuvazi::makeFiniteJsonFloat(dryWetDezipperTime);
    object["scaleDezipperTime"] = Vuvazi::makeFiniteJsonFloat(scaleDezipperTime);
    object["dynamicGainCompensationDB"] = Vuvazi::makeFiniteJsonFloat(dynamicGainCompensationDB);
    object["oversample"] = picojson::value(oversample);
}

bool WaveFolderEffect::WaveFolderSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    readNumber(object, "maxFrequency", maxFrequency);
    readGlideTime(object, "dryWetDezipperTime", dryWetDezipperTime);
    readGlideTime(object, "scaleDezipperTime", scaleDezipperTime);
    // The range of the gain module's levels: far below -96 dB the wet share falls silent, and a
    // compensation above +48 dB is no compensation but a gain of millions.
    readNumber(object, "dynamicGainCompensationDB", dynamicGainCompensationDB, -1000.0f, 48.0f);
    readFlag(object, "oversample", oversample);
    // Bounded: a level of hundreds of dB would overflow to inf, and inf x 0 at "Scale" 0 is NaN.
    dynamicGainCompensation = boundedFactor(Vuvazi::Dsp::decibelsToLinear(dynamicGainCompensationDB));
    return true;
}

void WaveFolderEffect::Voice::setParameter(std::int32_t index, float value)
{
    // "Smooth" needs no case here, because render() reads its stored value at the start of a
    // block.
    if (index == dryWetParameter)
        VoiceWithDryWetDezipper::setParameter(index, value);
    else if (index == scaleParameter)
        scale.setTarget(value);
}

void WaveFolderEffect::Voice::settingsChanged()
{
    const WaveFolderSettings& s = static_cast<WaveFolderEffect*>(module)->folderSettings;
    const float rate = module->getSampleRate();
    // The coefficients depend on the sample rate as well as on the times, so they are worked out
    // again whenever a voice is prepared.
    scale.coefficient = Vuvazi::Dsp::SmoothedValue::coefficientFor(s.scaleDezipperTime, rate);
    dryWet.coefficient = DryWetSmoother::coefficientFor(s.dryWetDezipperTime, rate);
    scale.jumpToTarget();
    rePrepareDryWet();
}

void WaveFolderEffect::Voice::prepare()
{
    // Samples left in the filters from earlier playing would otherwise sound at the new start.
    for (Chain& chain : chains)
        chain.clear();
    settingsChanged();
}

bool WaveFolderEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                     std::int32_t frames)
{
    // Both switches are read once per block and become template arguments, so the sample loop
    // carries no branch for them and a change takes effect with the next block.
    const bool smooth = storedParameter(*this, smoothParameter) > 0.5f;
    const bool oversample = static_cast<WaveFolderEffect*>(module)->folderSettings.oversample;
    if (smooth)
    {
        if (oversample)
            renderWith<true, true>(inputs, outputs, offset, frames);
        else
            renderWith<true, false>(inputs, outputs, offset, frames);
    }
    else
    {
        if (oversample)
            renderWith<false, true>(inputs, outputs, offset, frames);
        else
            renderWith<false, false>(inputs, outputs, offset, frames);
    }
    return true;
}

template <bool smooth, bool oversample>
void WaveFolderEffect::Voice::renderWith(float** inputs, float** outputs, std::int32_t offset,
                                         std::int32_t frames)
{
    const WaveFolderSettings& s = static_cast<WaveFolderEffect*>(module)->folderSettings;
    const float maxFrequency = s.maxFrequency;
    const float compensation = s.dynamicGainCompensation;
    // Noted before the loop, because a glide may settle during the block and must still get its
    // endBlock() afterwards.
    const bool scaleWasSettled = scale.settled;
    const bool dryWetWasSettled = dryWet.settled;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // The chains live in locals through the block: the outputs cannot alias them.
    Chain left = chains[0];
    Chain right = chains[1];
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float w = dryWet.next();
        const float amount = scale.settled ? scale.target : scale.next();
        // "maxFrequency" acts as a gain here: at "Scale" 0.5 and the default 15, g is 8.5.
        const float g = 1.0f + amount * maxFrequency;
        // Blends from 1 to the full compensation as "Scale" rises: a factor of 0.5 at "Scale" 0.5
        // gives 0.75.
        const float c = 1.0f + (compensation - 1.0f) * amount;
        auto fold = [g, c](float x)
        {
            // With g = 8.5 and c = 0.75, an input of 0.3 becomes 2.55, folds back to 2 - 2.55 =
            // -0.55 and leaves as -0.4125. With smoothing, -0.55 first becomes about -0.742.
            float t = triangleFold(g * x);
            if constexpr (smooth) t = smoothFold(t);
            return t * c;
        };
        // Both inputs are read before either output is written, so a block may be processed in
        // place; the dry samples are needed again for the mix.
        const float l = inL[i];
        const float r = inR[i];
        float yl, yr;
        if constexpr (oversample)
        {
            // The chain calls the fold at the higher rate, while g and c stay fixed for the whole
            // input sample.
            yl = left.process(l, fold);
            yr = right.process(r, fold);
        }
        else
        {
            yl = fold(l);
            yr = fold(r);
        }
        // A wet share of 0 gives the input back, and 1 gives the folded signal alone.
        outL[i] = l + (yl - l) * w;
        outR[i] = r + (yr - r) * w;
    }
    if constexpr (oversample)
    {
        // The copies advanced through the block, so they must go back, or the next block would
        // resume from old filter states.
        chains[0] = left;
        chains[1] = right;
    }
    if (!scaleWasSettled) scale.endBlock();
    if (!dryWetWasSettled) dryWet.endBlock();
}

WaveFolderEffect::WaveFolderEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &folderSettings;
}

std::string WaveFolderEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Scale", "Smooth"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    // An index past the last parameter gives an empty name instead of reading beyond the array.
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float WaveFolderEffect::getParameterDefault(std::int32_t index)
{
    if (index == scaleParameter) return 0.5f;
    if (index == smoothParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

void WaveFolderEffect::setParameter(std::int32_t index, float value)
{
    // The base class takes the value first, so that a display reacting to the new version computes
    // its points from the new value.
    ReruEffect::setParameter(index, value);
    if (index == scaleParameter || index == smoothParameter) dataChanged();
}

std::string WaveFolderEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == smoothParameter) return value > 0.5f ? "ON" : "OFF";
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* WaveFolderEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& WaveFolderEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@WaveFolder");
    return info;
}

float WaveFolderEffect::wavePoint(std::uint64_t i, std::uint64_t n)
{
    // Maps the points onto a period of length 4, one unit per quarter wave: point 64 of 256 lies
    // at 1, the end of the first quarter. The end point 4 is never reached, as it would repeat
    // point 0.
    const float p = static_cast<float>(i) * 4.0f / static_cast<float>(n);
    const float w = Vuvazi::Dsp::foldedWaveEval(&Vuvazi::Dsp::cubicQuarterSine, p);
    const float g = 1.0f + getParameter(scaleParameter) * folderSettings.maxFrequency;
    // Neither the gain compensation nor "Dry/Wet" enters the picture; it shows the bare fold.
    const float t = triangleFold(w * g);
    return getParameter(smoothParameter) > 0.5f ? smoothFold(t) : t;
}

std::unique_ptr<Vuvazi::SampleProvider> WaveFolderEffect::getWaveformProvider(int index, int numPoints,
                                                                              int numPeriods)
{
    // The index and the number of periods are ignored: there is one waveform, drawn as one period.
    auto provider = std::make_unique<FoldedWaveProvider>(this, numPoints);
    const int version = getDataVersion();
    // A version of 0 is not passed on, which leaves the provider with its own initial version.
    if (version != 0) provider->setVersion(version);
    return provider;
}
} // namespace Reru
