/*
 * Runs one or two identical biquad sections over a stereo voice, followed by a clipper whose shape
 * depends on the resonance, and mixes the result with the dry signal. Parameter changes only mark
 * a voice's coefficients as stale, and the next render recomputes them once from the current
 * values. The resonance acts twice: directly in the coefficients, and through a smoother in the
 * input drive and the clip curve. The module maps cutoff values to Hz for voices, texts, ranges
 * and the impulse response alike, while the two concrete modules differ in their registry key and
 * number of stages.
 */
#include "modules/filters/ReruButterFilter.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/filters/FilterSupport.h"

#include <cmath>

namespace Reru::ReruButterFilter
{
// ---------------------------------------------------------------------------------------------
// Settings

void Engine::ButterFilterSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    object["midiTuning"] = picojson::value(midiTuning.load());
    object["cutoffOffset"] = Vuvazi::makeFiniteJsonFloat(cutoffOffset.load());
    object["approximateCutoff"] = picojson::value(approximateCutoff.load());
    object["monoInput"] = picojson::value(monoInput.load());
}

bool Engine::ButterFilterSettings::readFromJson(picojson::value& value)
{
    // Keys that are absent keep the construction values, so an object holding only monoInput still
    // gets MIDI tuning and an offset of 12. resetToDefaults would give it neither.
    restoreConstructionValues();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    bool b = false;
    float x = 0.0f;
    if (FilterSupport::readBool(object, "midiTuning", b)) midiTuning.store(b);
    if (FilterSupport::readFloat(object, "cutoffOffset", x)) cutoffOffset.store(x);
    if (FilterSupport::readBool(object, "approximateCutoff", b)) approximateCutoff.store(b);
    if (FilterSupport::readBool(object, "monoInput", b)) monoInput.store(b);
    return true;
}

void Engine::ButterFilterSettings::resetToDefaults()
{
    midiTuning.store(false);
    cutoffOffset.store(0.0f);
    approximateCutoff.store(false);
    monoInput.store(false);
}

void Engine::ButterFilterSettings::restoreConstructionValues()
{
    midiTuning.store(true);
    cutoffOffset.store(12.0f);
    approximateCutoff.store(false);
    monoInput.store(false);
}

// ---------------------------------------------------------------------------------------------
// Voice

template <int Stages> Engine::Voice<Stages>::Voice(Vuvazi::InternalSynth* synth) : ReruVoice(synth)
{
    updateSampleRate(module->getSampleRate());
}

template <int Stages> void Engine::Voice<Stages>::updateSampleRate(float rate)
{
    filter.setSampleRate(rate, static_cast<Engine*>(module)->isApproximateCutoff());
    // A one-pole smoother over 10 ms: at 48 kHz that is 480 samples and a coefficient of about
    // 0.987, leaving about 0.19% of a step after that time. It depends on the rate, so
    // reloadParameters computes it again.
    smoothingCoefficient = std::exp(-6.2831855f / (rate * 0.0100000007f));
}

template <int Stages> void Engine::Voice<Stages>::setParameter(std::int32_t index, float value)
{
    if (index == cutoffParameter || index == resonanceParameter || index == highpassParameter)
        coefficientsDirty = true;
}

template <int Stages> void Engine::Voice<Stages>::reloadParameters()
{
    updateSampleRate(module->getSampleRate());
    ReruVoice::reloadParameters();
}

template <int Stages> void Engine::Voice<Stages>::startWithoutParent()
{
    ReruVoice::startWithoutParent();
    // Starts the smoother at the voice's own resonance; otherwise a new note would slide from the
    // value the voice last held.
    smoothedResonance = ReruFilter::voiceValue(modulations, resonanceParameter);
}

template <int Stages> void Engine::Voice<Stages>::prepare()
{
    filter.clearState();
    coefficientsDirty = true;
}

template <int Stages> void Engine::Voice<Stages>::updateCoefficients()
{
    auto* engine = static_cast<Engine*>(module);
    const float cut = ReruFilter::voiceValue(modulations, cutoffParameter);
    // HP is read from the module, not from the voice's modulations, so it is the same for all
    // voices. It is set before setCutoffAndResonance, which does not take it as an argument.
    filter.highpass = engine->getParameter(highpassParameter) > 0.5f;
    const float c = engine->getCutoffFrequency(cut) * engine->getInverseSampleRate();
    filter.setCutoffAndResonance(c, ReruFilter::voiceValue(modulations, resonanceParameter),
                                 engine->isApproximateCutoff());
    coefficientsDirty = false;
}

