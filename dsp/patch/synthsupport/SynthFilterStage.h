#pragma once

namespace Duzar::Ruzave
{
/** The one-pole building block of the synth filters: the topology-preserving one-pole of TanOnePole
    (same tangent warp, same cutoff limit of 0.49 of the rate), opened up so that the filters built
    from it can read its state and feed its input: an input gain a0, an input scale gamma, and a
    feedback input mixed in through beta, delta and epsilon. The owning filter sets those five. */
class SynthFilterStage
{
public:
    struct Outputs
    {
        float lowPass = 0.0f;
        float highPass = 0.0f;
        float allPass = 0.0f;
        /** lowPass + G x highPass. */
        float shelf = 0.0f;
    };

    /** Stores the rate and clears the outputs, the state and the feedback input. */
    void prepare(float sampleRate);
    /** Recomputes G only when hz differs from the cutoff last set. */
    void setCutoff(float hz);
    /** G from the stored cutoff. */
    void update();

    const Outputs& process(float x)
    {
        const float u = x * gamma + feedbackInput + epsilon * beta * (state + feedbackInput * delta);
        const float v = (a0 * u - state) * G;
        out.lowPass = state + v;
        state = out.lowPass + v;
        out.highPass = u - out.lowPass;
        out.allPass = out.lowPass - out.highPass;
        out.shelf = out.lowPass + G * out.highPass;
        return out;
    }

    /** The plain one-pole (a0 and gamma 1, no feedback input): its low-pass output. */
    float lowPassOf(float y)
    {
        const float v = (y - state) * G;
        const float lp = state + v;
        state = lp + v;
        return lp;
    }

    float a0 = 1.0f;
    float G = 0.0f;
    float beta = 0.0f;
    float gamma = 1.0f;
    float delta = 0.0f;
    float epsilon = 0.0f;
    Outputs out;
    float sampleRate = 0.0f;
    float halfPeriod = 0.0f;
    float cutoff = -1.0f;
    float state = 0.0f;
    float feedbackInput = 0.0f;
};
} // namespace Duzar::Ruzave
