/*
 * Runs a cheap RC filter on a stereo voice as lowpass, highpass, or highpass followed by lowpass,
 * then blends it with the dry signal. A cutoff value becomes a fraction of the sample rate, and a
 * cubic turns that into the smoothing coefficient. setParameter sets a target; while the voice is
 * not settled, render moves the current cutoff towards it sample by sample and recomputes the
 * coefficient. snap ends a glide at once and refreshes its pole, so it has to run after the glide
 * time or the sample rate changes.
 */
#include "modules/filters/OneZeroLowpassEffect.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/state/JsonText.h"

#include <cmath>

namespace Reru
{
void OneZeroLowpassEffect::OneZeroLowpassSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    object["monoInput"] = picojson::value(monoInput.load());
    object["cutoffSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(cutoffSmoothingTimeMs.load());
}

bool OneZeroLowpassEffect::OneZeroLowpassSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    bool b = false;
    float x = 0.0f;
    if (FilterSupport::readBool(object, "monoInput", b)) monoInput.store(b);
    // The comparison turns a NaN into 0 as well as a negative time.
    if (FilterSupport::readFloat(object, "cutoffSmoothingTimeMs", x))
        cutoffSmoothingTimeMs.store(x > 0.0f ? x : 0.0f);
    return true;
}

void OneZeroLowpassEffect::OneZeroLowpassSettings::resetToDefaults()
{
    monoInput.store(false);
    cutoffSmoothingTimeMs.store(0.0f);
}

// ---------------------------------------------------------------------------------------------

std::int32_t OneZeroLowpassEffect::modeOf(float value)
{
    // Rounds to the nearest of three modes: below 0.25 is 0, from 0.25 to below 0.75 is 1, and the
    // rest is 2. For example 0.5 gives 1.5, truncated to 1. The range checks come before the cast,
    // so NaN and huge values never reach it.
    const float m = 2.0f * value + 0.5f;
    if (!(m >= 0.0f)) return 0;
    return m >= 2.0f ? 2 : static_cast<std::int32_t>(m);
}

void OneZeroLowpassEffect::Voice::setParameter(std::int32_t index, float value)
{
    auto* rc = static_cast<OneZeroLowpassEffect*>(module);
    if (index == cutoffParameter)
    {
        target = rc->normalisedCutoff(value);
        // A glide counts as finished within 0.2% of its starting distance; the floor keeps the
        // threshold above zero for tiny moves. A new target during a glide starts from the current
        // position, so the cutoff does not jump.
        step = std::max(std::fabs(target - current) * 0.002f, 1e-6f);
        settled = target == current;
        if (rc->rcSettings.cutoffSmoothingTimeMs.load() == 0.0f) a = coefficient(target);
    }
    else if (index == controlParameter)
    {
        mode = modeOf(value);
    }
}

void OneZeroLowpassEffect::Voice::snap()
{
    auto* rc = static_cast<OneZeroLowpassEffect*>(module);
    const float t = rc->rcSettings.cutoffSmoothingTimeMs.load();
    const float samples = t * 0.001f * rc->getSampleRate();
    // The pole leaves exp(-2·pi), about 0.19%, of the distance after the set time, just under the
    // 0.2% threshold of setParameter. 10 ms at 48 kHz is 480 samples and k is about 0.987. With no
    // glide time k is 0, and a single step lands on the target.
    k = t > 0.0f && samples > 0.0f ? std::exp(-6.2831855f / samples) : 0.0f;
    current = target;
    settled = true;
    a = coefficient(current);
}

void OneZeroLowpassEffect::Voice::startWithoutParent()
{
    ReruVoice::startWithoutParent();
    // Snapping after the base call makes any cutoff delivered during the start the initial
    // position instead of a glide from the previous one.
    snap();
}

void OneZeroLowpassEffect::Voice::prepare()
{
    // settingsChanged also comes through here, so a settings change clears the filter memory and
    // ends a running glide.
    x1 = lp = hp = VSimd<float, 2>();
    snap();
}