template <int Stages>
bool Engine::Voice<Stages>::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    using V2 = VSimd<float, 2>;
    const float wet = ReruFilter::voiceValue(modulations, dryWetParameter);
    const float rez = ReruFilter::voiceValue(modulations, resonanceParameter);
    // Cutoff and resonance are read once per block, so the coefficients stay constant inside the
    // loop; only the smoothed resonance moves per sample.
    if (coefficientsDirty) updateCoefficients();
    float s = smoothedResonance;
    const float k = smoothingCoefficient;
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const V2 one(1.0f), minusOne(-1.0f), three(3.0f), half(0.5f);
    const bool mono = static_cast<Engine*>(module)->isMonoInput();
    // Coefficients and state in locals: the output buffers cannot alias them inside the loop.
    const auto& first = filter.sections[0];
    // All stages share the coefficients of the first section; only their state differs.
    const V2 b0(first.b0), b1(first.b1), b2(first.b2), a1(first.a1), a2(first.a2);
    V2 state[Stages][2];
    for (int j = 0; j < Stages; ++j)
    {
        state[j][0] = filter.sections[j].state[0];
        state[j][1] = filter.sections[j].state[1];
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        s = (s - rez) * k + rez;
        const float s2 = s * s;
        // Lowers the input as the resonance rises: the drive is 1 at 0, 0.9875 at 0.5 and 0.8 at
        // 1.
        const float drive = 1.0f - 0.2f * (s2 * s2);
        const V2 x(in0[i], mono ? 0.0f : in1[i]);
        // (drive·x + 1) - 1 in single precision flushes inputs below the float step at 1 to zero.
        V2 y = (V2(drive) * x + one) - one;
        for (int j = 0; j < Stages; ++j)
        {
            const V2 input = y;
            // Transposed direct form II. The first state takes the old value of the second, so the
            // second must be updated last. a1 and a2 are subtracted, which fixes the sign
            // convention of the coefficients.
            y = b0 * input + state[j][0];
            state[j][0] = b1 * input - a1 * y + state[j][1];
            state[j][1] = b2 * input - a2 * y;
        }
        const V2 c = Vuvazi::vmax(minusOne, Vuvazi::vmin(y, one));
        // Blends the hard clip c with the cubic (3c - c³) / 2 by the smoothed resonance. At c =
        // 0.5 the cubic gives 0.6875, and at ±1 both curves meet. The cubic turns back beyond ±1,
        // so the clamp has to come first.
        const V2 z = V2(1.0f - s) * c - (c * c - three) * c * half * V2(s);
        const V2 out = (z - x) * V2(wet) + x;
        out0[i] = out[0];
        // Mono copies the finished first lane, dry part included, to the second output.
        out1[i] = mono ? out[0] : out[1];
    }
    // A non-finite input would ring in the state for ever: the next block starts clean.
    bool finite = true;
    for (int j = 0; j < Stages; ++j)
        finite = finite && Vuvazi::allFinite(state[j][0]) && Vuvazi::allFinite(state[j][1]);
    for (int j = 0; j < Stages; ++j)
    {
        filter.sections[j].state[0] = finite ? state[j][0] : V2();
        filter.sections[j].state[1] = finite ? state[j][1] : V2();
    }
    // Adding and subtracting 1 drops a remainder too small to matter, so the smoother reaches
    // exactly 0 when the resonance is 0 instead of sinking into denormals.
    smoothedResonance = (s + 1.0f) - 1.0f;
    return true;
}

// The voice's members are defined in this source file, so each stage count in use needs an
// instantiation here.
template class Engine::Voice<1>;
template class Engine::Voice<2>;

// ---------------------------------------------------------------------------------------------
// Module

Engine::Engine(ReruInstrument* owner, const std::string& uid) : ReruFilter(owner, uid)
{
    settings = &butterSettings;
}

