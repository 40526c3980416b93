/*
 * Holds samples of a stereo signal to lower its effective rate. The voice's setParameter turns
 * Amount into a factor, and render counts a phase up by one per point, taking a new held value
 * whenever the phase reaches zero. The hold works on the input itself or, with oversample set, on
 * eight interpolated points per frame, whose results three 2:1 stages bring back to one. Phase,
 * held values and filter states carry over from block to block until prepare clears them.
 */
#include "modules/effects/DecimatorEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"
#include "modules/effects/NativeEffectSupport.h"

#include <fmt/format.h>

namespace Reru
{
void DecimatorEffect::DecimatorSettings::resetToDefaults()
{
    maxDownsamplingAmount = 32.0f;
    oversample = false;
}

void DecimatorEffect::DecimatorSettings::writeToJson(picojson::value& value)
{
    // An existing object is kept, so keys other than the two written here survive.
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["maxDownsamplingAmount"] = Vuvazi::makeFiniteJsonFloat(maxDownsamplingAmount);
    object["oversample"] = picojson::value(oversample);
}

bool DecimatorEffect::DecimatorSettings::readFromJson(picojson::value& value)
{
    // Defaults come first, so that nothing of earlier settings lingers under a key the object
    // lacks.
    resetToDefaults();
    const picojson::object& object = settingsObject(value);
    // The lower bound of 1 is there for factorOf: with a smaller maximum the factor would sink
    // under 1 as Amount rises, and the phase would restart above 0.
    readNumber(object, "maxDownsamplingAmount", maxDownsamplingAmount, 1.0f, 1024.0f);
    readFlag(object, "oversample", oversample);
    return true;
}

void DecimatorEffect::Voice::setParameter(std::int32_t index, float value)
{
    // The factor is computed only here, so a changed maxDownsamplingAmount reaches a voice when
    // Amount is next set on it.
    if (index == amountParameter) factor = static_cast<DecimatorEffect*>(module)->factorOf(value);
}

void DecimatorEffect::Voice::prepare()
{
    // From 0 the first hold call brings the phase to 1, so the first point is taken whole and the
    // zeroed previous point has no weight.
    phase = 0.0f;
    held[0] = held[1] = 0.0f;
    previous[0] = previous[1] = 0.0f;
    oversampling[0] = Oversampling();
    oversampling[1] = Oversampling();
}

bool DecimatorEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    const float w = storedParameter(*this, dryWetParameter);
    const bool oversample = static_cast<DecimatorEffect*>(module)->decimatorSettings.oversample;
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    // The hold state lives in locals through the block (the outputs may alias nothing of it).
    float ph = phase;
    const float restart = 1.0f - factor;
    float h0 = held[0], h1 = held[1], p0 = previous[0], p1 = previous[1];
    // One step of the hold, with one phase for both channels so that they switch together. At a
    // factor of 2.5 the phase restarts at -1.5 and goes through -0.5 to 0.5, so every second call
    // takes the value halfway between the previous point and the new one. At a factor of 1 it
    // restarts at 0, reaches 1 at each call and takes every point as it is.
    const auto hold = [&](float left, float right)
    {
        ph += 1.0f;
        if (ph >= 0.0f)
        {
            // The weight on the new point is the phase itself, and the phase restarts at 1 - factor.
            h0 = ph * left + (1.0f - ph) * p0;
            h1 = ph * right + (1.0f - ph) * p1;
            ph = restart;
        }
        // Stored at every call, whether or not a value was taken: the next take interpolates from
        // the point directly before it.
        p0 = left;
        p1 = right;
    };
    if (!oversample)
    {
        for (std::int32_t i = 0; i < frames; ++i)
        {
            // Both inputs are read before either output is written, so a block can be processed in
            // place.
            const float l = inL[i];
            const float r = inR[i];
            hold(l, r);
            outL[i] = l + (h0 - l) * w;
            outR[i] = r + (h1 - r) * w;
        }
    }
    else
    {
        Oversampling o0 = oversampling[0];
        Oversampling o1 = oversampling[1];
        for (std::int32_t i = 0; i < frames; ++i)
        {
            const float xl = inL[i];
            const float xr = inR[i];
            // Four points between the previous input and this one, by successive midpoints.
            const float midL = (o0.previousInput + xl) * 0.5f;
            const float midR = (o1.previousInput + xr) * 0.5f;
            // For a previous input of 0 and a new one of 1 these are 0.25, 0.5, 0.75 and 1; the
            // loop below adds the midpoint before each, from 0.125 up. The hold thus counts
            // eighths of a frame: a factor of 33 spans 32 points, or four frames.
            const float pointsL[4] = {(o0.previousInput + midL) * 0.5f, midL, (midL + xl) * 0.5f, xl};
            const float pointsR[4] = {(o1.previousInput + midR) * 0.5f, midR, (midR + xr) * 0.5f, xr};
            o0.previousInput = xl;
            o1.previousInput = xr;
            float fourL[4];
            float fourR[4];
            for (int k = 0; k < 4; ++k)
            {
                const float ml = (o0.previousPoint + pointsL[k]) * 0.5f;
                const float mr = (o1.previousPoint + pointsR[k]) * 0.5f;
                o0.previousPoint = pointsL[k];
                o1.previousPoint = pointsR[k];
                hold(ml, mr);
                // The second hold call may replace h0 and h1, so the first point's result is
                // copied before it.
                const float al = h0;
                const float ar = h1;
                hold(pointsL[k], pointsR[k]);
                fourL[k] = o0.eightToFour.process(al, h0);
                fourR[k] = o1.eightToFour.process(ar, h1);
            }
            // The earlier pair goes through the 4:2 stage first.
            const float zl1 = o0.fourToTwo.process(fourL[0], fourL[1]);
            const float zl2 = o0.fourToTwo.process(fourL[2], fourL[3]);
            const float zr1 = o1.fourToTwo.process(fourR[0], fourR[1]);
            const float zr2 = o1.fourToTwo.process(fourR[2], fourR[3]);
            const float yl = o0.twoToOne.process(zl1, zl2);
            const float yr = o1.twoToOne.process(zr1, zr2);
            outL[i] = xl + (yl - xl) * w;
            outR[i] = xr + (yr - xr) * w;
        }
        oversampling[0] = o0;
        oversampling[1] = o1;
    }
    phase = ph;
    held[0] = h0;
    held[1] = h1;
    previous[0] = p0;
    previous[1] = p1;
    return true;
}

DecimatorEffect::DecimatorEffect(ReruInstrument* owner, const std::string& uid) : ReruEffect(owner, uid)
{
    settings = &decimatorSettings;
}

std::string DecimatorEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Amount", "Unused"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    // The names start at the first index after the shared parameters, and the bound keeps the
    // lookup inside the array.
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float DecimatorEffect::getParameterDefault(std::int32_t index)
{
    // An Amount of 0 gives a factor of 1, at which the hold without oversampling passes its input
    // at any Dry/Wet.
    if (index == amountParameter || index == unusedParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string DecimatorEffect::getParameterDisplay(std::int32_t index, float value)
{
    if (index == amountParameter) return fmt::format("{:2f}", factorOf(value));
    return ReruEffect::getParameterDisplay(index, value);
}

Vuvazi::IVoiceManager* DecimatorEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& DecimatorEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Decimator");
    return info;
}
} // namespace Reru
