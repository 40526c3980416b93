/*
 * Filters stereo audio through a chain of second-order sections, one for each band, and supplies
 * their combined response for display. Normalised parameters become frequency, gain and Q through
 * a band's BandRange, which also converts typed values back. A parameter change marks its band in
 * the voice; the next render() collects the marks, sets glide targets and redesigns the sections
 * step by step. A voice sizes its container from the settings' band count once, at construction,
 * so a changed count needs new voices. The response provider reads the same parameters and ranges
 * into separate sections.
 */
#include "modules/effects/MultiBandsEqEffect.h"

#include "content/JsonMembers.h"
#include "engine/modules/ReruVoice.h"
#include "framework/modules/ValueFormatters.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/BiquadVisualizerSampleProvider.h"
#include "modules/effects/NativeEffectSupport.h"

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
using DisplayEQ = Vuvazi::Dsp::MultibandEQ<double, double>;

/** Values of a within the range of its two ends, whichever is larger. */
float within(float x, float end1, float end2)
{
    const float low = std::min(end1, end2);
    const float high = std::max(end1, end2);
    // Written as a negation so that NaN, which fails every comparison, lands on the low end
    // instead of passing through.
    if (!(x >= low)) return low;
    return x > high ? high : x;
}

/** Frequency, gain and Q of a band into a section, and its design. */
template <class Section>
void designSection(Section& section, std::int32_t type, float frequency, float gain, float q,
                   float moduleRate, bool fast)
{
    using Real = typename Section::Real;
    // Negative and NaN frequencies become 0, and the top stays just under half the sample rate:
    // 22005.9 Hz at 44100 Hz. The limit is applied for the module's rate and for the section's, so
    // the lower rate decides.
    const auto held = [](float f, float rate) { return !(f >= 0.0f) ? 0.0f : std::min(f, 0.499f * rate); };
    frequency = held(frequency, moduleRate);
    frequency = held(frequency, static_cast<float>(section.sampleRate));
    section.type = type;
    section.frequency = Real(frequency);
    section.gainDb = Real(gain);
    section.q = Real(q);
    if (fast)
        section.computeCoefficientsFast();
    else
        section.computeCoefficients();
}

/** The module's response: a container of its own, brought in step with the module's values and
    settings before each recompute. */
class ResponseProvider : public BiquadVisualizerSampleProvider<DisplayEQ, double>
{
public:
    // The base is given a null container because the bands member is built only after the base
    // class; the body then points container at it.
    ResponseProvider(MultiBandsEqEffect* module, int points)
        : BiquadVisualizerSampleProvider(nullptr, points), module(module),
          bands(std::make_unique<DisplayEQ>(static_cast<std::int32_t>(module->eqSettings.numBands)))
    {
        accurate = module->eqSettings.accuracy == 0;
        container = bands.get();
    }

    void reload() override
    {
        const auto count = static_cast<std::int32_t>(module->eqSettings.numBands);
        // A different count replaces the whole object, and container must follow at once because
        // the one it pointed to has been destroyed.
        if (count != bands->getNumBands())
        {
            bands = std::make_unique<DisplayEQ>(count);
            container = bands.get();
        }
        for (std::int32_t b = 0; b < count; ++b)
        {
            const bool on = module->getParameter(
                                MultiBandsEqEffect::parameterOf(b, MultiBandsEqEffect::enabledField)) > 0.5f;
            bands->setEnabled(b, on);
            // A band that is off is not designed; its section keeps its old values until a reload
            // finds it on again.
            if (!on) continue;
            const auto& range = module->rangeOf(b);
            const auto value = [&](std::int32_t field)
            { return module->getParameter(MultiBandsEqEffect::parameterOf(b, field)); };
            auto& section = bands->band(b);
            // Values come straight from the module, so the curve shows the new settings while a
            // voice may still be gliding towards them. Passing the section's own rate as the
            // module rate makes both frequency limits equal.
            designSection(section, MultiBandsEqEffect::typeOf(value(MultiBandsEqEffect::typeField)),
                          range.frequencyOf(value(MultiBandsEqEffect::frequencyField)),
                          range.gainOf(value(MultiBandsEqEffect::gainField)),
                          range.qOf(value(MultiBandsEqEffect::qField)),
                          static_cast<float>(section.sampleRate), module->eqSettings.accuracy != 0);
        }
        // Comes last, so that the base works from sections that are already up to date.
        BiquadVisualizerSampleProvider::reload();
    }

private:
    MultiBandsEqEffect* module;
    std::unique_ptr<DisplayEQ> bands;
};
} // namespace

