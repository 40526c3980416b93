/*
 * Rearranges a stereo pair by one of several fixed formulas and blends the result with the input.
 * The voice keeps the mode as an integer, converted once when the parameter arrives, while the
 * blend amount is fetched at the start of each render() call. The effect class names and displays
 * the mode through the same modeOf() conversion, so the text and the sound agree.
 */
#include "modules/effects/MonoEffect.h"

#include "engine/modules/ReruVoice.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"

namespace Reru
{
namespace
{
/** out = in + (wet - in) x m for both channels, with the wet pair of the arrangement. */
template <class Wet>
void mixArrangement(const float* inL, const float* inR, float* outL, float* outR, std::int32_t frames,
                    float m, Wet wet)
{
    for (std::int32_t i = 0; i < frames; ++i)
    {
        // Copies are taken before any output is written: in place, the swap would otherwise read a
        // left sample that has already been replaced.
        const float l = inL[i];
        const float r = inR[i];
        float wl = 0.0f;
        float wr = 0.0f;
        wet(l, r, wl, wr);
        outL[i] = l + (wl - l) * m;
        outR[i] = r + (wr - r) * m;
    }
}
} // namespace

void MonoEffect::Voice::setParameter(std::int32_t index, float value)
{
    // Rounds to the nearest of seven steps: 0.5 gives 3.5, cut to mode 3. The other parameters
    // need no copy here.
    if (index == modeParameter) mode = modeOf(value);
}

bool MonoEffect::Voice::render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    const float m = storedParameter(*this, dryWetParameter);
    const float* inL = inputs[0] + offset;
    const float* inR = inputs[1] + offset;
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    switch (mode)
    {
    case 0:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float l, float, float& a, float& b) { a = b = l; });
        break;
    case 1:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float, float r, float& a, float& b) { a = b = r; });
        break;
    // Identical channels of 0.5 come out as 0.707 here but as 0.5 in mode 3, which keeps their
    // level.
    case 2:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float l, float r, float& a, float& b) { a = b = (l + r) * 0.707f; });
        break;
    case 3:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float l, float r, float& a, float& b) { a = b = (l + r) * 0.5f; });
        break;
    // Identical channels cancel to silence in both difference modes.
    case 4:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float l, float r, float& a, float& b) { a = b = (l - r) * 1.414f; });
        break;
    case 5:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float l, float r, float& a, float& b) { a = b = (l - r) * 2.0f; });
        break;
    // Partial blends leak both ways: at 0.5 each output is (l + r) / 2, the same as mode 3 fully
    // wet.
    case 6:
        mixArrangement(inL, inR, outL, outR, frames, m,
                       [](float l, float r, float& a, float& b)
                       {
                           a = r;
                           b = l;
                       });
        break;
    default:
        // Outside the table the voice writes nothing: in place the signal passes.
        break;
    }
    return true;
}

std::string MonoEffect::getParameterName(std::int32_t index)
{
    static const std::string names[] = {"Mode"};
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    // The table starts after the shared effect parameters, hence the subtraction; an index past
    // the end gets an empty name.
    return index < getNumParameters() ? names[index - numEffectParameters] : std::string();
}

float MonoEffect::getParameterDefault(std::int32_t index)
{
    if (index == modeParameter) return 0.0f;
    return ReruEffect::getParameterDefault(index);
}

std::string MonoEffect::getParameterDisplay(std::int32_t index, float value)
{
    static const std::string texts[numModes] = {"L",          "R",          "L+R (-3dB)", "L+R (-6dB)",
                                                "L-R (+3dB)", "L-R (+6dB)", "Swapped"};
    if (index != modeParameter) return ReruEffect::getParameterDisplay(index, value);
    const std::int32_t mode = modeOf(value);
    // The conversion does not limit its input, so the table is guarded here: a value of 1.2 gives
    // mode 7 and an empty text.
    return mode >= 0 && mode < numModes ? texts[mode] : std::string();
}

Vuvazi::IVoiceManager* MonoEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& MonoEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@Mono");
    return info;
}
} // namespace Reru
