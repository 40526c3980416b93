#pragma once

#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/io/ByteBlock.h"
#include "dsp/synthengines/voiceuser/ScratchCurve.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
class Sample;
class content;

/** A one-voice scratch player: its sample plays with the position moved back and forth by the
    struck key's position curve and gated by its fade curve, both in beats of the host tempo. The
    speed of the movement sets a two-pole low-pass, so slow movements sound dull, and a slow
    average is taken off the output. Each key 0 … 127 holds its own pattern (two curves and a
    name); keys 60, 62 and 64 come with one. No voices: one pattern sounds at a time. */
class Scratcher : public vqDSP
{
public:
    static constexpr int32_t levelIndex = 0;
    static constexpr int32_t startIndex = 1;
    static constexpr int32_t speedIndex = 2;
    static constexpr int32_t pitchIndex = 3;
    static constexpr int32_t velocityPitchIndex = 4;
    static constexpr int32_t contentIndex = 5;
    static constexpr int32_t firstKeyIndex = 6;
    static constexpr int32_t keyCount = 128;
    static constexpr int32_t visibleCount = 5;
    static constexpr int32_t parameterCount = firstKeyIndex + 3 * keyCount;
    /** Hands the engine a curve block: a CurveRecord. */
    static constexpr uint32_t commandTakeCurve = 392;
    /** The 256 curves, key by key, position then fade. */
    static constexpr uint32_t propertyCurves = 391;

    /** What commandTakeCurve carries. */
    struct CurveRecord
    {
        int32_t key;
        /** 0 the position curve, 1 the fade curve. */
        int32_t which;
        ScratchCurve* curve;
    };

    static constexpr int32_t positionCurveIndex(int32_t key) { return firstKeyIndex + 3 * key; }
    static constexpr int32_t fadeCurveIndex(int32_t key) { return firstKeyIndex + 3 * key + 1; }
    static constexpr int32_t nameIndex(int32_t key) { return firstKeyIndex + 3 * key + 2; }

    Scratcher(vqDSP_Parent* parent, vqStreamInfo* info);
    ~Scratcher() override;

    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    void setParameter(int64_t index, float value) override;
    void tempoChanged(int32_t flags, float unused) override;
    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    /** The speed factor c of "Speed": 8^(x − 0.5). */
    float getSpeedFactor() const { return speedFactor; }
    float getRateFactor() const { return rateFactor; }
    float getPlaybackRate() const { return playbackRate; }
    float getPatternTime() const { return patternTime; }
    double getPosition() const { return position; }
    float getCurrentGain() const { return currentGain; }
    float getTargetGain() const { return targetGain; }
    Sample* getContent() const { return contentItem; }
    const ScratchCurve* getPositionCurve(int32_t key) const { return curves[key][0]; }
    const ScratchCurve* getFadeCurve(int32_t key) const { return curves[key][1]; }
    /** The fade the current pattern gives at its present time (1 without a pattern). */
    float getFade() const { return fade; }

private:
    struct BlockState;
    /** The block's frames of the current pattern, for one sample format. */
    template <bool sixteenBit, bool stereo> void renderPattern(const BlockState& block, int64_t frames);
    /** Key k's curve of kind which becomes curve (owned from now on); the old one is freed,
        unless it plays, then it goes at the next note-on. */
    void replaceCurve(int32_t key, int32_t which, ScratchCurve* curve);
    void freeRetiredCurves();
    /** Sample period, gain and filter coefficients from the stream. */
    void updateRate();
    void updateSpeedAndPitch();

    float samplePeriod = 1.0f / 44100.0f;
    float levelGain = 1.0f;
    float start = 0.0f;
    float speedStep = 1.0f / 44100.0f;
    float speedFactor = 1.0f;
    float rateFactor = 1.0f;
    float velocityPitch = 0.0f;
    float patternTime = 0.0f;
    float playbackRate = 44100.0f;
    float bendFactor = 1.0f;
    float targetGain = 0.0f;
    float currentGain = 0.0f;
    float gainCoefficient = 100.0f / 44100.0f;
    float beatsPerSecond = 2.0f;
    float secondsPerBeat = 0.5f;
    double position = 0.0;
    float leftBand = 0.0f, leftLow = 0.0f, rightBand = 0.0f, rightLow = 0.0f;
    float smoothing = 0.0f;
    float dcCoefficient = 100.0f / 44100.0f;
    float leftDc = 0.0f, rightDc = 0.0f;
    Sample* contentItem = nullptr;
    content* contentManager = nullptr;
    float previousPositionValue = 0.0f;
    float fade = 1.0f;
    ByteBlock names[keyCount];
    /** Position then fade curve of each key; the pointer table is handed out as it stands. */
    ScratchCurve* curves[keyCount][2] = {};
    ScratchCurve* currentPosition = nullptr;
    ScratchCurve* currentFade = nullptr;
    /** Curves replaced while they played, freed at the next note-on. */
    ScratchCurve* retired[2] = {};
    int32_t positionSegment = 0;
    int32_t fadeSegment = 0;
    std::string curveText;
    /** This instance's descriptors and the ids of the per-key rows. */
    std::unique_ptr<vqParameterDescriptor[]> descriptors;
    std::unique_ptr<char[][8]> keyIds;
};
} // namespace Duzar::Ruzave