void MultiBandsEqEffect::BandRange::deriveCurve()
{
    // The order matters, since a is worked out from b. With the default points -48, 0 and 12, b =
    // 0 + 144 - 12 = 132 and a = 12 - 132 + 48 = -72; the value 0.5 then gives -18 + 66 - 48 = 0
    // dB.
    b = 4.0f * centerGain - 3.0f * minGain - maxGain;
    a = maxGain - b - minGain;
    c = minGain;
}

float MultiBandsEqEffect::BandRange::frequencyOf(float v) const
{
    // Equal steps of v multiply the frequency by equal ratios: between 25 and 12000 Hz, 0.5 gives
    // 25 x sqrt(480), about 548 Hz.
    return minFreq * std::pow(maxFreq / minFreq, v);
}

std::pair<float, float> MultiBandsEqEffect::BandRange::gainRange() const
{
    const float g0 = c;
    const float g1 = a + b + c;
    float low = std::min(g0, g1);
    float high = std::max(g0, g1);
    // The parabola can turn inside 0..1 and pass its end points, so the turning point is checked
    // too. With the defaults it lies at 132 / 144 = 0.917 and reaches 12.5 dB, above the 12 dB of
    // maxGain. A straight line has no turning point; 0.5 merely avoids dividing by zero.
    const float t = a == 0.0f ? 0.5f : -b / (2.0f * a);
    if (t > 0.0f && t < 1.0f)
    {
        low = std::min(low, gainOf(t));
        high = std::max(high, gainOf(t));
    }
    return {low, high};
}

float MultiBandsEqEffect::BandRange::normalizedFrequency(float hz) const
{
    const float span = std::log(maxFreq / minFreq);
    // Ends that are equal, or not both positive, leave no logarithmic axis to place a value on.
    if (!std::isfinite(span) || span == 0.0f) return 0.0f;
    // The frequency is held to the range before the logarithm, so a typed 0 or NaN gives an end of
    // the axis and not an infinite result.
    return std::log(within(hz, minFreq, maxFreq) / minFreq) / span;
}

float MultiBandsEqEffect::BandRange::normalizedGain(float decibels) const
{
    const auto [low, high] = gainRange();
    const float x = within(decibels, low, high);
    const float k = c - x;
    // With a at 0 the curve is a line and the quadratic formula would divide by zero. Points -12,
    // 0 and 12 give b = 24, so 6 dB is 18 / 24 = 0.75. A flat line has no unique answer and yields
    // 0.
    if (a == 0.0f) return b == 0.0f ? 0.0f : (x - c) / b;
    // Within the range the curve reaches x; a discriminant below 0 is rounding at the vertex.
    const float d = std::max(b * b - 4.0f * a * k, 0.0f);
    // Of the two roots this is the one where the curve rises. With the defaults, 0 dB gives d =
    // 17424 - 13824 = 3600 and (60 - 132) / -144 = 0.5; 12 dB gives 0.833, although 1.0 plays the
    // same gain.
    return (std::sqrt(d) - b) / (2.0f * a);
}

float MultiBandsEqEffect::BandRange::normalizedQ(float value) const
{
    if (maxQ == minQ) return 0.0f;
    const float t = std::max((within(value, minQ, maxQ) - minQ) / (maxQ - minQ), 0.0f);
    // Two square roots undo the fourth power in qOf(): with the default range a Q of 0.71875 gives
    // t = 0.0625, then 0.25, then 0.5.
    return std::sqrt(std::sqrt(t));
}

