#pragma once

#include "dsp/foundation/SmoothedBiquad.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** One line of a reverb tail: ten Schroeder allpass stages nested in a single circular buffer.
    The stage delays are the gaps between eleven positions in the buffer (the write position and
    ten taps), laid out geometrically along one total delay, so the later stages are the longer
    ones. The first stage's output passes a first-order low-pass and high-pass (the damping) before
    the other nine. A sample gives the end of the chain (what an owner feeds back) and a tap picked
    between two adjacent stages and blended (what an owner listens to).

    The positions all move down by one per sample and keep their cyclic order, so they run out of
    the buffer one after another in that order: a single reference to the next one to wrap
    replaces a modulo per tap. */
class TailAllpassLine
{
public:
    static constexpr int32_t stageCount = 10;

    TailAllpassLine();

    /** A buffer of two seconds (int(2·rate) + 1 samples, reallocated only when its size changes),
        cleared; both damping sections designed at once from the stored frequencies and blend; the
        taps laid out again from the last setTaps. Set-up time only. */
    void setSampleRate(float sampleRate);
    /** Lays the taps along delaySeconds: tap k sits delay·b^(9 − k) after the write position,
        b = minRatio^(1/13). A delay beyond the buffer is held to its length less two samples. The
        buffer keeps its contents. */
    void setTaps(float delaySeconds, float minRatio);
    /** Stage coefficients first + k·(last − first)/10 for k = 0 … 9. */
    void setGains(float first, float last);
    /** The damping low-pass; from 20000 Hz up it stays at 20000 Hz and blends toward no filter,
        all the way at 30000 Hz. */
    void setLowPassFreq(float frequency);
    void setHighPassFreq(float frequency);
    /** Where the listening tap sits: between stage int(x) and the next, blended by the fraction;
        held to 0 … 8. */
    void setTapWindow(float x);

    void process(float x, float& out, float& tapOut)
    {
        if (data == nullptr)
        {
            out = tapOut = 0.0f;
            return;
        }
        int32_t* t = positions + 1; // t[k] is tap k, positions[0] the write position
        float s[stageCount];
        const float y0 = data[t[0]] - gains[0] * x;
        data[positions[0]] = x + gains[0] * y0;
        float u = highPass.processFirstOrderSample(lowPass.processFirstOrderSample(y0));
        s[0] = u;
#pragma GCC unroll 9
        for (int32_t k = 1; k < stageCount; ++k)
        {
            const float y = data[t[k]] - gains[k] * u;
            data[t[k - 1]] = u + gains[k] * y;
            u = y;
            s[k] = y;
        }
#pragma GCC unroll 11
        for (int32_t k = 0; k <= stageCount; ++k)
            --positions[k];
        out = u;
        // Odd stages listen with their sign, even ones inverted.
        const float lower = (tapLower & 1) != 0 ? s[tapLower] : -s[tapLower];
        const float upper = (tapUpper & 1) != 0 ? s[tapUpper] : -s[tapUpper];
        tapOut = tapFraction * upper + (1.0f - tapFraction) * lower;
        // Positions that coincide (a short delay truncates two taps to one sample) run out
        // together; each of them wraps in this sample.
        while (positions[nextWrap] < 0)
        {
            positions[nextWrap] = maxIndex;
            nextWrap = nextWrap == stageCount ? 0 : nextWrap + 1;
        }
    }

    /** The damping's magnitude at a frequency in Hz: both sections' responses multiplied. */
    float magnitudeAt(float frequency) const;

    // Read-outs.
    int32_t getBufferSize() const
    {
        return int32_t(buffer.size());
    }
    int32_t getWritePosition() const
    {
        return positions[0];
    }
    int32_t getTapPosition(int32_t k) const
    {
        return positions[k + 1];
    }
    float getGain(int32_t k) const
    {
        return gains[k];
    }
    float getLowPassFreq() const
    {
        return lowPassFrequency;
    }
    float getHighPassFreq() const
    {
        return highPassFrequency;
    }
    float getLowPassBlend() const
    {
        return lowPassBlend;
    }
    int32_t getTapLower() const
    {
        return tapLower;
    }
    int32_t getTapUpper() const
    {
        return tapUpper;
    }
    float getTapFraction() const
    {
        return tapFraction;
    }
    const SmoothedBiquad& getLowPass() const
    {
        return lowPass;
    }
    const SmoothedBiquad& getHighPass() const
    {
        return highPass;
    }

private:
    /** A design frequency kept below the Nyquist limit, where the first-order design turns unstable. */
    float designFrequency(float frequency) const;

    SmoothedBiquad lowPass, highPass;
    std::vector<float> buffer;
    float* data = nullptr;
    int32_t positions[stageCount + 1] = {};
    int32_t nextWrap = 0;
    int32_t maxIndex = 0;
    float highPassFrequency = 100.0f;
    float lowPassFrequency = 20000.0f;
    float lowPassBlend = 0.0f;
    float sampleRate = 0.0f;
    int32_t tapLower = 5, tapUpper = 6;
    float tapFraction = 0.0f;
    float gains[stageCount] = {};
    float tapDelaySeconds = 0.0f, tapMinRatio = 1.0f;
};

/** A four-line feedback delay network around a Householder reflection: each line takes the input
    plus the lines' outputs through (g/2)·(2·I − J), and the network answers the sum of the four
    outputs. Line k holds a·b·c^(k−1) samples. */
class FourLineHouseholderNetwork
{
public:
    FourLineHouseholderNetwork();

    /** Sizes a·b, a·b·c, a·b·c² and a·b·c³, rounded, at least one sample; the lines are cleared.
        Set-up time only. */
    void setSizes(float a, float b, float c);
    /** g = 1 − e^(−8.5·x). */
    void setFeedback(float x);
    float process(float x)
    {
        if (sizes[0] == 0) return 0.0f;
        float o[4];
        for (int k = 0; k < 4; ++k)
            o[k] = lines[k][size_t(positions[k])];
        const float h = 0.5f * feedback;
        for (int k = 0; k < 4; ++k)
        {
            float sum = x;
            for (int j = 0; j < 4; ++j)
                sum += matrix[j][k] * h * o[j];
            lines[k][size_t(positions[k])] = sum;
            if (++positions[k] >= sizes[k]) positions[k] = 0;
        }
        return o[0] + o[1] + o[2] + o[3];
    }

    int32_t getSize(int k) const { return sizes[k]; }
    float getFeedback() const { return feedback; }

private:
    std::vector<float> lines[4];
    int32_t positions[4] = {};
    int32_t sizes[4] = {};
    float matrix[4][4] = {};
    float feedback = 0.0f;
};
} // namespace Duzar::Ruzave
