#pragma once

namespace Duzar::Ruzave
{
/** A stereo second-order section in direct form I: y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2 (a1 and a2
    carry the feedback sign). */
class DJFilterSection
{
public:
    void setCoefficients(float newB0, float newB1, float newB2, float newA1, float newA2)
    {
        b0 = newB0;
        b1 = newB1;
        b2 = newB2;
        a1 = newA1;
        a2 = newA2;
    }

    /** Filters one sample of channel 0 or 1. */
    float process(int channel, float x)
    {
        float* in = inputHistory[channel];
        float* out = outputHistory[channel];
        const float y = b0 * x + b1 * in[0] + b2 * in[1] + a1 * out[0] + a2 * out[1];
        in[1] = in[0];
        in[0] = x;
        out[1] = out[0];
        out[0] = y;
        return y;
    }

    void clear()
    {
        for (int c = 0; c < 2; ++c)
            inputHistory[c][0] = inputHistory[c][1] = outputHistory[c][0] = outputHistory[c][1] = 0.0f;
    }

private:
    float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float inputHistory[2][2] = {};
    float outputHistory[2][2] = {};
};
} // namespace Duzar::Ruzave
