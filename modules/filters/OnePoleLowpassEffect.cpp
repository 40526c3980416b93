/*
 * Filters a stereo voice with a one-pole lowpass, or with its complement as a highpass, and mixes
 * the result with the dry signal. A cutoff value becomes a note, then Hz, then g in computeG, from
 * which the voice derives the two coefficients of its render loop. Display, range, typed input and
 * impulse response use the same cutoff mapping, so they agree with the sound. That mapping reads
 * the settings at each call, while a voice keeps its coefficients until setParameter brings a
 * cutoff again.
 */
#include "modules/filters/OnePoleLowpassEffect.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/state/JsonText.h"

#include <cmath>

namespace Reru
{
void OnePoleLowpassEffect::OnePoleLowpassFilterSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    object["midiTuning"] = picojson::value(midiTuning.load());
    object["cutoffOffset"] = Vuvazi::makeFiniteJsonFloat(cutoffOffset.load());
}

bool OnePoleLowpassEffect::OnePoleLowpassFilterSettings::readFromJson(picojson::value& value)
{
    // Reading starts from the construction values, not from resetToDefaults: an object holding
    // only a cutoffOffset of 0 leaves midiTuning true.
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

void OnePoleLowpassEffect::OnePoleLowpassFilterSettings::resetToDefaults()
{
    midiTuning.store(false);
    cutoffOffset.store(0.0f);
}

// ---------------------------------------------------------------------------------------------

void OnePoleLowpassEffect::Voice::setParameter(std::int32_t index, float value)
{
    if (index == cutoffParameter)
    {
        // These coefficients make 2b / (1 - a) equal 1, so the lowpass passes a constant input
        // unchanged. At a quarter of the sample rate g is 1, b is 0.5 and a is 0: the output is
        // the mean of the last two inputs.
        g = static_cast<OnePoleLowpassEffect*>(module)->computeG(value);
        h = 1.0f / (1.0f + g);
        b = g * h;
        a = (1.0f - g) * h;
    }
    else if (index == controlParameter)
    {
        // The cast truncates, so 0.9 is still lowpass and 1.0 is highpass.
        mode = static_cast<std::int32_t>(value);
    }
}

void OnePoleLowpassEffect::Voice::prepare()
{
    x1 = VSimd<float, 2>();
    y1 = VSimd<float, 2>();
}

bool OnePoleLowpassEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                         std::int32_t frames)
{
    using V2 = VSimd<float, 2>;
    const V2 wet(ReruFilter::voiceValue(modulations, dryWetParameter));
    const V2 bv(b), av(a);
    // The tiny offset keeps a decaying state out of the slow denormal range during silence; it is
    // far below audibility.
    const V2 denormal(1e-24f, -1e-24f);
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    // The bilinear one-pole in its direct form, y = b·(x + x[-1]) + a·y[-1]: the same filter as
    // the trapezoidal integrator, but its memory is the last input and output only. Near the
    // 0.4999 clamp the integrator's state holds the input's Nyquist content times g (thousands),
    // all but cancelled in the output, and a cutoff change released it as a click; here a
    // coefficient change acts on bounded values only.
    V2 xp = x1, yp = y1;
    const bool highpass = mode != 0;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const V2 input(in0[i], in1[i]);
        const V2 x = input + denormal;
        // This needs the previous input, so xp may only be replaced afterwards.
        yp = bv * (x + xp) + av * yp;
        xp = x;
        const V2 y = highpass ? x - yp : yp;
        const V2 out = (y - input) * wet + input;
        out0[i] = out[0];
        out1[i] = out[1];
    }
    // A non-finite input would stay in the filter for ever: the next block starts clean.
    const bool finite = Vuvazi::allFinite(xp) && Vuvazi::allFinite(yp);
    x1 = finite ? xp : V2();
    y1 = finite ? yp : V2();
    return true;
}

// ---------------------------------------------------------------------------------------------

OnePoleLowpassEffect::OnePoleLowpassEffect(ReruInstrument* owner, const std::string& uid)
    : SimpleFilter(owner, uid)
{
    settings = &onePoleSettings;
}

OnePoleLowpassEffect::~OnePoleLowpassEffect()
{
    // The settings member is destroyed before the base class, which must not keep a pointer to it.
    settings = nullptr;
}

const ReruPluginInfo& OnePoleLowpassEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@1PLP");
    return info;
}

float OnePoleLowpassEffect::getCutoffFrequency(float value) const
{
    return FilterSupport::noteToFrequency(127.0f * value + onePoleSettings.cutoffOffset.load()) *
           getTuningFactor();
}

float OnePoleLowpassEffect::computeG(float value) const
{
    float w = getCutoffFrequency(value) * getInverseSampleRate();
    // The negated test also turns a NaN into 0. The upper limit stays short of 0.5, where the
    // tangent has its pole; at 0.4999 g is about 3183.
    if (!(w > 0.0f)) w = 0.0f;
    if (w > 0.4999f) w = 0.4999f;
    return static_cast<float>(std::tan(3.141592653589793 * static_cast<double>(w)));
}

std::string OnePoleLowpassEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(getCutoffFrequency(value));
    if (index == controlParameter) return static_cast<std::int32_t>(value) == 0 ? "LowPass" : "HiPass";
    return baseDisplay(index, value);
}

std::pair<float, float> OnePoleLowpassEffect::getParameterRange(std::int32_t index)
{
    if (index == cutoffParameter) return {getCutoffFrequency(0.0f), getCutoffFrequency(1.0f)};
    return {0.0f, 100.0f};
}

float OnePoleLowpassEffect::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != cutoffParameter) return SimpleFilter::normalizeParameterValue(index, value);
    // Inverts getCutoffFrequency: with MIDI tuning and offset 12, the frequency of note 75.5 gives
    // (75.5 - 12) / 127 = 0.5.
    return (FilterSupport::frequencyToNote(value / getTuningFactor()) - onePoleSettings.cutoffOffset.load()) /
           127.0f;
}

void OnePoleLowpassEffect::computeImpulseResponse(std::vector<float>& out)
{
    // Repeats the voice's recursion from a cleared state, fully wet and without the denormal
    // offset. With g = 1 the lowpass gives 0.5, 0.5, 0 and the highpass 0.5, -0.5, 0.
    const float g = computeG(getParameter(cutoffParameter));
    const float h = 1.0f / (1.0f + g);
    const float b = g * h, a = (1.0f - g) * h;
    const bool highpass = static_cast<std::int32_t>(getParameter(controlParameter)) != 0;
    float xp = 0.0f, lp = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        lp = b * (x + xp) + a * lp;
        xp = x;
        out[i] = highpass ? x - lp : lp;
    }
}
} // namespace Reru
