/*
 * Implements a state-variable filter module whose cutoff and resonance glide to new values. The
 * settings for oversampling and approximation pick the core type when the voice manager is
 * created, while the mono switch and glide times are taken when a voice is prepared. Parameter
 * writes set glide targets, and render then chooses one of 24 compiled loops from path, mode,
 * slope and whether a glide is running. Coefficients are worked out per sample during a glide and
 * otherwise reused from the filter, so whoever ends a glide must leave current ones there. The
 * response curve is computed from the module's values with a state of its own.
 */
#include "modules/filters/ReruOtaFilter.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/filters/FilterSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace Reru::Filter
{
namespace
{
/** What a block that let a non-finite value into the core wrote: silence in its place. */
void clearNonFinite(float* samples, std::int32_t frames)
{
    // Finite samples keep their value, so the part of the block before the fault is still heard.
    for (std::int32_t i = 0; i < frames; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void ReruOtaFilter::ReruOtaFilterSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    // The keys must match those in readFromJson. Floats pass through makeFiniteJsonFloat because
    // JSON has no number for NaN or infinity.
    object["monoInput"] = picojson::value(monoInput.load());
    object["oversample"] = picojson::value(oversample.load());
    object["cutoffOffset"] = Vuvazi::makeFiniteJsonFloat(cutoffOffset.load());
    object["cutoffApproximation"] = picojson::value(cutoffApproximation.load());
    object["cutoffSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(cutoffSmoothingTimeMs.load());
    object["rezSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(rezSmoothingTimeMs.load());
}

bool ReruOtaFilter::ReruOtaFilterSettings::readFromJson(picojson::value& value)
{
    // Defaults come first, so a key that is absent or unreadable ends at its default and not at
    // the value from an earlier load. A value that is no object is accepted and means defaults
    // throughout.
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    bool b = false;
    float x = 0.0f;
    std::int64_t n = 0;
    if (FilterSupport::readBool(object, "monoInput", b)) monoInput.store(b);
    if (FilterSupport::readInteger(object, "oversample", n)) oversample.store(n);
    if (FilterSupport::readFloat(object, "cutoffOffset", x)) cutoffOffset.store(x);
    if (FilterSupport::readBool(object, "cutoffApproximation", b)) cutoffApproximation.store(b);
    if (FilterSupport::readFloat(object, "cutoffSmoothingTimeMs", x))
        cutoffSmoothingTimeMs.store(std::max(x, 0.0f));
    if (FilterSupport::readFloat(object, "rezSmoothingTimeMs", x))
        rezSmoothingTimeMs.store(std::max(x, 0.0f));
    return true;
}

void ReruOtaFilter::ReruOtaFilterSettings::resetToDefaults()
{
    monoInput.store(false);
    // This is a selector and not a factor: 1 picks the two-step core in createVoiceManager.
    oversample.store(1);
    cutoffApproximation.store(true);
    // Counted in notes: the default raises the cutoff by 12.
    cutoffOffset.store(12.0f);
    cutoffSmoothingTimeMs.store(50.0f);
    rezSmoothingTimeMs.store(20.0f);
}

// ---------------------------------------------------------------------------------------------
// Voice

template <class Core> void ReruOtaFilter::Voice<Core>::setParameter(std::int32_t index, float value)
{
    auto* ota = static_cast<ReruOtaFilter*>(module);
    switch (index)
    {
    case cutoffParameter:
        // The glide runs on cutoff as a fraction of the sample rate, so 1000 Hz at 48000 becomes
        // about 0.0208.
        cutoff.setTarget(ota->getCutoffFrequency(value) * ota->getInverseSampleRate());
        break;
    case rezParameter:
        // Without the 12 dB slope the resonance is scaled down: 0.5 becomes about 0.35.
        resonance.setTarget(twelveDb ? value : value * 0.699999988f);
        break;
    case twelveDbParameter:
        twelveDb = value > 0.5f;
        // The resonance scale depends on twelveDb, so the stored value is sent through the case
        // above again once the flag has changed. Switching on with resonance at 0.5 moves the
        // target from 0.35 to 0.5.
        setParameter(rezParameter, ReruFilter::voiceValue(modulations, rezParameter));
        resonance.snap();
        // The new resonance sounds at once, also when no glide would recompute the coefficients.
        filter.setCutoffAndResonance(cutoff.value(), resonance.value());
        break;
    default:
        break;
    }
}

template <class Core> void ReruOtaFilter::Voice<Core>::restartSmoothing()
{
    auto* ota = static_cast<ReruOtaFilter*>(module);
    const float rate = ota->getSampleRate();
    // Times are set first, then both glides jump to their targets, so a starting note does not
    // sweep from where the voice last stood.
    cutoff.setTime(ota->getCutoffSmoothingTimeMs(), rate);
    resonance.setTime(ota->getRezSmoothingTimeMs(), rate);
    cutoff.snap();
    resonance.snap();
    // The loops without a glide use the filter's stored coefficients as they are, so they must be
    // set here. After the snap, target and current value are the same.
    filter.setCutoffAndResonance(cutoff.target, resonance.target);
}

template <class Core> void ReruOtaFilter::Voice<Core>::startWithoutParent()
{
    // The base runs first, so the snap takes up whatever targets stand after it.
    ReruVoice::startWithoutParent();
    restartSmoothing();
}

template <class Core> void ReruOtaFilter::Voice<Core>::prepare()
{
    // The mono choice is copied here and render reads the copy, so the path does not follow the
    // setting in the middle of a note.
    monoInput = static_cast<ReruOtaFilter*>(module)->isMonoInput();
    filter.reset();
    // Comes after the reset so that the coefficients it sets are the ones left standing.
    restartSmoothing();
}

// Filters one block, with path, mode, slope and glide as template arguments so the sample loops
// carry no such branches. Inputs are read before outputs are written, which allows filtering in
// place.
template <class Core>
template <bool Mono, int Mode, bool TwelveDb, bool Glide>
void ReruOtaFilter::Voice<Core>::renderBlock(float** inputs, float** outputs, std::int32_t offset,
                                             std::int32_t frames, float wet)
{
    // Glides and coefficients in locals: the output buffers cannot alias them inside the loop.
    Vuvazi::Dsp::Dezipper c = cutoff, r = resonance;
    // Fixed for the whole block: a glide that is unsettled at the start is stepped for each sample
    // and closed with endBlock, while a settled one is left alone.
    const bool stepCutoff = !c.settled, stepResonance = !r.settled;
    const float* in0 = inputs[0] + offset;
    float* out0 = outputs[0] + offset;
    float* out1 = outputs[1] + offset;
    Vuvazi::Dsp::SvfCoefficients k{filter.A1, filter.A0, filter.A2, filter.k};
    // While gliding, the coefficients of a run of samples are worked out before the run is
    // filtered: the filter's own recursion then does not wait for them sample by sample.
    constexpr std::int32_t run = Glide ? 32 : 1 << 30;
    // Without a glide the array shrinks to one unused element, and the run length is so large that
    // the block is handled in one go.
    Vuvazi::Dsp::SvfCoefficients glide[Glide ? run : 1];
    const auto prepareRun = [&](std::int32_t n)
    {
        for (std::int32_t j = 0; j < n; ++j)
        {
            // The step comes before the computation, so the first sample already uses a moved
            // value.
            if (stepCutoff) c.step();
            if (stepResonance) r.step();
            glide[j] =
                Vuvazi::Dsp::SvfCoefficients::compute<Core::steps, Core::polynomial>(c.value(), r.value());
        }
        // Keeps the run's last coefficients for the store at the end of the block. The index is
        // valid because a run has at least one sample.
        k = glide[n - 1];
    };
    if constexpr (Mono)
    {
        // The mono path reads the first input and one channel of state, then writes the result to
        // both outputs.
        auto s = filter.channel(0);
        for (std::int32_t first = 0; first < frames; first += run)
        {
            // The last run takes what is left: 80 gliding frames are split into 32, 32 and 16.
            const std::int32_t n = std::min(run, frames - first);
            if constexpr (Glide) prepareRun(n);
            for (std::int32_t j = 0; j < n; ++j)
            {
                const auto& q = Glide ? glide[j] : k;
                const float x = in0[first + j];
                const float y = Core::template processSample<Mode, TwelveDb>(x, s, q.a0, q.a1, q.a2, q.k);
                // At wet 0.5, x = 1 and y = 0.2 give 0.6.
                const float out = x + (y - x) * wet;
                out1[first + j] = out;
                out0[first + j] = out;
            }
        }
        // The recursion worked on a copy, which must go back or the next block would resume from
        // old memory.
        filter.setChannel(0, s);
    }
    else
    {
        using V2 = VSimd<float, 2>;
        const float* in1 = inputs[1] + offset;
        auto s = filter.stereo();
        const V2 w(wet);
        for (std::int32_t first = 0; first < frames; first += run)
        {
            const std::int32_t n = std::min(run, frames - first);
            if constexpr (Glide) prepareRun(n);
            // Spread over both lanes once per run for the loop without a glide; the gliding loop
            // takes its own set per sample.
            const V2 a0(k.a0), a1(k.a1), a2(k.a2), kk(k.k);
            for (std::int32_t j = 0; j < n; ++j)
            {
                const std::int32_t i = first + j;
                const V2 x(in0[i], in1[i]);
                V2 y;
                if constexpr (Glide)
                    y = Core::template processSample<Mode, TwelveDb>(x, s, V2(glide[j].a0), V2(glide[j].a1),
                                                                     V2(glide[j].a2), V2(glide[j].k));
                else
                    y = Core::template processSample<Mode, TwelveDb>(x, s, a0, a1, a2, kk);
                Vuvazi::Dsp::Lanes::storeLanes(x + (y - x) * w, out0 + i, out1 + i);
            }
        }
        filter.setStereo(s);
    }
    // Tested once per block, after the state is written back, because the test looks at the filter
    // itself.
    if (!filter.isFinite())
    {
        // A state that left the numbers (a non-finite input) is cleared, and so is what it wrote.
        filter.reset();
        clearNonFinite(out0, frames);
        clearNonFinite(out1, frames);
    }
    if constexpr (Glide)
    {
        // Leaves the last coefficients in the filter. Once the glides settle, the next block takes
        // the loop that does not recompute them and would otherwise jump back to older ones.
        filter.store(k);
        if (stepCutoff) c.endBlock();
        if (stepResonance) r.endBlock();
        cutoff = c;
        resonance = r;
    }
}

template <class Core>
bool ReruOtaFilter::Voice<Core>::render(float** inputs, float** outputs, std::int32_t offset,
                                        std::int32_t frames)
{
    const float wet = ReruFilter::voiceValue(modulations, dryWetParameter);
    const std::int32_t mode = modeOf(ReruFilter::voiceValue(modulations, modeParameter));
    // One unsettled value is enough to need coefficients per sample.
    const bool glide = !cutoff.settled || !resonance.settled;
    // One loop per path, mode, slope and glide, chosen once per block.
    using Block = void (Voice::*)(float**, float**, std::int32_t, std::int32_t, float);
    static constexpr auto blocks = []<std::size_t... I>(std::index_sequence<I...>)
    {
        // Unpacks the table position into path, mode, slope and glide, the reverse of the index
        // computed below. Both must change together.
        return std::array<Block, sizeof...(I)>{
            &Voice::template renderBlock<I / 12 == 1, static_cast<int>(I / 4 % 3), I / 2 % 2 == 1,
                                         I % 2 == 1>...};
    }
    (std::make_index_sequence<24>{});
    // Mono, mode 2, slope off and gliding gives ((3 + 2) * 2 + 0) * 2 + 1 = 21. Unpacked, 21 / 12
    // is 1, 21 / 4 % 3 is 2, 21 / 2 % 2 is 0 and 21 % 2 is 1.
    const std::size_t index =
        (((monoInput ? 1u : 0u) * 3u + static_cast<std::size_t>(mode)) * 2u + (twelveDb ? 1u : 0u)) * 2u +
        (glide ? 1u : 0u);
    (this->*blocks[index])(inputs, outputs, offset, frames, wet);
    return true;
}

// These are the six cores createVoiceManager chooses from: 1, 2 or 4 steps, each with and without
// the approximation.
template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 1, true>>;
template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 1, false>>;
template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 2, true>>;
template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 2, false>>;
template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 4, true>>;
template class ReruOtaFilter::Voice<Vuvazi::Dsp::DualSvfWithFeedback<float, 4, false>>;

// ---------------------------------------------------------------------------------------------
// Module

std::int32_t ReruOtaFilter::modeOf(float value)
{
    // Rounds to the nearest of three modes at 0, 0.5 and 1: 0.2 gives 0.9 and mode 0, 0.25 gives
    // mode 1, 0.75 gives mode 2.
    const float m = value * 2.0f + 0.5f;
    // The negated test also sends NaN to mode 0. With the upper limit below, the result is 0 to 2
    // and can index tables directly.
    if (!(m >= 0.0f)) return 0;
    return m >= 2.0f ? 2 : static_cast<std::int32_t>(m);
}

ReruOtaFilter::ReruOtaFilter(ReruInstrument* owner, const std::string& uid) : ReruFilter(owner, uid)
{
    settings = &otaSettings;
}

ReruOtaFilter::~ReruOtaFilter()
{
    // The base's destructor runs after otaSettings is gone, so the pointer to it is dropped first.
    settings = nullptr;
}

const ReruPluginInfo& ReruOtaFilter::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@OTAF");
    return info;
}

std::string ReruOtaFilter::getParameterName(std::int32_t index)
{
    static const char* const names[] = {"Cutoff", "Rez", "12dB", "Mode"};
    // The subtraction relies on the four own indices being consecutive and in the order of the
    // names.
    if (index >= cutoffParameter && index <= modeParameter) return names[index - cutoffParameter];
    return index > modeParameter ? std::string() : ReruEffect::getParameterName(index);
}

float ReruOtaFilter::getParameterDefault(std::int32_t index)
{
    switch (index)
    {
    case cutoffParameter:
    case rezParameter:
        // With the default offset, 0.5 means note 63.5 + 12 = 75.5.
        return 0.5f;
    case twelveDbParameter:
    case modeParameter:
        return 0.0f;
    default:
        return ReruEffect::getParameterDefault(index);
    }
}

std::pair<float, float> ReruOtaFilter::getParameterRange(std::int32_t index)
{
    // The cutoff range is in Hz and moves with the offset: at 12 it spans notes 12 to 139.
    if (index == cutoffParameter) return {getCutoffFrequency(0.0f), getCutoffFrequency(1.0f)};
    return {0.0f, 100.0f};
}

float ReruOtaFilter::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != cutoffParameter) return ReruFilter::normalizeParameterValue(index, value);
    // Inverts getCutoffFrequency: with offset 12, the frequency of note 75.5 gives (75.5 - 12) /
    // 127 = 0.5.
    return (FilterSupport::frequencyToNote(value) - otaSettings.cutoffOffset.load()) / 127.0f;
}

std::string ReruOtaFilter::getParameterDisplay(std::int32_t index, float value)
{
    static const char* const modes[] = {"LP", "HP", "BP"};
    switch (index)
    {
    case cutoffParameter:
        return Vuvazi::formatFrequency(getCutoffFrequency(value));
    case twelveDbParameter:
        return Vuvazi::formatOnOff(value);
    case modeParameter:
        return modes[modeOf(value)];
    default:
        if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
        // Resonance ends here, as an own parameter without a special text.
        return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
    }
}

bool ReruOtaFilter::isResponseParameter(std::int32_t index)
{
    // The four own parameters shape the curve. The shared effect parameters do not, so moving
    // dry/wet causes no recomputation.
    return index >= cutoffParameter && index <= modeParameter;
}

float ReruOtaFilter::getCutoffFrequency(float value) const
{
    // The offset is read on each call, and voices, display and curve all convert through here, so
    // they agree on the frequency.
    return FilterSupport::noteToFrequency(value * 127.0f + otaSettings.cutoffOffset.load());
}

Vuvazi::IVoiceManager* ReruOtaFilter::createVoiceManager()
{
    using Vuvazi::Dsp::DualSvfWithFeedback;
    // Both settings become template arguments, so a manager keeps its core type for life and a
    // change needs a new manager.
    const bool a = otaSettings.cutoffApproximation.load();
    // The stored number maps 0, 1, 2 to 1, 2, 4 steps. Other numbers have no core and yield a null
    // manager.
    switch (otaSettings.oversample.load())
    {
    case 0:
        if (a) return new Vuvazi::VoiceManager<Voice<DualSvfWithFeedback<float, 1, true>>>(this);
        return new Vuvazi::VoiceManager<Voice<DualSvfWithFeedback<float, 1, false>>>(this);
    case 1:
        if (a) return new Vuvazi::VoiceManager<Voice<DualSvfWithFeedback<float, 2, true>>>(this);
        return new Vuvazi::VoiceManager<Voice<DualSvfWithFeedback<float, 2, false>>>(this);
    case 2:
        if (a) return new Vuvazi::VoiceManager<Voice<DualSvfWithFeedback<float, 4, true>>>(this);
        return new Vuvazi::VoiceManager<Voice<DualSvfWithFeedback<float, 4, false>>>(this);
    default:
        return nullptr;
    }
}

// Runs one channel from a zeroed state. The core is fixed at four steps with the approximation, so
// the curve does not depend on those two settings.
template <int Mode, bool TwelveDb>
static void otaImpulse(std::vector<float>& out, const Vuvazi::Dsp::SvfCoefficients& k)
{
    using Core = Vuvazi::Dsp::DualSvfWithFeedback<float, 4, true>;
    Core::State<float> s{};
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = Core::processSample<Mode, TwelveDb>(i == 0 ? 1.0f : 0.0f, s, k.a0, k.a1, k.a2, k.k);
}

void ReruOtaFilter::computeImpulseResponse(std::vector<float>& out)
{
    const float q = getCutoffFrequency(getParameter(cutoffParameter)) * getInverseSampleRate();
    // The template arguments must match the core in otaImpulse, which uses these coefficients.
    const auto k = Vuvazi::Dsp::SvfCoefficients::compute<4, true>(q, getParameter(rezParameter));
    const float m = getParameter(modeParameter) * 2.0f + 0.5f;
    const bool twelve = getParameter(twelveDbParameter) > 0.5f;
    using Impulse = void (*)(std::vector<float>&, const Vuvazi::Dsp::SvfCoefficients&);
    static constexpr Impulse impulses[3][2] = {{&otaImpulse<0, false>, &otaImpulse<0, true>},
                                               {&otaImpulse<1, false>, &otaImpulse<1, true>},
                                               {&otaImpulse<2, false>, &otaImpulse<2, true>}};
    // Unlike modeOf, this does not clamp: values from -0.25 up to but not including 1.25 select a
    // mode, and others, NaN included, give zeros, which the curve shows as a flat -150 dB.
    if (!(m >= 0.0f && m < 3.0f))
    {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    impulses[static_cast<std::int32_t>(m)][twelve ? 1 : 0](out, k);
}
} // namespace Reru::Filter
