/*
 * Runs a stereo ladder filter that blends two selectable modes, with cutoff, resonance, morph and
 * dry/wet gliding to their targets. The settings choose one of eighteen voice types when the voice
 * manager is created. Parameter changes only set targets or mark a mode change; each render then
 * picks the loop that recomputes just what is still moving, and carries the ladder state,
 * coefficients and mode mix over to the next block. Starting a voice skips the glides. The
 * displayed impulse response comes from a separate scalar ladder with its own state.
 */
#include "modules/filters/XPanderFilterEffect.h"

#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/filters/FilterSupport.h"

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
/** Silence in place of what a block wrote after a non-finite value reached the core. */
void clearNonFinite(float* samples, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i)
        if (!std::isfinite(samples[i])) samples[i] = 0.0f;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void XPanderFilterEffect::ReruXPanderFilterSettings::writeToJson(picojson::value& value)
{
    auto& object = FilterSupport::asObject(value);
    object["cutoffApproximationMode"] = picojson::value(cutoffApproximationMode.load());
    // JSON has no spelling for NaN or infinity and picojson throws on them, so every time goes
    // through the finite conversion.
    object["cutoffSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(cutoffSmoothingTimeMs.load());
    object["rezSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(rezSmoothingTimeMs.load());
    object["morphSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(morphSmoothingTimeMs.load());
    object["dryWetSmoothingTimeMs"] = Vuvazi::makeFiniteJsonFloat(dryWetSmoothingTimeMs.load());
    object["distortionModel"] = picojson::value(distortionModel.load());
    object["oversample"] = picojson::value(oversample.load());
}

bool XPanderFilterEffect::ReruXPanderFilterSettings::readFromJson(picojson::value& value)
{
    // Starting from the defaults means an absent key yields its default and not the value held
    // before. A value that is no object leaves all defaults and still counts as read.
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    bool b = false;
    float x = 0.0f;
    std::int64_t n = 0;
    // The boolean key wins when both are present: true selects mode 0, false mode 2. Only the
    // integer key is ever written back.
    if (FilterSupport::readBool(object, "cutoffApproximation", b))
        cutoffApproximationMode.store(b ? 0 : 2);
    else if (FilterSupport::readInteger(object, "cutoffApproximationMode", n))
        cutoffApproximationMode.store(n);
    // A negative time would give a retention above 1: a glide that runs away from its target.
    const auto readTime = [&](const char* key, std::atomic<float>& out)
    {
        if (FilterSupport::readFloat(object, key, x)) out.store(std::max(x, 0.0f));
    };
    readTime("cutoffSmoothingTimeMs", cutoffSmoothingTimeMs);
    readTime("rezSmoothingTimeMs", rezSmoothingTimeMs);
    readTime("morphSmoothingTimeMs", morphSmoothingTimeMs);
    readTime("dryWetSmoothingTimeMs", dryWetSmoothingTimeMs);
    if (FilterSupport::readInteger(object, "distortionModel", n)) distortionModel.store(n);
    if (FilterSupport::readInteger(object, "oversample", n)) oversample.store(n);
    // Caps the setting at the highest value createVoiceManager accepts: a stored 7 becomes 2.
    if (oversample.load() >= 2) oversample.store(2);
    return true;
}

void XPanderFilterEffect::ReruXPanderFilterSettings::resetToDefaults()
{
    // With mode 0, model 0 and oversample 1, createVoiceManager picks XPanderCore<2, 0, 0>.
    cutoffApproximationMode.store(0);
    cutoffSmoothingTimeMs.store(50.0f);
    rezSmoothingTimeMs.store(20.0f);
    morphSmoothingTimeMs.store(20.0f);
    dryWetSmoothingTimeMs.store(20.0f);
    oversample.store(1);
    distortionModel.store(0);
}

// ---------------------------------------------------------------------------------------------
// Voice

template <class Core> XPanderFilterEffect::Voice<Core>::Voice(Vuvazi::InternalSynth* synth) : Base(synth)
{
    filter.clear();
    // Needs the module that the base constructor has taken from the synth, because the glide times
    // and the sample rate come from it. The qualified call names this class's version outright, as
    // virtual dispatch cannot reach further down during construction.
    Voice::settingsChanged();
}

template <class Core> void XPanderFilterEffect::Voice<Core>::setParameter(std::int32_t index, float value)
{
    switch (index)
    {
    case dryWetParameter:
        Base::setParameter(index, value);
        break;
    case cutoffParameter:
        // The target is a fraction of the sample rate, held below 0.5, the Nyquist limit. At 44100
        // Hz the cap is 21609 Hz.
        cutoff.setTarget(std::min(0.49f, cutoffFrequency(value) * this->module->getInverseSampleRate()));
        break;
    case rezParameter:
        rez.setTarget(value);
        break;
    case modeParameter:
        // Only the table row is noted here. The mix built from both rows is refreshed in render,
        // by the morph loop if the morph is moving and otherwise by applyPendingModeChange.
        modeA = &Vuvazi::Dsp::kXPanderModes[Vuvazi::Dsp::xpanderModeRow(value)];
        modeChanged = true;
        break;
    case secondModeParameter:
        modeB = &Vuvazi::Dsp::kXPanderModes[Vuvazi::Dsp::xpanderModeRow(value)];
        modeChanged = true;
        break;
    case morphParameter:
        morph.setTarget(value);
        break;
    default:
        break;
    }
}

// Recomputes every glide coefficient from the current times and sample rate. Targets and ladder
// state stay as they are, so a sounding voice goes on with new glide speeds.
template <class Core> void XPanderFilterEffect::Voice<Core>::settingsChanged()
{
    auto* fx = static_cast<XPanderFilterEffect*>(this->module);
    const float rate = fx->getSampleRate();
    morph.setTime(fx->getMorphSmoothingTimeMs(), rate);
    cutoff.setTime(fx->getCutoffSmoothingTimeMs(), rate);
    rez.setTime(fx->getRezSmoothingTimeMs(), rate);
    // dryWet belongs to the base, so its coefficient is set directly, and before rePrepareDryWet
    // runs.
    this->dryWet.coefficient = Vuvazi::Dsp::Dezipper::coefficientFor(fx->getDryWetSmoothingTimeMs(), rate);
    this->rePrepareDryWet();
}

// Ends all glides at once, so a starting voice does not slide in from the values of its last use.
template <class Core> void XPanderFilterEffect::Voice<Core>::snapToTargets()
{
    cutoff.snap();
    rez.snap();
    morph.snap();
    // Loops that do not step the filter use the stored coefficients as they stand, so these must
    // match the snapped cutoff and resonance before the first settled block.
    filter.computeCoefficients(rez.target, cutoff.target);
    auto* fx = static_cast<XPanderFilterEffect*>(this->module);
    this->dryWet.coefficient =
        Vuvazi::Dsp::Dezipper::coefficientFor(fx->getDryWetSmoothingTimeMs(), fx->getSampleRate());
    this->rePrepareDryWet();
}

template <class Core> void XPanderFilterEffect::Voice<Core>::prepare()
{
    filter.clear();
    snapToTargets();
}

template <class Core> void XPanderFilterEffect::Voice<Core>::startWithoutParent()
{
    // The base start goes first, so that any target it changes is included in the snap.
    ReruVoice::startWithoutParent();
    snapToTargets();
    filter.clear();
}

// Rebuilds the mix once after a mode change while the morph is at rest; morph.target is then also
// its current value. Loops that step the morph skip this, since they blend both rows anew for each
// sample. They leave the flag set, so the first block with a resting morph does one more rebuild.
template <class Core> void XPanderFilterEffect::Voice<Core>::applyPendingModeChange()
{
    if (!modeChanged) return;
    morphModes(morph.target);
    modeChanged = false;
}

// The single sample loop behind all eight variants. Each flag decides at compile time whether its
// part is recomputed per sample or held for the block, so a settled voice pays for neither
// coefficients nor morphing. The caller must set a flag for each part that is moving, or its glide
// stands still.
template <class Core>
template <bool StepFilter, bool StepMorph, bool StepDryWet>
void XPanderFilterEffect::Voice<Core>::processBlock(float** inputs, float** outputs, std::int32_t index,
                                                    std::int32_t count)
{
    using V2 = VSimd<float, 2>;
    if (count <= 0) return;
    // Everything the loop reads and writes lives in locals: the output buffers cannot alias it,
    // so the compiler keeps it in registers.
    auto state = filter.state;
    auto coefficients = filter.coefficients;
    Vuvazi::Dsp::Dezipper c = cutoff, r = rez, m = morph;
    auto dw = this->dryWet;
    Mode current = mix;
    const Mode a = *modeA, b = *modeB;
    // Used only when the dry/wet amount is at rest, where target and current value agree.
    const float constantAmount = dw.target;
    const float* inLeft = inputs[0] + index;
    const float* inRight = inputs[1] + index;
    float* outLeft = outputs[0] + index;
    float* outRight = outputs[1] + index;
    for (std::int32_t i = 0; i < count; ++i)
    {
        if constexpr (StepFilter)
        {
            // This loop runs when either of the two moves, so each is tested by itself and a
            // resting one is not stepped. The coefficients depend on both and are recomputed in
            // either case.
            if (!c.settled) c.step();
            if (!r.settled) r.step();
            coefficients = Core::coefficientsFor(r.value(), c.value());
        }
        if constexpr (StepMorph)
        {
            if (!m.settled) m.step();
            // Blending from the two rows, not from the previous mix, also takes in a mode changed
            // since the last block.
            current = Vuvazi::Dsp::morphXPanderModes(a, b, m.value());
        }
        const V2 dry(inLeft[i], inRight[i]);
        const V2 wet = Core::tick(state, dry, current, coefficients);
        float amount = constantAmount;
        if constexpr (StepDryWet) amount = dw.next();
        // Linear blend: dry 1, wet 0.2 and amount 0.25 give 1 - 0.8 · 0.25 = 0.8.
        Vuvazi::Dsp::Lanes::storeLanes(dry + (wet - dry) * V2(amount), outLeft + i, outRight + i);
    }
    // The ladder state changes with every sample and is always stored. The rest goes back only if
    // it was stepped; the last coefficients and mix must be kept because settled blocks reuse them
    // without recomputing.
    filter.state = state;
    if constexpr (StepFilter)
    {
        filter.coefficients = coefficients;
        cutoff = c;
        rez = r;
    }
    if constexpr (StepMorph)
    {
        mix = current;
        morph = m;
    }
    if constexpr (StepDryWet) this->dryWet = dw;
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processFilterMorphDryWet(float** inputs, float** outputs,
                                                                std::int32_t index, std::int32_t count)
{
    processBlock<true, true, true>(inputs, outputs, index, count);
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processFilterMorph(float** inputs, float** outputs, std::int32_t index,
                                                          std::int32_t count)
{
    processBlock<true, true, false>(inputs, outputs, index, count);
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processFilterDryWet(float** inputs, float** outputs,
                                                           std::int32_t index, std::int32_t count)
{
    // The loop copies the mix once at its start and does not step the morph, so a pending mode
    // change has to be applied before it.
    applyPendingModeChange();
    processBlock<true, false, true>(inputs, outputs, index, count);
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processFilter(float** inputs, float** outputs, std::int32_t index,
                                                     std::int32_t count)
{
    applyPendingModeChange();
    processBlock<true, false, false>(inputs, outputs, index, count);
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processMorphDryWet(float** inputs, float** outputs, std::int32_t index,
                                                          std::int32_t count)
{
    processBlock<false, true, true>(inputs, outputs, index, count);
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processMorph(float** inputs, float** outputs, std::int32_t index,
                                                    std::int32_t count)
{
    processBlock<false, true, false>(inputs, outputs, index, count);
}

template <class Core>
void XPanderFilterEffect::Voice<Core>::processSettled(float** inputs, float** outputs, std::int32_t index,
                                                      std::int32_t count)
{
    // Render comes here whenever filter and morph are at rest, so the dry/wet glide is told apart
    // here. The pending mode change is left to the caller.
    if (this->dryWet.settled)
        processBlock<false, false, false>(inputs, outputs, index, count);
    else
        processBlock<false, false, true>(inputs, outputs, index, count);
}

template <class Core>
bool XPanderFilterEffect::Voice<Core>::render(float** inputs, float** outputs, std::int32_t offset,
                                              std::int32_t frames)
{
    // Taken before any processing, because a glide may settle inside the loop and its endBlock
    // must still run below.
    const bool cutoffMoving = !cutoff.settled, rezMoving = !rez.settled;
    const bool morphMoving = !morph.settled, dryWetMoving = !this->dryWet.settled;
    // Cutoff and resonance share one path, since a change of either alters the same coefficients.
    if (cutoffMoving || rezMoving)
    {
        if (morphMoving)
        {
            if (dryWetMoving)
                processFilterMorphDryWet(inputs, outputs, offset, frames);
            else
                processFilterMorph(inputs, outputs, offset, frames);
        }
        else if (dryWetMoving)
            processFilterDryWet(inputs, outputs, offset, frames);
        else
            processFilter(inputs, outputs, offset, frames);
    }
    else if (morphMoving)
    {
        if (dryWetMoving)
            processMorphDryWet(inputs, outputs, offset, frames);
        else
            processMorph(inputs, outputs, offset, frames);
    }
    else
    {
        applyPendingModeChange();
        processSettled(inputs, outputs, offset, frames);
    }
    if (dryWetMoving) this->dryWet.endBlock();
    if (morphMoving) morph.endBlock();
    if (cutoffMoving) cutoff.endBlock();
    if (rezMoving) rez.endBlock();
    // One test of the ladder state per block replaces a test per sample. After a failure the
    // ladder restarts from zero, while finite samples already written in this block are kept. With
    // no frames nothing ran, so there is nothing to test.
    if (frames > 0 && !filter.isFinite())
    {
        // A non-finite input, or a fold of model 2 driven past the numbers, would stay in the
        // ladder for ever: it and what it wrote are cleared.
        filter.clear();
        clearNonFinite(outputs[0] + offset, frames);
        clearNonFinite(outputs[1] + offset, frames);
    }
    return true;
}

// The member bodies live in this source file, so these instantiations make them available to other
// translation units: 2 oversampling factors × 3 × 3 cores. To be selectable, a core also needs its
// entry in xpanderMakers.
template class XPanderFilterEffect::Voice<XPanderCore<2, 0, 0>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 1, 0>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 2, 0>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 0, 1>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 1, 1>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 2, 1>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 0, 2>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 1, 2>>;
template class XPanderFilterEffect::Voice<XPanderCore<2, 2, 2>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 0, 0>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 1, 0>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 2, 0>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 0, 1>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 1, 1>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 2, 1>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 0, 2>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 1, 2>>;
template class XPanderFilterEffect::Voice<XPanderCore<4, 2, 2>>;

// ---------------------------------------------------------------------------------------------
// Module

const char* XPanderFilterEffect::modeName(float value)
{
    // The order must follow the rows of kXPanderModes, since xpanderModeRow indexes both; the row
    // has to lie in 0 to 11.
    static const char* const names[12] = {"LP1", "LP2", "LP3", "LP4", "BP2",   "BP4",
                                          "HP1", "HP2", "HP3", "HP4", "Notch", "Phaser"};
    return names[Vuvazi::Dsp::xpanderModeRow(value)];
}

float XPanderFilterEffect::cutoffFrequency(float value)
{
    // The control is linear in notes, not in Hz: 0.5 is note 67. The factor 134 must match the
    // divisor in normalizeParameterValue, or typed frequencies land on the wrong value.
    return std::min(FilterSupport::noteToFrequency(value * 134.0f), maxCutoffHz);
}

XPanderFilterEffect::XPanderFilterEffect(ReruInstrument* owner, const std::string& uid)
    : ReruFilter(owner, uid)
{
    // The base reaches the settings through this pointer, which refers to a member of this object
    // and owns nothing.
    settings = &xpanderSettings;
}

XPanderFilterEffect::~XPanderFilterEffect()
{
    // xpanderSettings is destroyed before the base destructor runs, so the pointer is cleared to
    // keep the base from following it.
    settings = nullptr;
}

const ReruPluginInfo& XPanderFilterEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = FilterSupport::typeInfo("@XPANDF");
    return info;
}

std::string XPanderFilterEffect::getParameterName(std::int32_t index)
{
    if (index == cutoffParameter) return "Cutoff";
    if (index == rezParameter) return "Rez";
    if (index == modeParameter) return "Mode";
    return index > modeParameter ? std::string() : ReruEffect::getParameterName(index);
}

float XPanderFilterEffect::getParameterDefault(std::int32_t index)
{
    if (index == cutoffParameter || index == rezParameter) return 0.5f;
    if (index > rezParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::pair<float, float> XPanderFilterEffect::getParameterRange(std::int32_t index)
{
    // The range is in the units a user types: Hz for the cutoff, percent for the others.
    if (index == cutoffParameter) return {FilterSupport::noteToFrequency(0.0f), maxCutoffHz};
    return {0.0f, 100.0f};
}

float XPanderFilterEffect::normalizeParameterValue(std::int32_t index, float value)
{
    if (index != cutoffParameter) return ReruFilter::normalizeParameterValue(index, value);
    // Inverse of cutoffFrequency: the frequency of note 67 gives 0.5. Capping first makes every
    // entry above maxCutoffHz give the same value as the limit itself.
    return FilterSupport::frequencyToNote(std::min(value, maxCutoffHz)) / 134.0f;
}

std::string XPanderFilterEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDisplay(index, value);
    if (index == cutoffParameter) return Vuvazi::formatFrequency(cutoffFrequency(value));
    if (index == modeParameter || index == secondModeParameter) return modeName(value);
    return Vuvazi::InternalPlugin::getParameterDisplay(index, value);
}

bool XPanderFilterEffect::isResponseParameter(std::int32_t index)
{
    // A range test, so it relies on cutoff having the lowest and morph the highest index of the
    // filter's own parameters.
    return index >= cutoffParameter && index <= morphParameter;
}

namespace
{
// Gives each voice type a plain function of the same signature, so that the table below can turn
// runtime settings into template arguments.
template <int N, int A, int B> Vuvazi::IVoiceManager* makeXPanderVoices(XPanderFilterEffect* module)
{
    return new Vuvazi::VoiceManager<XPanderFilterEffect::Voice<XPanderCore<N, A, B>>>(module);
}

using VoicesMaker = Vuvazi::IVoiceManager* (*)(XPanderFilterEffect*);

// The first index is the cutoff approximation and the second the distortion model, in the order of
// the core's template arguments.
template <int N>
constexpr VoicesMaker xpanderMakers[3][3] = {
    {&makeXPanderVoices<N, 0, 0>, &makeXPanderVoices<N, 0, 1>, &makeXPanderVoices<N, 0, 2>},
    {&makeXPanderVoices<N, 1, 0>, &makeXPanderVoices<N, 1, 1>, &makeXPanderVoices<N, 1, 2>},
    {&makeXPanderVoices<N, 2, 0>, &makeXPanderVoices<N, 2, 1>, &makeXPanderVoices<N, 2, 2>},
};
} // namespace

Vuvazi::IVoiceManager* XPanderFilterEffect::createVoiceManager()
{
    const std::int64_t oversample = xpanderSettings.oversample.load();
    // Any other oversample value gives a null manager, which the caller has to expect.
    if (oversample < 0 || oversample > 2) return nullptr;
    const std::int32_t mode = getCutoffApproximationMode();
    const std::int64_t model = xpanderSettings.distortionModel.load();
    // Every value but 0 and 1 counts as 2, negative ones included, so both indices stay inside the
    // 3 × 3 table.
    const int a = mode == 0 ? 0 : (mode == 1 ? 1 : 2);
    const int b = model == 0 ? 0 : (model == 1 ? 1 : 2);
    // Oversample 0 and 1 both select the cores with N = 2; only 2 selects those with N = 4.
    return oversample == 2 ? xpanderMakers<4>[a][b](this) : xpanderMakers<2>[a][b](this);
}

void XPanderFilterEffect::computeImpulseResponse(std::vector<float>& out)
{
    using Ladder = Vuvazi::Dsp::XPanderFilter<2, 2, 0, float>;
    // Capped below 0.5, where the tangent taken below has its pole. Glides are ignored: the
    // response shows the parameters as set, not where a voice currently is.
    const float nu =
        std::min(0.499f, cutoffFrequency(getParameter(cutoffParameter)) * getInverseSampleRate());
    // Resonance 0 to 1 maps to a gain of 1 to 5.1; 0.5 gives 3.05.
    const float k = getParameter(rezParameter) * 4.1f + 1.0f;
    const float t = std::tan(nu * 3.14159274f);
    // At a quarter of the sample rate t is 1 and the stage gain t / (t + 1) is 0.5; it stays below
    // 1 for any t.
    const auto c = Ladder::coefficientsForGain(k, t / (t + 1.0f));
    const Ladder::LaneCoefficients<float> lanes(c);
    const auto& rows = Vuvazi::Dsp::kXPanderModes;
    const auto mix = Vuvazi::Dsp::morphXPanderModes(
        rows[Vuvazi::Dsp::xpanderModeRow(getParameter(modeParameter))],
        rows[Vuvazi::Dsp::xpanderModeRow(getParameter(secondModeParameter))], getParameter(morphParameter));
    float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f;
    // The 1.5 here and the 0.6666667 on the output cancel for a linear signal path, so they only
    // set the level inside the ladder. With k = 3.05 and a mix gain of 1 the impulse is 6.075.
    const float impulse = (k + 1.0f) * 1.5f * mix.gain;
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        const float xs = n == 0 ? impulse : 0.0f;
        out[n] = Ladder::ladderStep<float>(xs, s1, s2, s3, s4, mix, lanes) * 0.6666667f;
    }
}
} // namespace Reru
