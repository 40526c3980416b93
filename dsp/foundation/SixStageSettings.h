#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** The settings of a chain of six allpass stages: a gain and a delay per stage, with the numbered
    accessors the chains offer, and the rule that turns a delay in samples into a stage's delay.
    Chain is the chain class itself; its setDelay(stage, samples) takes the numbered delays. */
template <class Chain> class SixStageSettings
{
public:
    void setGain(int32_t stage, float gain) { gains[stage] = gain; }
    float getGain(int32_t stage) const { return gains[stage]; }
    int32_t getDelay(int32_t stage) const { return delays[stage]; }

    /** trunc(samples) + 1, at most lastIndex, 1 when trunc(samples) is negative. Compared in
        float first, so that any value (NaN included) gives a delay of 1 … lastIndex. */
    static int32_t stageDelay(float samples, int32_t lastIndex)
    {
        if (samples >= static_cast<float>(lastIndex)) return lastIndex;
        if (samples >= 0.0f)
        {
            const int32_t next = static_cast<int32_t>(samples) + 1;
            return next < lastIndex ? next : lastIndex;
        }
        return 1;
    }

    void setGain1(float g) { setGain(0, g); }
    void setGain2(float g) { setGain(1, g); }
    void setGain3(float g) { setGain(2, g); }
    void setGain4(float g) { setGain(3, g); }
    void setGain5(float g) { setGain(4, g); }
    void setGain6(float g) { setGain(5, g); }
    float getGain1() const { return gains[0]; }
    float getGain2() const { return gains[1]; }
    float getGain3() const { return gains[2]; }
    float getGain4() const { return gains[3]; }
    float getGain5() const { return gains[4]; }
    float getGain6() const { return gains[5]; }
    void setDelay1(float samples) { chain().setDelay(0, samples); }
    void setDelay2(float samples) { chain().setDelay(1, samples); }
    void setDelay3(float samples) { chain().setDelay(2, samples); }
    void setDelay4(float samples) { chain().setDelay(3, samples); }
    void setDelay5(float samples) { chain().setDelay(4, samples); }
    void setDelay6(float samples) { chain().setDelay(5, samples); }

protected:
    SixStageSettings() = default;

    float gains[6] = {};
    int32_t delays[6] = {1, 1, 1, 1, 1, 1};

private:
    Chain& chain() { return static_cast<Chain&>(*this); }
};
} // namespace Duzar::Ruzave
