#pragma once

#include <cstdint>

namespace Duzar::Ruzave
{
/** A stereo stack of up to six saw or four square voices, detuned in a fixed pattern, spread over
    octaves, each drifting in pitch along random segments and, with a sharp bell, sounding one
    burst per segment. */
class PolyOscillator
{
public:
    static constexpr int32_t maximumVoices = 8;

    void prepare(float sampleRate);
    /** maximumCount 6 for the saws, 4 for the squares; P1 voice count, P2 detune, P3 octave
        spread, P4 drift rate, P5 drift depth, P6 bell sharpness and level, all 0 … 1. The voice
        count changes only with the restart flag, which also restarts every voice. */
    void setParameters(int32_t maximumCount, bool restart, bool square, float p1, float p2, float p3,
                       float p4, float p5, float p6);
    /** One sample of the saw or square stack at F (Hz): left, right, and 0.58 × (left + right). */
    float renderSaw(float frequency, float* left, float* right);
    float renderSquare(float frequency, float* left, float* right);

    int32_t voiceCount() const { return count; }
    float position(int32_t i) const { return voices[i].position; }
    float increment(int32_t i) const { return voices[i].increment; }
    float amplitude(int32_t i) const { return voices[i].amplitude; }

private:
    struct Voice
    {
        float position = 0.0f;
        float spread = 1.0f;
        float driftStart = 0.0f;
        float driftDelta = 0.0f;
        float driftPhase = 0.0f;
        float driftSpeed = 0.0f;
        float bell = 0.5f;
        float previousSharpness = 0.0f;
        float settling = 0.0f;
        float settlingDecay = 0.8145063f;
        float driftMultiplier = 4.0f;
        float phase = 0.0f;
        float stored = 0.0f;
        float increment = 0.01f;
        float amplitude = 0.0f;
        float amplitudeSmoothing = 0.0f;
        float incrementSmoothing = 0.0f;
        bool high = false;
    };

    void control(float x, float sharpnessStep);
    void updateVoice(Voice& v, float x, bool firstUpdate, float rate, float depth, float sharpness,
                     float factor);

    Voice voices[maximumVoices];
    float factors[maximumVoices] = {};
    float sampleRate = 48000.0f;
    float driftRate = 0.0f;
    float depthCube = 0.0f;
    float sharpness = 0.0f;
    float levelTarget = 0.0f;
    float level = 1.0f;
    float normalisation = 0.5f;
    int32_t count = 2;
    bool first = true;
    float levelSmoothing = 0.0f;
    int32_t countdown = 1;
};
} // namespace Duzar::Ruzave
