/*
 * Turns stereo into a sum and a difference signal, has the inherited band machinery treat them as
 * two bands, and converts the results back to left and right. split() and mix() are a matched
 * pair: the row order and the scaling chosen in one are relied on by the other.
 */
#include "modules/effects/MidSideProcessorEffect.h"

#include "framework/modules/VoiceManager.h"
#include "modules/effects/NativeEffectSupport.h"

namespace Reru
{
namespace
{
constexpr BandDescription midSideBands[] = {
    {"_MID", "Mid Processor", "mid"},
    {"_SIDE", "Side Processor", "side"},
};
} // namespace

void MidSideProcessorEffect::Voice::split(const float* left, const float* right, float* const* bands,
                                          std::int32_t n)
{
    for (std::int32_t i = 0; i < n; ++i)
    {
        // Halving here lets mix() decode with a plain sum and difference: 0.8 and 0.2 give mid 0.5
        // and side 0.3, which return 0.8 and 0.2.
        const float mid = 0.5f * (left[i] + right[i]);
        const float side = 0.5f * (left[i] - right[i]);
        bands[0][i] = mid;
        bands[1][i] = mid;
        bands[2][i] = side;
        bands[3][i] = side;
    }
}

void MidSideProcessorEffect::Voice::mix(const float* left, const float* right, float* const* bands,
                                        float* outLeft, float* outRight, std::int32_t n, float wet)
{
    const float* mid = bands[0];
    const float* side = bands[2];
    for (std::int32_t i = 0; i < n; ++i)
    {
        // Both inputs are read before either output is written, so an output row may also be an
        // input row.
        const float dryLeft = left[i];
        const float dryRight = right[i];
        outLeft[i] = dryLeft + ((mid[i] + side[i]) - dryLeft) * wet;
        outRight[i] = dryRight + ((mid[i] - side[i]) - dryRight) * wet;
    }
}

MidSideProcessorEffect::MidSideProcessorEffect(ReruInstrument* owner, const std::string& uid)
    : BandSplitEffect(owner, uid, midSideBands, 2)
{
}

Vuvazi::IVoiceManager* MidSideProcessorEffect::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& MidSideProcessorEffect::getPluginInfo()
{
    static const ReruPluginInfo& info = nativeEffectTypeInfo("@MSPR");
    return info;
}
} // namespace Reru
