#pragma once

namespace Duzar::Ruzave
{
/** A second-order section that an effect embeds by value and drives sample by sample. Each design sets
    the target coefficients; the plain paths use them at once, the smoothed paths glide toward them
    (about 16 ms to 1 - 1/e), and the crossfaded path fades the filter out, swaps them in and fades it
    back. All zero until the owner calls setSampleRate or a design with immediate set. No allocation,
    no virtual calls.

    Coefficients, glide and state are double precision while samples stay float. A low corner at a high
    rate puts both poles within 1e-5 of z = 1; in single precision the design itself can land outside the
    unit circle (20 Hz at 768 kHz), and the glide stalls where rate times the remaining distance drops
    under half an ulp, up to 1e-4 short of the target at 96 kHz: far enough to leave a stable low
    corner unstable for good. In double both errors are ten orders of magnitude below those margins.

    The short-path stereo paths are the same direct form with its sums taken in another order: the
    state's shares, a1 w1 + a2 w2 and b1 w1 + b2 w2, are formed before the sample arrives, so that a
    sample reaches the output through three operations (the plain order puts five between them). The
    widening and narrowing of each sample, and the sections an owner chains one after another within
    a sample, then add less to the path from input to output. The state and what a redesign or a
    glide does to it are those of the plain paths; the samples differ from theirs by roundings only. */
class SmoothedBiquad
{
public:
    // Designs: immediate also clears the state and ends any glide. Frequencies in Hz.
    void setLowPass(bool immediate, float frequency, float q, float gain, float sampleRate);
    void setHighPass(bool immediate, float frequency, float q, float gain, float sampleRate);
    /** The constant 0 dB peak band-pass, times gain. */
    void setBandPass(bool immediate, float frequency, float q, float gain, float sampleRate);
    /** a is the linear amplitude 10^(dB/40). */
    void setPeak(bool immediate, float frequency, float a, float q, float gain, float sampleRate);
    void setLowShelf(bool immediate, float frequency, float a, float q, float gain, float sampleRate);
    void setHighShelf(bool immediate, float frequency, float a, float q, float gain, float sampleRate);
    void setFirstOrderLowPass(bool immediate, float frequency, float sampleRate);
    void setFirstOrderHighPass(bool immediate, float frequency, float sampleRate);
    /** The peak design for the crossfaded path: without immediate, it starts a fade-out (unless a
        crossfade is running already). */
    void setPeakCrossfaded(bool immediate, float frequency, float a, float q, float gain, float sampleRate);

    /** Clears the state, ends any glide, and sizes the glide for sampleRate (no rate: glides jump). */
    void setSampleRate(float sampleRate);
    void setSmoothingSampleRate(float sampleRate);
    /** Clears the state and ends any glide. */
    void reset();
    void copyCoefficientsFrom(const SmoothedBiquad& other, bool immediate);
    /** Moves the target b0, b1 and a1 toward 1 by amount (0 ... 1). */
    void blendTowardUnity(float amount);
    /** The per-sample change of the crossfade level while a crossfade runs; 0 makes a redesign swap at
        the next sample. */
    void setFadeStepSize(float stepSize) { fadeStepSize = stepSize; }

    /** True once the glide has arrived: within 1e-9 of every target coefficient it snaps there, so that
        an owner may switch to the plain paths for the same samples. Meant for once per block. */
    bool glideArrived();

    /** |H| of the target coefficients at normalisedFrequency = frequency / sample rate. */
    float magnitudeAt(float normalisedFrequency) const;
    float magnitudeAtCosSin(float cosine, float sine) const;

