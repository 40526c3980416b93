#pragma once

namespace Duzar::Ruzave
{
/** A one-pole low- or high-pass that an effect embeds by value, with the same gliding rule as
    SmoothedBiquad: the plain paths use the designed coefficient at once, the smoothed paths glide
    toward it. All zero until the owner designs it with immediate set. */
class SmoothedOnePole
{
public:
    void setLowPass(bool immediate, float frequency, float sampleRate)
    {
        design(immediate, frequency, sampleRate, false);
    }
    void setHighPass(bool immediate, float frequency, float sampleRate)
    {
        design(immediate, frequency, sampleRate, true);
    }

    float processSample(float x) { return filter(targetCoefficient, leftState, x); }
    void processStereo(float l, float r, float* outL, float* outR)
    {
        *outL = filter(targetCoefficient, leftState, l);
        *outR = filter(targetCoefficient, rightState, r);
    }
    float processSampleSmoothed(float x)
    {
        advanceSmoothing();
        return filter(currentCoefficient, leftState, x);
    }
    void processStereoSmoothed(float l, float r, float* outL, float* outR)
    {
        advanceSmoothing();
        *outL = filter(currentCoefficient, leftState, l);
        *outR = filter(currentCoefficient, rightState, r);
    }
    void advanceSmoothing()
    {
        currentCoefficient += smoothingRate * (targetCoefficient - currentCoefficient);
    }

    float coefficient() const { return targetCoefficient; }
    float currentGlideCoefficient() const { return currentCoefficient; }

private:
    void design(bool immediate, float frequency, float sampleRate, bool high);
    float filter(float k, float& lp, float x) const
    {
        lp = lp + k * (x - lp);
        return highPass ? x - lp : lp;
    }

    float targetCoefficient = 0.0f;
    float currentCoefficient = 0.0f;
    float smoothingRate = 0.0f;
    bool highPass = false;
    float leftState = 0.0f;
    float rightState = 0.0f;
};
} // namespace Duzar::Ruzave