void MultiBandsEqEffect::MultiBandsEqSettings::writeToJson(picojson::value& value)
{
    // Anything but an object is replaced by an empty one; an existing object keeps the members not
    // written here.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["numBands"] = picojson::value(numBands);
    // Stores one field of all bands as an array in band order, the layout readFromJson() takes
    // back by index. The curve coefficients are not stored, because reading derives them again.
    const auto column = [this, &object](const char* key, float BandRange::*field)
    {
        picojson::array values;
        for (const BandRange& band : bands)
            values.push_back(Vuvazi::makeFiniteJsonFloat(band.*field));
        object[key] = picojson::value(std::move(values));
    };
    column("minFreq", &BandRange::minFreq);
    column("maxFreq", &BandRange::maxFreq);
    column("minQ", &BandRange::minQ);
    column("maxQ", &BandRange::maxQ);
    column("minGain", &BandRange::minGain);
    column("centerGain", &BandRange::centerGain);
    column("maxGain", &BandRange::maxGain);
    object["accuracy"] = picojson::value(accuracy);
    object["vectorProcessing"] = picojson::value(vectorProcessing);
    object["monoInput"] = picojson::value(monoInput);
}

bool MultiBandsEqEffect::MultiBandsEqSettings::readFromJson(picojson::value& value)
{
    const picojson::object& object = settingsObject(value);
    numBands = 5;
    const auto count = object.find("numBands");
    if (count != object.end() && count->second.is<double>())
    {
        // A count beyond the bands the module has, or below one, would size the band list
        // without bound or leave nothing to run.
        const double n = count->second.is<std::int64_t>()
                             ? static_cast<double>(count->second.get<std::int64_t>())
                             : count->second.get<double>();
        // The limits are applied before the cast: 40 becomes 13, 0 becomes 1, and 2.7 is cut to 2.
        numBands = static_cast<std::int64_t>(std::clamp(n, 1.0, static_cast<double>(maxBands)));
    }
    // Bands that survive the resize keep their present ranges, so a member absent from the JSON
    // leaves them as they were; added bands start from the BandRange initialisers.
    bands.resize(static_cast<std::size_t>(numBands));
    accuracy = 0;
    vectorProcessing = false;
    monoInput = false;

    // A value beyond a float keeps the band's default. Gains are held to a span far past any use:
    // the gain curve and the sections' design overflow to infinity (and play NaN) beyond it.
    constexpr double anyFloat = 3.0e38;
    constexpr double anyGain = 240.0;
    const auto column = [this, &value](const char* key, float BandRange::*field, double limit)
    {
        const auto held = [limit](double x, float& into)
        {
            // The test comes before the clamp, so a gain of 300 is held to 240 while 1e39 changes
            // nothing.
            if (std::fabs(x) <= anyFloat) into = static_cast<float>(std::clamp(x, -limit, limit));
        };
        // A single number applies to all bands. An array is matched by position: extra entries are
        // ignored, and missing or non-numeric ones leave their band alone.
        if (jsonMemberIsNumber(value, key))
        {
            const double x = value.get(key).get<double>();
            for (BandRange& band : bands)
                held(x, band.*field);
        }
        else if (jsonMemberIsArray(value, key))
        {
            const picojson::array& values = value.get(key).get<picojson::array>();
            for (std::size_t i = 0; i < values.size() && i < bands.size(); ++i)
                if (values[i].is<double>()) held(values[i].get<double>(), bands[i].*field);
        }
    };
    column("minFreq", &BandRange::minFreq, anyFloat);
    column("maxFreq", &BandRange::maxFreq, anyFloat);
    column("minQ", &BandRange::minQ, anyFloat);
    column("maxQ", &BandRange::maxQ, anyFloat);
    column("minGain", &BandRange::minGain, anyGain);
    column("maxGain", &BandRange::maxGain, anyGain);
    // Needs minGain and maxGain to be read already. The midpoint makes the gain curve a straight
    // line: -48 and 12 give -18, hence b = 60 and a = 0.
    if (object.find("centerGain") == object.end())
    {
        for (BandRange& band : bands)
            band.centerGain = (band.minGain + band.maxGain) * 0.5f;
    }
    else
    {
        column("centerGain", &BandRange::centerGain, anyGain);
    }
    const auto accuracyMember = object.find("accuracy");
    if (accuracyMember != object.end() && accuracyMember->second.is<std::int64_t>())
        accuracy = accuracyMember->second.get<std::int64_t>();
    readFlag(object, "monoInput", monoInput);
    readFlag(object, "vectorProcessing", vectorProcessing);
    // Runs once all three gain points are final; any later change to them needs another call, or
    // gainOf() would go on using the old curve.
    for (BandRange& band : bands)
        band.deriveCurve();
    return true;
}