    float processSample(float x) { return filter(target, 0, x); }
    float processSampleSmoothed(float x)
    {
        advanceSmoothing();
        return filter(current, 0, x);
    }
    void processStereo(float l, float r, float* outL, float* outR)
    {
        *outL = filter(target, 0, l);
        *outR = filter(target, 2, r);
    }
    void processStereoSmoothed(float l, float r, float* outL, float* outR)
    {
        advanceSmoothing();
        *outL = filter(current, 0, l);
        *outR = filter(current, 2, r);
    }
    void processStereoShortPath(float l, float r, float* outL, float* outR)
    {
        *outL = filterShortPath(target, 0, l);
        *outR = filterShortPath(target, 2, r);
    }
    void processStereoSmoothedShortPath(float l, float r, float* outL, float* outR)
    {
        advanceSmoothing();
        *outL = filterShortPath(current, 0, l);
        *outR = filterShortPath(current, 2, r);
    }
    void advanceSmoothing()
    {
        // Written out so that the five glides stay in registers within a processing loop.
        const double rate = smoothingRate;
        current[0] += rate * (target[0] - current[0]);
        current[1] += rate * (target[1] - current[1]);
        current[2] += rate * (target[2] - current[2]);
        current[3] += rate * (target[3] - current[3]);
        current[4] += rate * (target[4] - current[4]);
    }
    float processFirstOrderSample(float x) { return filterFirstOrder(target, 0, x); }
    float processFirstOrderSampleSmoothed(float x)
    {
        advanceSmoothing();
        return filterFirstOrder(current, 0, x);
    }
    void processFirstOrderStereo(float l, float r, float* outL, float* outR)
    {
        *outL = filterFirstOrder(target, 0, l);
        *outR = filterFirstOrder(target, 2, r);
    }
    void processFirstOrderStereoSmoothed(float l, float r, float* outL, float* outR)
    {
        advanceSmoothing();
        *outL = filterFirstOrder(current, 0, l);
        *outR = filterFirstOrder(current, 2, r);
    }
    float processSampleCrossfaded(float x)
    {
        fadeLevel += fadeStep;
        if (fadeLevel <= 0.0f)
            swapAtSilence();
        else if (fadeLevel > 1.0f)
        {
            fadeLevel = 1.0f;
            fadeStep = 0.0f;
        }
        const float y = filter(current, 0, x);
        return (1.0f - fadeLevel) * x + fadeLevel * y;
    }
    /** The first-order allpass (z^-1 - k) / (1 - k z^-1) with k = 1 - c, minus 0.05 times the input. */
    float allpassSample(float x, float c)
    {
        const float k = 1.0f - c;
        const float s = float(state[0]);
        const float u = x + k * s;
        const float y = s - k * u - 0.05f * x;
        state[0] = u;
        return y;
    }

    /** b0, b1, b2, a1, a2 (a0 = 1). */
    const double* targetCoefficients() const { return target; }
    const double* currentCoefficients() const { return current; }
    float glideRate() const { return smoothingRate; }
    float crossfadeLevel() const { return fadeLevel; }

private:
    // Direct form II on the channel whose two state words start at stateIndex.
    float filter(const double* c, int stateIndex, float x)
    {
        double* s = state + stateIndex;
        const double w = x - c[3] * s[0] - c[4] * s[1];
        const double y = c[0] * w + c[1] * s[0] + c[2] * s[1];
        s[1] = s[0];
        s[0] = w;
        return float(y);
    }
    float filterShortPath(const double* c, int stateIndex, float x)
    {
        double* s = state + stateIndex;
        const double feedback = c[3] * s[0] + c[4] * s[1];
        const double fromState = c[1] * s[0] + c[2] * s[1];
        const double w = x - feedback;
        s[1] = s[0];
        s[0] = w;
        return float(c[0] * w + fromState);
    }
    float filterFirstOrder(const double* c, int stateIndex, float x)
    {
        double* s = state + stateIndex;
        const double w = x - c[3] * s[0];
        const double y = c[0] * w + c[1] * s[0];
        s[0] = w;
        return float(y);
    }
    void swapAtSilence();
    void setTarget(bool immediate, const double coefficients[5], float sampleRate);
    void clearStateAndSnap();

    double target[5] = {};
    double current[5] = {};
    float smoothingRate = 0.0f;
    double state[4] = {};
    float fadeLevel = 0.0f;
    float fadeStep = 0.0f;
    float fadeStepSize = 0.0f;
};
} // namespace Duzar::Ruzave
