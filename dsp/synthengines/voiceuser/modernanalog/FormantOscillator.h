#pragma once

namespace Duzar::Ruzave
{
/** Two windowed grains per period of the played frequency, each a sine burst at the formant
    frequency; a grain restarts with a band-limiting correction spread over two samples, so the
    output runs one sample behind the grains. */
class FormantOscillator
{
public:
    /** Rate in Hz and the phase (0 … 1) the period, the window and the carrier start from. */
    void prepare(float sampleRate, float initialPhase);
    /** P1 formant (100 Hz × 2^(8·P1)), P2 chirp, P3 tracking of the played frequency, P4 second
        grain and shape, P5 carrier offset, P6 shape depth, all 0 … 1. A restart takes the
        smoothed values at once. */
    void setParameters(bool restart, float p1, float p2, float p3, float p4, float p5, float p6);
    /** One sample at the played frequency F (Hz). */
    float render(float frequency);

private:
    float step(float x, float u, float a, float b, float k, float c);
    static float grainSample(float a, float b, float c, float d, float e, float f);

    float period = 0.0f;
    float window = 0.0f;
    float carrier = 0.0f;
    float pending = 0.0f;
    float carrierIncrement = 0.0f;
    float previousA = 0.0f;
    float previousB = 0.0f;
    float previousC = 0.0f;
    float sampleRate = 48000.0f;
    float smoothing = 0.0f;
    float dcCoefficient = 0.0f;
    float ratioTarget = 1.0f;
    float ratio = 1.0f;
    float fixedIncrementTarget = 0.0f;
    float fixedIncrement = 0.0f;
    float trackTarget = 0.0f;
    float p4Target = 0.0f;
    float p4 = 0.0f;
    float p5Target = 0.0f;
    float p5 = 0.0f;
    float p6Target = 0.0f;
    float p6 = 0.0f;
    float chirp = 1.0f;
    float tracker = 0.0f;
};
} // namespace Duzar::Ruzave
