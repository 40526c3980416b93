#pragma once

#include "dsp/foundation/DetunedOscillatorBank.h"
#include "dsp/synthengines/voiceuser/DetuneShapeSubSynth.h"
#include "dsp/synthengines/voiceuser/FourStageLadder.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
/** What a SuperAnalog voice keeps after its detune head. */
struct SuperAnalogVoice : DetuneVoiceHead
{
    DetunedOscillatorBank bank;
    /** The bank's ring position, 0 … 31. */
    int32_t writeIndex;
    /** The shaped detune, 0 … 2. */
    float spread;
    float sawMix;
    float subLevel;
    FourStageLadder filter;
};

/** The oscillator bank's source: seven band-limited impulse oscillators – a centre one and six
    detuned around it – integrated into a saw, square and sub-octave mix. */
namespace SuperAnalogSource
{
/** The detune factor of each of the six detuned oscillators. */
inline constexpr float detuneFactors[DetunedOscillatorBank::oscillatorCount] = {
    -0.2775f, 0.04995f, 0.17205f, -0.06105f, 0.2775f, -0.160025f};
/** The spread of a detune cell b: 0 at or below 0, else b²/4, at most 2. */
float spreadOf(float detuneCell);
/** The integrator's slope constant. */
inline float rampConstant(float spread, float shape)
{
    return (0.2243f * spread * spread + 7.0f) * (1.0f - shape);
}
/** The bank of one voice while it renders: the running values in locals (the compiler keeps
    them in registers across the samples of a run), the ring and the oscillator tables in the
    voice. */
class Runner
{
public:
    explicit Runner(SuperAnalogVoice& voice);
    /** Writes the running values back into the voice. */
    void store();
    /** One sample at pitch ratio p (master periods per sample). */
    float sample(float p);

private:
    SuperAnalogVoice& v;
    float masterPhase, nextEventTime, y, k, sawMix, subLevel, spread;
    int32_t nextOscillator, writeIndex;
};

/** One sample of the bank at pitch ratio p. */
float sample(SuperAnalogVoice& v, float p);
} // namespace SuperAnalogSource

/** A subtractive part on the generic part: each voice is the detuned oscillator bank through a
    four-stage low-pass with saturated feedback. */
class SuperAnalog : public DetuneShapeSubSynth
{
public:
    static constexpr size_t voiceSize = TarnVoice::engineStateOffset + sizeof(SuperAnalogVoice);
    /** The highest pitch ratio the bank renders. */
    static constexpr float maxPitchRatio = 0.4f;
    /** C5: the bank's master frequency at pitch 0. */
    static constexpr float baseFrequency = 523.25116f;

    SuperAnalog(vqDSP_Parent* parent, vqStreamInfo* info);
    ~SuperAnalog() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void startNote(const TarnMidiEvent& event, bool glide) override;

    float getPitchBase() const { return pitchBase; }
    static SuperAnalogVoice* superVoice(TarnVoice* v) { return v->engineState<SuperAnalogVoice>(); }

private:
    /** Renders one voice; false when it has ended. */
    bool renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames);
    /** The source's and the filter's settings after a control step. */
    void controlValues(SuperAnalogVoice* v);

    float pitchBase = 0.0f;
};
} // namespace Duzar::Ruzave
