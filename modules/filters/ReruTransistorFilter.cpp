/*
 * Runs a stereo transistor ladder with dry/wet mix, and supplies its settings, parameter texts and
 * response curve. Voices do not take the values handed to setParameter: they only note what
 * changed, and the next render reads the modulated values and refreshes the coefficients before
 * filtering. The two settings enter through getCutoffFrequency and its inverse
 * normalizeParameterValue, which must stay matched. The ladder state is worked on as a copy during
 * a block and goes back to the voice only if it is still finite.
 */
#include "modules/filters/ReruTransistorFilter.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/filters/FilterSupport.h"

#include <cmath>

namespace Reru::ReruTransistorFilter
{
// ---------------------------------------------------------------------------------------------
// Settings

void Engine::TransistorFilterSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    object["midiTuning"] = picojson::value(midiTuning.load());
    object["cutoffOffset"] = Vuvazi::makeFiniteJsonFloat(cutoffOffset.load());
}

bool Engine::TransistorFilterSettings::readFromJson(picojson::value& value)
{
    // Absent keys read as true and 12, not as the false and 0 of resetToDefaults, so calling that
    // function here would retune stored settings that lack the keys.
    midiTuning.store(true);
    cutoffOffset.store(12.0f);
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    bool b = false;
    float x = 0.0f;
    if (FilterSupport::readBool(object, "midiTuning", b)) midiTuning.store(b);
    if (FilterSupport::readFloat(object, "cutoffOffset", x)) cutoffOffset.store(x);
    return true;
}

void Engine::TransistorFilterSettings::resetToDefaults()
{
    midiTuning.store(false);
    cutoffOffset.store(0.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice

void Engine::Voice::setParameter(std::int32_t index, float)
{
    // The value is ignored because render fetches the modulated one itself. Dry/wet needs no flag,
    // as it is read on every render.
    if (index == cutoffParameter) cutoffDirty = true;
    if (index == rezParameter) resonanceDirty = true;
}

void Engine::Voice::prepare()
{
    filter.clearStates();
    // Both flags force fresh coefficients on the next render, even if no parameter has moved
    // since.
    cutoffDirty = true;
    resonanceDirty = true;
}

bool Engine::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    using V2 = VSimd<float, 2>;
    auto* engine = static_cast<Engine*>(module);
    if (cutoffDirty)
    {
        // Coefficients change at most once per render call and hold for the whole block, so a
        // cutoff move lands as a step at the block's start, without a glide.
        cutoffDirty = false;
        const float c = ReruFilter::voiceValue(modulations, cutoffParameter);
        filter.g = Vuvazi::Dsp::TransistorFilter<float>::cutoffCoefficient(engine->getCutoffFrequency(c) *
                                                                           engine->getInverseSampleRate());
    }
    if (resonanceDirty)
    {
        resonanceDirty = false;
        filter.setResonance(ReruFilter::voiceValue(modulations, rezParameter));
    }
    const float wet = ReruFilter::voiceValue(modulations, dryWetParameter);
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const V2 g(filter.g), k(filter.k), gain(filter.gain), w(wet);
    // Each channel uses only its own states: the two lanes give the bits of two scalar ladders.
    auto c = filter.stereo();
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const V2 x(in0[i], in1[i]);
        const V2 y = Vuvazi::Dsp::TransistorFilter<float>::step(x, c, g, k, gain);
        // A wet value of 0 gives x and 1 gives y: with x 0.4, y 0.2 and w 0.5 the output is 0.3.
        Vuvazi::Dsp::Lanes::storeLanes(x + (y - x) * w, out0 + i, out1 + i);
    }
    // The local copy is tested before setStereo, so a bad state never reaches the filter. The
    // outputs need their own pass, since samples up to the failure may be good and are kept.
    if (!(Vuvazi::allFinite(c.previous) && Vuvazi::allFinite(c.s0) && Vuvazi::allFinite(c.s1) &&
          Vuvazi::allFinite(c.s2) && Vuvazi::allFinite(c.s3)))
    {
        // A non-finite input would stay in the ladder for ever: it and what it wrote are cleared.
        filter.clearStates();
        for (std::int32_t i = 0; i < frames; ++i)
        {
            if (!std::isfinite(out0[i])) out0[i] = 0.0f;
            if (!std::isfinite(out1[i])) out1[i] = 0.0f;
        }
        return true;
    }
    filter.setStereo(c);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Module

Engine::Engine(ReruInstrument* owner, const std::string& uid) : ReruFilter(owner, uid)
{
    settings = &transistorSettings;
}

Engine::~Engine()
{
    // The settings member is destroyed before the base class destructor runs, so the base pointer
    // is cleared first.
    settings = nullptr;
}

const ReruPluginInfo& Engine::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@TRANSFLT");
    return info;
}

std::string Engine::getParameterName(std::int32_t index)
{
    if (index == cutoffParameter) return "Cutoff";
    if (index == rezParameter) return "Rez";
    return index > rezParameter ? std::string() : ReruEffect::getParameterName(index);
}

float Engine::getParameterDefault(std::int32_t index)
{
    if (index == cutoffParameter || index == rezParameter) return 0.5f;
    return ReruEffect::getParameterDefault(index);
}

std::pair<float, float> Engine::getParameterRange(std::int32_t index)
{
    // The limits are in Hz and move with both the offset and the tuning setting; the other
    // parameters show 0 to 100.
    if (index == cutoffParameter) return {getCutoffFrequency(0.0f), getCutoffFrequency(1.0f)};
    return {0.0f, 100.0f};
}

float Engine::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != cutoffParameter) return ReruFilter::normalizeParameterValue(index, value);
    // Undoes getCutoffFrequency in reverse order: multiplier, note, offset, scale. With midiTuning
    // off and offset 0, 1750 Hz is first divided by 1.75, and the note of 1000 Hz is then divided
    // by 127.
    return (FilterSupport::frequencyToNote(value / getCutoffMultiplier()) -
            transistorSettings.cutoffOffset.load()) /
           127.0f;
}

std::string Engine::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(getCutoffFrequency(value));
    if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

bool Engine::isResponseParameter(std::int32_t index)
{
    return index == cutoffParameter || index == rezParameter;
}

float Engine::getCutoffFrequency(float value) const
{
    return FilterSupport::noteToFrequency(127.0f * value + transistorSettings.cutoffOffset.load()) *
           getCutoffMultiplier();
}

float Engine::getCutoffMultiplier() const
{
    // Without midiTuning every cutoff lies 1.75 times above its note's frequency, so a note at 440
    // Hz gives 770 Hz.
    return transistorSettings.midiTuning.load() ? 1.0f : 1.75f;
}

Vuvazi::IVoiceManager* Engine::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

void Engine::computeImpulseResponse(std::vector<float>& out)
{
    // A ladder of its own keeps the states of playing voices untouched. It uses the parameters
    // without voice modulation and leaves out the dry/wet mix, so the curve shows the filter
    // alone.
    Vuvazi::Dsp::TransistorFilter<float> ladder;
    ladder.g = Vuvazi::Dsp::TransistorFilter<float>::cutoffCoefficient(
        getCutoffFrequency(getParameter(cutoffParameter)) * getInverseSampleRate());
    ladder.setResonance(getParameter(rezParameter));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = ladder.processSample(i == 0 ? 1.0f : 0.0f);
}
} // namespace Reru::ReruTransistorFilter