void MultiBandsEqEffect::MultiBandsEqSettings::resetToDefaults()
{
    // The band count itself is kept, and the list is sized to match it, which indexing by band
    // relies on.
    bands.resize(static_cast<std::size_t>(numBands));
    accuracy = 0;
    vectorProcessing = false;
    monoInput = false;
}

template <bool Vector, class EQ>
MultiBandsEqEffect::Voice<Vector, EQ>::Voice(Vuvazi::InternalSynth* synth)
    : ReruVoice(synth),
      eq(static_cast<std::int32_t>(static_cast<MultiBandsEqEffect*>(module)->eqSettings.numBands))
{
}

template <bool Vector, class EQ>
void MultiBandsEqEffect::Voice<Vector, EQ>::setParameter(std::int32_t index, float value)
{
    // Shared parameters need no action here; render() reads the dry/wet amount itself.
    if (index < firstBandParameter) return;
    const std::int32_t band = bandOf(index);
    // The module has parameters for more bands than the container may hold: with five bands, index
    // 30 belongs to band 5, counted from 0, and is dropped.
    if (band >= eq.getNumBands()) return;
    const std::uint32_t bit = 1u << band;
    if (fieldOf(index) == enabledField)
    {
        const bool on = value > 0.5f;
        eq.setEnabled(band, on);
        // Changes to a band that is off are not marked below, so switching it on marks it for a
        // design that picks up all its current values.
        if (on)
        {
            enabledMask |= bit;
            changedMask.fetch_or(bit);
        }
        else
        {
            enabledMask &= ~bit;
        }
        return;
    }
    if ((enabledMask & bit) != 0) changedMask.fetch_or(bit);
}

template <bool Vector, class EQ> void MultiBandsEqEffect::Voice<Vector, EQ>::prepare()
{
    eq.setSampleRate(module->getSampleRate());
    const std::uint32_t count = static_cast<std::uint32_t>(eq.getNumBands());
    // Cleared sections take their next design at once.
    for (auto& band : glides)
        for (CoefficientGlide& glide : band)
            glide.forget();
    glidingMask = 0;
    // Sets one bit for each band, on or off: five bands give binary 11111. The next render() then
    // designs them all at the rate set above.
    changedMask.store((1u << (count % 32u)) - 1u);
}

// Designs one section from the present glide positions. The glides hold normalised values, so
// frequency moves evenly along its logarithmic scale; the type cannot be interpolated and switches
// at once. Callers must keep b within the settings' band list, which is indexed unchecked.
template <bool Vector, class EQ> void MultiBandsEqEffect::Voice<Vector, EQ>::designBand(std::int32_t b)
{
    const auto& settings = static_cast<MultiBandsEqEffect*>(module)->eqSettings;
    const BandRange& range = settings.bands[static_cast<std::size_t>(b)];
    const CoefficientGlide* glide = glides[b];
    designSection(eq.band(b), typeOf(module->getParameter(parameterOf(b, typeField))),
                  range.frequencyOf(glide[frequencyField].value()), range.gainOf(glide[gainField].value()),
                  range.qOf(glide[qField].value()), module->getSampleRate(), settings.accuracy != 0);
}