Engine::~Engine()
{
    // butterSettings is destroyed before the base class, so the pointer to it is dropped first.
    settings = nullptr;
}

std::string Engine::getParameterName(std::int32_t index)
{
    switch (index)
    {
    case cutoffParameter:
        return "Cutoff";
    case resonanceParameter:
        return "Rez";
    case highpassParameter:
        return "HP";
    default:
        // Indices past HP have no name; those below the cutoff belong to the base effect.
        return index > highpassParameter ? std::string() : ReruEffect::getParameterName(index);
    }
}

float Engine::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    case cutoffParameter:
        return 0.5f;
    case resonanceParameter:
        return 0.5f;
    case highpassParameter:
        return 0.0f;
    default:
        return ReruEffect::getParameterDefault(index);
    }
}

std::pair<float, float> Engine::getParameterRange(std::int32_t index)
{
    // The ends follow the settings: note 12 to 139 with the construction values, or notes 0 to 127
    // times 1.75 after resetToDefaults.
    if (index == cutoffParameter) return {getCutoffFrequency(0.0f), getCutoffFrequency(1.0f)};
    return {0.0f, 100.0f};
}

float Engine::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != cutoffParameter) return ReruFilter::normalizeParameterValue(index, value);
    // Undoes getCutoffFrequency in reverse order: the tuning factor is divided out in Hz before
    // the offset is subtracted in notes. The result is not limited to 0..1.
    return (FilterSupport::frequencyToNote(value / getTuningFactor()) - butterSettings.cutoffOffset.load()) /
           127.0f;
}

std::string Engine::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(getCutoffFrequency(value));
    if (index == highpassParameter) return Vuvazi::formatOnOff(value);
    // The qualified call goes straight to InternalPlugin's text and bypasses the one ReruEffect
    // supplies for the remaining parameters.
    if (index == resonanceParameter) return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    return ReruEffect::getParameterDisplay(index, value);
}

bool Engine::isResponseParameter(std::int32_t index)
{
    // These are the parameters that computeImpulseResponseOf reads and that mark a voice's
    // coefficients stale; another one shaping the filter belongs in all three places.
    return index == cutoffParameter || index == resonanceParameter || index == highpassParameter;
}

float Engine::getCutoffFrequency(float value) const
{
    return FilterSupport::noteToFrequency(127.0f * value + butterSettings.cutoffOffset.load()) *
           getTuningFactor();
}

float Engine::getTuningFactor() const
{
    return butterSettings.midiTuning.load() ? 1.0f : 1.75f;
}

void Engine::computeImpulseResponseOf(int stages, std::vector<float>& out)
{
    const float cut = getParameter(cutoffParameter);
    const float rez = getParameter(resonanceParameter);
    const bool highpass = getParameter(highpassParameter) > 0.5f;
    const float c = getCutoffFrequency(cut) * getInverseSampleRate();
    const auto k = Vuvazi::Dsp::computeButterCoefficients(c, rez, highpass, isApproximateCutoff(), stages);
    const float r2 = rez * rez;
    const float drive = 1.0f - 0.2f * (r2 * r2);
    Vuvazi::Dsp::BiquadFilter<float, float> sections[2];
    for (auto& section : sections)
        section.setCoefficients(k.b0, k.b1, k.b2, k.a1, k.a2);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // The impulse carries the drive, so the response includes the level drop of high
        // resonance. The clipper and the dry signal are left out, as a nonlinear stage has no
        // single impulse response.
        float x = i == 0 ? drive : 0.0f;
        for (int j = 0; j < stages && j < 2; ++j)
            x = sections[j].processSample(x, 0);
        out[i] = x;
    }
}

const ReruPluginInfo& ButterFilter12::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@TRF0");
    return info;
}

Vuvazi::IVoiceManager* ButterFilter12::createVoiceManager()
{
    // The stage count has to match the one this class passes to computeImpulseResponseOf, or the
    // response would show a different slope from the one heard.
    return new Vuvazi::VoiceManager<Voice<1>>(this);
}

const ReruPluginInfo& ButterFilter24::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@TRF");
    return info;
}

Vuvazi::IVoiceManager* ButterFilter24::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice<2>>(this);
}
} // namespace Reru::ReruButterFilter