template <bool Mono, bool Glide, int Mode>
void OneZeroLowpassEffect::Voice::renderBlock(float** inputs, float** outputs, std::int32_t offset,
                                              std::int32_t frames, float wet)
{
    using V2 = VSimd<float, 2>;
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const V2 denormal(1e-24f, -1e-24f);
    const V2 w(wet);
    V2 sx1 = x1, slp = lp, shp = hp;
    float coef = a, cur = current;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        if constexpr (Glide)
        {
            // The glide moves the normalised cutoff, not the coefficient, so the cubic is
            // evaluated for each sample.
            cur = (cur - target) * k + target;
            coef = coefficient(cur);
        }
        const V2 av(coef), rest(1.0f - coef);
        const V2 input(in0[i], Mono ? 0.0f : in1[i]);
        const V2 x = input + denormal;
        V2 y;
        if constexpr (Mode == 0)
        {
            slp = (x - slp) * av + slp;
            y = slp;
        }
        else
        {
            // The highpass needs the previous input, so sx1 is replaced only after this line.
            shp = (shp + x - sx1) * rest;
            sx1 = x;
            if constexpr (Mode == 1)
                y = shp;
            else
            {
                // Bandpass feeds the highpass result through the lowpass, both with the same
                // coefficient.
                slp = (shp - slp) * av + slp;
                y = slp;
            }
        }
        if constexpr (Mono)
        {
            // Mono takes lane 0 for the dry part too, so even at wet 0 both outputs carry the
            // first input.
            const float out = (y[0] - x[0]) * wet + x[0];
            out0[i] = out;
            out1[i] = out;
        }
        else
        {
            const V2 out = (y - input) * w + input;
            out0[i] = out[0];
            out1[i] = out[1];
        }
    }
    // A non-finite input would stay in the state for ever: the next block starts clean.
    const bool finite = Vuvazi::allFinite(sx1) && Vuvazi::allFinite(slp) && Vuvazi::allFinite(shp);
    x1 = finite ? sx1 : V2();
    lp = finite ? slp : V2();
    hp = finite ? shp : V2();
    if constexpr (Glide)
    {
        a = coef;
        current = cur;
        // Arrival is tested once per block, so a glide runs to the end of the block in which it
        // gets there. The next render then picks a loop without glide, which uses the stored
        // coefficient.
        settled = step > std::fabs(target - current);
        if (settled) current = target;
    }
}

bool OneZeroLowpassEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                         std::int32_t frames)
{
    const float wet = ReruFilter::voiceValue(modulations, dryWetParameter);
    const bool mono = static_cast<OneZeroLowpassEffect*>(module)->rcSettings.monoInput.load();
    const bool glide = !settled;
    // The loop is chosen once per block: input path, glide and mode.
    using Block = void (Voice::*)(float**, float**, std::int32_t, std::int32_t, float);
    static constexpr Block blocks[2][2][3] = {
        {{&Voice::renderBlock<false, false, 0>, &Voice::renderBlock<false, false, 1>,
          &Voice::renderBlock<false, false, 2>},
         {&Voice::renderBlock<false, true, 0>, &Voice::renderBlock<false, true, 1>,
          &Voice::renderBlock<false, true, 2>}},
        {{&Voice::renderBlock<true, false, 0>, &Voice::renderBlock<true, false, 1>,
          &Voice::renderBlock<true, false, 2>},
         {&Voice::renderBlock<true, true, 0>, &Voice::renderBlock<true, true, 1>,
          &Voice::renderBlock<true, true, 2>}}};
    // The clamp keeps the table index within its three modes.
    const std::int32_t m = mode < 0 ? 0 : (mode > 2 ? 2 : mode);
    (this->*blocks[mono ? 1 : 0][glide ? 1 : 0][m])(inputs, outputs, offset, frames, wet);
    return true;
}

// ---------------------------------------------------------------------------------------------

OneZeroLowpassEffect::OneZeroLowpassEffect(ReruInstrument* owner, const std::string& uid)
    : SimpleFilter(owner, uid)
{
    settings = &rcSettings;
}

OneZeroLowpassEffect::~OneZeroLowpassEffect()
{
    settings = nullptr;
}

const ReruPluginInfo& OneZeroLowpassEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@RCSMPL");
    return info;
}

float OneZeroLowpassEffect::normalisedCutoff(float value) const
{
    // The result is in cycles per sample: 12 kHz at 48 kHz is 0.25, which the cubic maps to
    // 0.52925.
    return FilterSupport::simpleCutoffHz(value) * getInverseSampleRate();
}

std::string OneZeroLowpassEffect::getParameterDisplay(std::int32_t index, float value)
{
    static const char* const names[] = {"LowPass", "HiPass", "Bandpass"};
    if (index == cutoffParameter) return Vuvazi::formatFrequency(FilterSupport::simpleCutoffHz(value));
    if (index == controlParameter) return names[modeOf(value)];
    return baseDisplay(index, value);
}

void OneZeroLowpassEffect::computeImpulseResponse(std::vector<float>& out)
{
    // Uses the target cutoff directly, without glide or dry signal. With a = 0.5 the lowpass
    // starts 0.5, 0.25, 0.125, the highpass 0.5, -0.25, -0.125 and the bandpass 0.25, 0, -0.0625.
    const float a = coefficient(normalisedCutoff(getParameter(cutoffParameter)));
    const std::int32_t mode = modeOf(getParameter(controlParameter));
    float x1 = 0.0f, lp = 0.0f, hp = 0.0f;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const float x = i == 0 ? 1.0f : 0.0f;
        if (mode == 0)
        {
            lp = (x - lp) * a + lp;
            out[i] = lp;
            continue;
        }
        hp = (hp + x - x1) * (1.0f - a);
        x1 = x;
        if (mode == 1)
        {
            out[i] = hp;
            continue;
        }
        lp = (hp - lp) * a + lp;
        out[i] = lp;
    }
}
} // namespace Reru
