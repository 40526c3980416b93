#pragma once

#include "modules/effects/BandSplitEffect.h"

#include <cstdint>
#include <string>

namespace Reru
{
/** "@MSPR": encodes the stereo input into a mid and a side band, runs each through its own band
    processor and decodes them back to left and right. It has no parameters of its own, no
    settings and no solo. */
class MidSideProcessorEffect : public BandSplitEffect
{
public:
    class Voice : public BandSplitEffect::Voice
    {
    public:
        explicit Voice(Vuvazi::InternalSynth* synth) : BandSplitEffect::Voice(synth) {}

    protected:
        /** mid = (L + R) / 2 into both channels of band 1, side = (L − R) / 2 into band 2. */
        void split(const float* left, const float* right, float* const* bands, std::int32_t n) override;
        /** Decodes from the left channel of each band; the right channels are not heard. */
        void mix(const float* left, const float* right, float* const* bands, float* outLeft, float* outRight,
                 std::int32_t n, float wet) override;
    };

    MidSideProcessorEffect(ReruInstrument* owner, const std::string& uid);

    Vuvazi::IVoiceManager* createVoiceManager() override;
    const ReruPluginInfo& getPluginInfo() override;
};
} // namespace Reru