template <bool Vector, class EQ> void MultiBandsEqEffect::Voice<Vector, EQ>::stepGlides()
{
    const auto& settings = static_cast<MultiBandsEqEffect*>(module)->eqSettings;
    const std::int32_t count = std::min(
        eq.getNumBands(), static_cast<std::int32_t>(std::min<std::size_t>(settings.bands.size(), maxBands)));
    for (std::int32_t b = 0; b < count; ++b)
    {
        const std::uint32_t bit = 1u << b;
        if ((glidingMask & bit) == 0) continue;
        bool moving = false;
        for (CoefficientGlide& glide : glides[b])
        {
            glide.advance();
            moving = moving || glide.gliding();
        }
        // The design follows the advance, and the gliding bit is cleared only after it, so the
        // last step still brings the section to its final values.
        designBand(b);
        if (!moving) glidingMask &= ~bit;
    }
    // A band list shortened by a state never glides beyond its end.
    glidingMask &= count >= 32 ? ~0u : (1u << count) - 1u;
}

template <bool Vector, class EQ> void MultiBandsEqEffect::Voice<Vector, EQ>::designChangedBands()
{
    // Takes and clears the marks in a single atomic step. A change arriving afterwards sets its
    // bit again and is handled by the next render(), not lost.
    const std::uint64_t changed = changedMask.exchange(0);
    if (changed == 0) return;
    auto* effect = static_cast<MultiBandsEqEffect*>(module);
    const auto& settings = effect->eqSettings;
    // A state applied while the voice runs may have shortened the band list: never beyond it.
    const std::int32_t count = std::min(
        eq.getNumBands(), static_cast<std::int32_t>(std::min<std::size_t>(settings.bands.size(), 64)));
    const std::int32_t steps = CoefficientGlide::stepsAt(module->getSampleRate());
    // The maxBands limit keeps b inside the glides array and the shifts below within 32 bits.
    for (std::int32_t b = 0; b < std::min(count, maxBands); ++b)
    {
        if (((changed >> b) & 1u) == 0) continue;
        bool moving = false;
        for (std::int32_t field : {frequencyField, gainField, qField})
        {
            CoefficientGlide& glide = glides[b][field];
            // All three glides get a target even if one parameter changed; the band counts as
            // moving if at least one of them is still under way.
            glide.setTarget(storedParameter(*this, parameterOf(b, field)), 0.0f, steps, false);
            moving = moving || glide.gliding();
        }
        // Needed for glides that end at once, which stepGlides() will not visit, and for a new
        // type, which should not wait for the next step.
        designBand(b);
        if (moving)
            glidingMask |= 1u << b;
        else
            glidingMask &= ~(1u << b);
    }
}

template <bool Vector, class EQ>
bool MultiBandsEqEffect::Voice<Vector, EQ>::render(float** inputs, float** outputs, std::int32_t offset,
                                                   std::int32_t frames)
{
    // Comes before the bypass below, so pending marks are used up even while all bands are off.
    designChangedBands();
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // With all bands off the input is passed on unfiltered, and copying is skipped when it is
    // already in the output buffer. Glides do not advance in this branch.
    if (enabledMask == 0)
    {
        if (inL != outL) std::copy(inL, inL + frames, outL);
        if (inR != outR) std::copy(inR, inR + frames, outR);
        return true;
    }
    const float m = storedParameter(*this, dryWetParameter);
    // The left-only switch has an effect only in the scalar voice; the vector voice filters both
    // channels regardless.
    const bool mono = !Vector && static_cast<MultiBandsEqEffect*>(module)->eqSettings.monoInput;
    float* wetL = work[0];
    float* wetR = work[1];
    // Works in pieces that fit the work rows: without a glide, 600 frames run as 256, 256 and 88.
    // The glide piece must not exceed workFrames either, or the copies would overrun the rows.
    for (std::int32_t start = 0, n = 0; start < frames; start += n)
    {
        // While a band glides the voice runs a glide step at a time, redesigning before each.
        n = std::min(glidingMask != 0 ? CoefficientGlide::subBlock : workFrames, frames - start);
        if (glidingMask != 0) stepGlides();
        // Filtering happens in a copy because the mix still needs the dry samples, and the input
        // may share its memory with the output.
        std::copy(inL + start, inL + start + n, wetL);
        if constexpr (!Vector)
        {
            if (mono)
            {
                // One filter pass serves both outputs. The dry part is the left input as well, so
                // the right input is unheard even with the mix fully dry.
                eq.processLeft(wetL, n);
                for (std::int32_t i = 0; i < n; ++i)
                {
                    const float dry = inL[start + i];
                    const float out = dry + (wetL[i] - dry) * m;
                    outL[start + i] = out;
                    outR[start + i] = out;
                }
                continue;
            }
        }
        std::copy(inR + start, inR + start + n, wetR);
        eq.process(wetL, wetR, n);
        for (std::int32_t i = 0; i < n; ++i)
        {
            const float dryL = inL[start + i];
            const float dryR = inR[start + i];
            outL[start + i] = dryL + (wetL[i] - dryL) * m;
            outR[start + i] = dryR + (wetR[i] - dryR) * m;
        }
    }
    return true;
}

