/*
 * Filters two channels as the lanes of one vector, mixes the result with the dry input, and
 * supplies the settings, parameter texts and response curve around that. A parameter change only
 * moves glide targets, apart from the noise level, which changes at once. For each block render
 * picks a plain loop when all three glides are settled, or else a loop that works out new
 * coefficients for every sample. The plain loop reads the coefficients kept in the filter, so
 * restartSmoothing or a gliding block must have stored them first. createVoiceManager maps the
 * settings to one of six compiled cores, and computeImpulseResponse runs on a state of its own.
 */
#include "modules/filters/ReruSh101Filter.h"

#include "framework/modules/SharedRandom.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/filters/FilterSupport.h"

#include <algorithm>
#include <cmath>

namespace Reru::Filter
{
namespace
{
// Zeroes NaN and infinite samples only, so finite output written before the state failed stays in
// the block.
void clearNonFinite(float* samples, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
}

// The two gains are reciprocal (1 / 5.3 = 0.18868), as are the saturator level and its partner (1
// / 0.55 = 1.81818). Change either value of a pair and the other must follow: raising the input
// gain then mainly drives the saturation harder instead of making the output louder.
constexpr float inputGain = 5.30000019f;
constexpr float outputGain = 0.188679233f;
constexpr float saturatorLevel = 0.55f;
constexpr float saturatorReciprocal = 1.81818175f;
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void ReruSh101Filter::ReruSh101FilterSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    object["oversample"] = picojson::value(oversample.load());
    // JSON has no form for NaN or infinity, so the floats go through a helper instead of straight
    // into a picojson value.
    object["cutoffOffset"] = Vuvazi::makeFiniteJsonFloat(cutoffOffset.load());
    object["cutoffApproximation"] = picojson::value(cutoffApproximation.load());
    object["cutoffSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(cutoffSmoothingTimeMs.load());
    object["rezSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(rezSmoothingTimeMs.load());
    object["xfadeSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(xfadeSmoothingTimeMs.load());
}

bool ReruSh101Filter::ReruSh101FilterSettings::readFromJson(picojson::value& value)
{
    // Resetting first keeps a key that is absent from inheriting the value of an earlier load. A
    // value that is not an object therefore leaves plain defaults and still counts as success.
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    bool b = false;
    float x = 0.0f;
    std::int64_t n = 0;
    // Stored without a range check: a 3 is kept here, and createVoiceManager later answers it with
    // nullptr.
    if (FilterSupport::readInteger(object, "oversample", n)) oversample.store(n);
    if (FilterSupport::readFloat(object, "cutoffOffset", x)) cutoffOffset.store(x);
    if (FilterSupport::readBool(object, "cutoffApproximation", b)) cutoffApproximation.store(b);
    if (FilterSupport::readFloat(object, "cutoffSmoothingTimeMs", x))
        cutoffSmoothingTimeMs.store(std::max(x, 0.0f));
    if (FilterSupport::readFloat(object, "rezSmoothingTimeMs", x))
        rezSmoothingTimeMs.store(std::max(x, 0.0f));
    if (FilterSupport::readFloat(object, "xfadeSmoothingTimeMs", x))
        xfadeSmoothingTimeMs.store(std::max(x, 0.0f));
    return true;
}

void ReruSh101Filter::ReruSh101FilterSettings::resetToDefaults()
{
    oversample.store(1);
    cutoffApproximation.store(true);
    cutoffOffset.store(12.0f);
    cutoffSmoothingTimeMs.store(50.0f);
    rezSmoothingTimeMs.store(20.0f);
    xfadeSmoothingTimeMs.store(20.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice

template <class Core> void ReruSh101Filter::Voice<Core>::setParameter(std::int32_t index, float value)
{
    auto* sh = static_cast<ReruSh101Filter*>(module);
    switch (index)
    {
    case cutoffParameter:
        // The glide runs on cutoff as a fraction of the sample rate, the unit the coefficient
        // calculation takes: 1000 Hz at 48000 Hz is about 0.0208.
        cutoff.setTarget(sh->getCutoffFrequency(value) * sh->getInverseSampleRate());
        break;
    case rezParameter:
        // Noise follows the resonance knob directly, with no glide: 0.5 gives a level of 0.0005.
        // The resonance itself is scaled to at most 0.9 * 0.92 = 0.828, so 0.5 becomes 0.414.
        filter.noiseLevel = 0.00100000005f * value;
        resonance.setTarget((value * 0.899999976f) * 0.920000017f);
        break;
    case twelveDbParameter:
        crossfade.setTarget(value);
        // A zero coefficient means there is no glide to run, so the cross-fade is ended at its
        // target straight away.
        if (crossfade.coefficient == 0.0f) crossfade.snap();
        break;
    default:
        break;
    }
}

template <class Core> void ReruSh101Filter::Voice<Core>::restartSmoothing()
{
    auto* sh = static_cast<ReruSh101Filter*>(module);
    const auto& s = sh->sh101Settings;
    cutoff.setTime(s.cutoffSmoothingTimeMs.load(), sh->getSampleRate());
    cutoff.snap();
    resonance.setTime(s.rezSmoothingTimeMs.load(), sh->getSampleRate());
    resonance.snap();
    // The settled path of renderBlock never computes coefficients, so they have to be stored here.
    // Without this, a voice whose glides were just ended would go on with the coefficients of its
    // last block.
    filter.setCutoffAndResonance(cutoff.target, resonance.target);
    crossfade.setTime(s.xfadeSmoothingTimeMs.load(), sh->getSampleRate());
    crossfade.snap();
}

template <class Core> void ReruSh101Filter::Voice<Core>::startWithoutParent()
{
    // A voice started this way begins at its targets instead of gliding in from old values, but
    // keeps its filter state, unlike prepare.
    ReruVoice::startWithoutParent();
    restartSmoothing();
}

template <class Core> void ReruSh101Filter::Voice<Core>::prepare()
{
    // Also reached through settingsChanged, so a changed setting silences the filter's memory as
    // well as reloading the smoothing times.
    filter.reset();
    restartSmoothing();
}

template <class Core>
template <bool Glide>
void ReruSh101Filter::Voice<Core>::renderBlock(float** inputs, float** outputs, std::int32_t offset,
                                               std::int32_t frames, float mix)
{
    using V2 = VSimd<float, 2>;
    // Everything the loop changes in locals: the output buffers cannot alias them.
    Vuvazi::Dsp::Dezipper c = cutoff, r = resonance, x = crossfade;
    // Fixed for the whole block, so a glide that reaches its target midway is still stepped to the
    // end and then closed by endBlock.
    const bool stepCutoff = !c.settled, stepResonance = !r.settled, stepCrossfade = !x.settled;
    const float* in0 = inputs[0] + offset;
    const float* in1 = inputs[1] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    const float noise = filter.noiseLevel;
    const V2 level(saturatorLevel), reciprocal(saturatorReciprocal), gain(inputGain), back(outputGain),
        m(mix);
    // Adding and then subtracting about 1e-18 rounds far smaller inputs, such as denormals, to
    // exactly zero, while a sample like 0.5 comes out unchanged. This relies on the compiler
    // keeping the two operations in order; fast-math reassociation would remove the effect.
    const V2 guard(1.00000005e-18f);
    Vuvazi::Dsp::SvfCoefficients k{filter.g0, filter.g1, filter.g2, filter.k};
    auto gains = Core::gainsOf(k);
    V2 w(x.value());
    auto s = filter.state();
    // The shared generator is read once and written back once after the loop, so the loop steps a
    // local copy without an atomic access per sample. Relaxed order is enough because no other
    // data is published through it.
    std::uint64_t random = Vuvazi::sharedRandomState.load(std::memory_order_relaxed);
    // While gliding, the coefficients and cross-fades of a run of samples are worked out before
    // the run is filtered: the filter's own recursion then does not wait for them.
    constexpr std::int32_t run = Glide ? 32 : 1 << 30;
    struct Glided
    {
        typename Core::Gains gains;
        float w;
    };
    // When nothing glides the array is unused, but C++ allows no zero-length array, hence one
    // element.
    Glided glide[Glide ? run : 1];
    for (std::int32_t first = 0; first < frames; first += run)
    {
        // The last run may be short: 100 gliding frames split into 32, 32, 32 and 4. Without glide
        // the run length of 2^30 covers a block of normal size in one pass.
        const std::int32_t count = std::min(run, frames - first);
        if constexpr (Glide)
        {
            for (std::int32_t j = 0; j < count; ++j)
            {
                if (stepCutoff) c.step();
                if (stepResonance) r.step();
                // Done for every sample even if only the cross-fade moves. After the loops k holds
                // the coefficients of the last sample, which the end of the block stores.
                k = Vuvazi::Dsp::SvfCoefficients::compute<Core::steps, Core::polynomial>(c.value(),
                                                                                         r.value());
                if (stepCrossfade) x.step();
                glide[j] = {Core::gainsOf(k), x.value()};
            }
        }
        for (std::int32_t j = 0; j < count; ++j)
        {
            const std::int32_t i = first + j;
            random = Vuvazi::nextRandomState(random);
            // One random number per sample goes to both lanes, so the noise is identical left and
            // right.
            const float n = Vuvazi::randomValueOf(random) * noise;
            const V2 input = (V2(in0[i], in1[i]) + guard) - guard;
            const V2 u = input * gain + V2(n);
            V2 y;
            if constexpr (Glide)
                y = Core::processSample(u, s, glide[j].gains, level, reciprocal, V2(glide[j].w));
            else
                y = Core::processSample(u, s, gains, level, reciprocal, w);
            // Dry/wet as a blend from the input: with input 0.2, y 0.53 and m 0.5 the scaled wet
            // value is 0.1 and the output 0.15. Both inputs of a frame are read before either
            // output is written, so filtering in place works.
            Vuvazi::Dsp::Lanes::storeLanes((y * back - input) * m + input, out0 + i, out1 + i);
        }
    }
    Vuvazi::sharedRandomState.store(random, std::memory_order_relaxed);
    filter.setState(s);
    // Checked once per block rather than per sample; a bad value stays in the recursive state, so
    // it still shows at the end.
    if (!filter.isFinite())
    {
        // A state that left the numbers (a non-finite input) is cleared, and so is what it wrote.
        filter.reset();
        clearNonFinite(out0, frames);
        clearNonFinite(out1, frames);
    }
    if constexpr (Glide)
    {
        // Leaves the final coefficients for a later settled block, which reads them from the
        // filter.
        filter.store(k);
        if (stepCutoff) c.endBlock();
        if (stepResonance) r.endBlock();
        if (stepCrossfade) x.endBlock();
        // The glides were stepped as local copies, so they must be written back or the next block
        // would repeat the same stretch. The plain loop changes none of them and skips this.
        cutoff = c;
        resonance = r;
        crossfade = x;
    }
}

template <class Core>
bool ReruSh101Filter::Voice<Core>::render(float** inputs, float** outputs, std::int32_t offset,
                                          std::int32_t frames)
{
    const float mix = ReruFilter::voiceValue(modulations, dryWetParameter);
    // One unsettled glide is enough to need the slower loop. The mix is read once per call and
    // stays constant over the block.
    if (cutoff.settled && resonance.settled && crossfade.settled)
        renderBlock<false>(inputs, outputs, offset, frames, mix);
    else
        renderBlock<true>(inputs, outputs, offset, frames, mix);
    return true;
}

// The member templates are defined in this source file, so the six cores that createVoiceManager
// can choose must be instantiated here to match the extern declarations.
template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 1, true>>;
template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 1, false>>;
template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 2, true>>;
template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 2, false>>;
template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 4, true>>;
template class ReruSh101Filter::Voice<Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 4, false>>;

// ---------------------------------------------------------------------------------------------
// Module

ReruSh101Filter::ReruSh101Filter(ReruInstrument* owner, const std::string& uid) : ReruFilter(owner, uid)
{
    settings = &sh101Settings;
}

ReruSh101Filter::~ReruSh101Filter()
{
    // sh101Settings is destroyed before the base class destructor runs, so the base must not be
    // left pointing at it.
    settings = nullptr;
}

const ReruPluginInfo& ReruSh101Filter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@SH101F");
    return info;
}

std::string ReruSh101Filter::getParameterName(std::int32_t index)
{
    static const char* const names[] = {"Cutoff", "Rez", "12dB"};
    // The table starts at the cutoff index: index 6 reads names[1], "Rez".
    if (index >= cutoffParameter && index <= twelveDbParameter) return names[index - cutoffParameter];
    return index > twelveDbParameter ? std::string() : ReruEffect::getParameterName(index);
}

float ReruSh101Filter::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    case cutoffParameter:
    case rezParameter:
        return 0.5f;
    case twelveDbParameter:
        return 0.0f;
    default:
        return ReruEffect::getParameterDefault(index);
    }
}

std::pair<float, float> ReruSh101Filter::getParameterRange(std::int32_t index)
{
    if (index == cutoffParameter) return {getCutoffFrequency(0.0f), getCutoffFrequency(1.0f)};
    return {0.0f, 100.0f};
}

float ReruSh101Filter::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != cutoffParameter) return ReruFilter::normalizeParameterValue(index, value);
    // The inverse of getCutoffFrequency: with an offset of 12, the frequency of note 75.5 gives
    // (75.5 - 12) / 127 = 0.5. The result is not clamped here.
    return (FilterSupport::frequencyToNote(value) - sh101Settings.cutoffOffset.load()) / 127.0f;
}

std::string ReruSh101Filter::getParameterDisplay(std::int32_t index, float value)
{
    if (index == cutoffParameter) return Vuvazi::formatFrequency(getCutoffFrequency(value));
    if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

bool ReruSh101Filter::isResponseParameter(std::int32_t index)
{
    // These are the three parameters computeImpulseResponse reads; one added there belongs here
    // too.
    return index >= cutoffParameter && index <= twelveDbParameter;
}

float ReruSh101Filter::getCutoffFrequency(float value) const
{
    // With the default offset of 12 the knob spans notes 12 to 139.
    return FilterSupport::noteToFrequency(value * 127.0f + sh101Settings.cutoffOffset.load());
}

Vuvazi::IVoiceManager* ReruSh101Filter::createVoiceManager()
{
    using Duzar::Ruzave::SH101::Sh101Filter;
    const bool a = sh101Settings.cutoffApproximation.load();
    // Step count and sine kind are template arguments, so they are fixed when the manager is
    // built; existing voices keep their core until a new manager is made.
    switch (sh101Settings.oversample.load())
    {
    case 0:
        if (a) return new Vuvazi::VoiceManager<Voice<Sh101Filter<Sh101Lanes, 1, true>>>(this);
        return new Vuvazi::VoiceManager<Voice<Sh101Filter<Sh101Lanes, 1, false>>>(this);
    case 1:
        if (a) return new Vuvazi::VoiceManager<Voice<Sh101Filter<Sh101Lanes, 2, true>>>(this);
        return new Vuvazi::VoiceManager<Voice<Sh101Filter<Sh101Lanes, 2, false>>>(this);
    case 2:
        if (a) return new Vuvazi::VoiceManager<Voice<Sh101Filter<Sh101Lanes, 4, true>>>(this);
        return new Vuvazi::VoiceManager<Voice<Sh101Filter<Sh101Lanes, 4, false>>>(this);
    default:
        return nullptr;
    }
}

void ReruSh101Filter::computeImpulseResponse(std::vector<float>& out)
{
    using Core = Duzar::Ruzave::SH101::Sh101Filter<Sh101Lanes, 2, false>;
    const float q = getCutoffFrequency(getParameter(cutoffParameter)) * getInverseSampleRate();
    const auto gains =
        Core::gainsOf(Vuvazi::Dsp::SvfCoefficients::compute<2, false>(q, getParameter(rezParameter)));
    const Sh101Lanes w(getParameter(twelveDbParameter)), level(saturatorLevel),
        reciprocal(saturatorReciprocal);
    Core::State s{};
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        // The core saturates, so the impulse height shapes the curve: 2.65 is what an input of 0.5
        // becomes after the gain of 5.3. Only lane 0 is excited and read, and no noise is added.
        const Sh101Lanes u(i == 0 ? 2.65f : 0.0f, 0.0f);
        out[i] = Core::processSample(u, s, gains, level, reciprocal, w)[0] * 0.37735847f;
    }
}
} // namespace Reru::Filter