// The voice templates are defined in this source file, so both kinds are instantiated here; their
// arguments must match the VectorVoice and ChannelVoice aliases.
template class MultiBandsEqEffect::Voice<true, Vuvazi::Dsp::MultibandEQ<float, Vuvazi::VSimd<float, 2>>>;
template class MultiBandsEqEffect::Voice<false, Vuvazi::Dsp::MultibandEQ<float, float>>;

MultiBandsEqEffect::MultiBandsEqEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    for (BandRange& band : eqSettings.bands)
        band.deriveCurve();
    // The inherited pointer refers to a member, so the settings live exactly as long as the
    // effect.
    settings = &eqSettings;
}

// Also serves bands past the current count. The result may refer into the settings' vector, so it
// must not be kept across a state load that resizes it. The default record's curve comes from its
// initialisers, which therefore have to agree with deriveCurve().
const MultiBandsEqEffect::BandRange& MultiBandsEqEffect::rangeOf(std::int32_t band) const
{
    static const BandRange defaults{};
    return band >= 0 && static_cast<std::size_t>(band) < eqSettings.bands.size()
               ? eqSettings.bands[static_cast<std::size_t>(band)]
               : defaults;
}

std::string MultiBandsEqEffect::getParameterName(std::int32_t index)
{
    static const std::string suffixes[] = {" Freq", " Gain", " Q", " Type", " Enabled"};
    if (index < firstBandParameter) return ReruEffect::getParameterName(index);
    if (index >= getNumParameters()) return {};
    // Index 11 is band 1, field 1, counted from 0, and reads "Band2 Gain".
    return "Band" + std::to_string(bandOf(index) + 1) + suffixes[fieldOf(index)];
}

float MultiBandsEqEffect::getParameterDefault(std::int32_t index)
{
    // Rows are bands and columns follow BandField. Type 0.84 gives 5.54, cut to 5, a peak; 0 and 1
    // give the low and high shelf. Gain 0.5 is the centre gain, 0 dB by default.
    static const float firstFive[5][5] = {{0.0f, 0.5f, 0.3f, 0.0f, 1.0f},
                                          {0.2f, 0.5f, 0.3f, 0.84f, 1.0f},
                                          {0.4f, 0.5f, 0.3f, 0.84f, 1.0f},
                                          {0.6f, 0.5f, 0.3f, 0.84f, 1.0f},
                                          {0.8f, 0.5f, 0.3f, 1.0f, 1.0f}};
    if (index < firstBandParameter) return ReruEffect::getParameterDefault(index);
    const std::int32_t band = bandOf(index);
    // From the sixth band on all defaults are 0, which leaves those bands off.
    return band < 5 && index < getNumParameters() ? firstFive[band][fieldOf(index)] : 0.0f;
}

std::string MultiBandsEqEffect::getParameterDisplay(std::int32_t index, float value)
{
    static const std::string typeNames[] = {"LowShelf", "LowPass", "HighPass", "BandPass",
                                            "Notch",    "Peak",    "HighShelf"};
    if (index < firstBandParameter || index >= getNumParameters())
        return ReruEffect::getParameterDisplay(index, value);
    const BandRange& range = rangeOf(bandOf(index));
    switch (fieldOf(index))
    {
    case frequencyField:
        return Vuvazi::formatFrequency(range.frequencyOf(value));
    case gainField:
        return Vuvazi::formatDecibels(range.gainOf(value));
    case qField:
        return Vuvazi::formatTwoDecimals(range.qOf(value));
    case typeField:
        // A value beyond 0..1 names the nearest type rather than reading past the table.
        return typeNames[std::clamp(typeOf(value), 0, 6)];
    default:
        return Vuvazi::formatOnOff(value);
    }
}

std::pair<float, float> MultiBandsEqEffect::getParameterRange(std::int32_t index)
{
    if (index < firstBandParameter || index >= getNumParameters())
        return ReruEffect::getParameterRange(index);
    const BandRange& range = rangeOf(bandOf(index));
    switch (fieldOf(index))
    {
    case frequencyField:
        return {range.minFreq, range.maxFreq};
    case gainField:
        // Uses the extremes of the curve, not minGain and maxGain, since the curve can pass both.
        return range.gainRange();
    case qField:
        return {range.minQ, range.maxQ};
    case typeField:
        return {0.0f, 100.0f};
    default:
        return {0.0f, 1.0f};
    }
}

float MultiBandsEqEffect::normalizeParameterValue(std::int32_t index, float value)
{
    if (index < firstBandParameter || index >= getNumParameters())
        return ReruEffect::normalizeParameterValue(index, value);
    const BandRange& range = rangeOf(bandOf(index));
    // Frequency, gain and Q use the inverses of the curves that the display text and the voice
    // apply, so a typed value returns as the same setting; type and on/off are left to the base
    // class.
    switch (fieldOf(index))
    {
    case frequencyField:
        return range.normalizedFrequency(value);
    case gainField:
        return range.normalizedGain(value);
    case qField:
        return range.normalizedQ(value);
    default:
        return ReruEffect::normalizeParameterValue(index, value);
    }
}

void MultiBandsEqEffect::setParameter(std::int32_t index, float value)
{
    // The value is stored before the version rises, so a display that reacts to the new version
    // reads the new value.
    ReruEffect::setParameter(index, value);
    if (index >= firstBandParameter) dataChanged();
}

bool MultiBandsEqEffect::setProgramState(picojson::value& program, bool asState)
{
    // Has to be noted before the base call, which may load settings with another count.
    const std::int64_t before = eqSettings.numBands;
    const bool result = ReruEffect::setProgramState(program, asState);
    // Containers are built for one band count: a new count needs new voices, whatever the flag.
    if (eqSettings.numBands != before) rebuildVoices(true, true);
    return result;
}

Vuvazi::IVoiceManager* MultiBandsEqEffect::createVoiceManager()
{
    // The kind of voice is settled here for the manager's whole life; switching vectorProcessing
    // takes effect only with a newly created manager.
    if (eqSettings.vectorProcessing) return new Vuvazi::VoiceManager<VectorVoice>(this);
    return new Vuvazi::VoiceManager<ChannelVoice>(this);
}

const ReruPluginInfo& MultiBandsEqEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@MBEQ");
    return info;
}

std::unique_ptr<Vuvazi::SampleProvider> MultiBandsEqEffect::getWaveformProvider(int index, int numPoints,
                                                                                int numPeriods)
{
    // The index and the period count play no part, as there is a single curve that is not
    // periodic.
    auto provider = std::make_unique<ResponseProvider>(this, numPoints);
    provider->setVersion(getDataVersion());
    return provider;
}
} // namespace Reru
