#pragma once

#include "dsp/effects/delays/BeatClock.h"
#include "dsp/effects/delays/GrooveOffset.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
/** A tempo-synced slicer: it records the stereo input all the time and, at every slice boundary of
    a 12- or 16-slice cycle, decides at random (weighted per slice) whether the next slice plays
    live, repeats the previous slice, replays one of the last seven, is cut short with an
    alternating auto-pan, is scratched (slowed, reversed, an octave up or down) or frozen (a short
    loop repeated with a pitch sweep). Two players crossfade over 1 ms at each decision; the
    boundaries follow the transport and the parent's groove. */
class BeatCutter : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        speedParameter,
        repeatParameter,
        repeatNowParameter,
        reorderParameter,
        reorderNowParameter,
        gateParameter,
        gateNowParameter,
        gateTimeParameter,
        autoPanParameter,
        scratchParameter,
        scratchNowParameter,
        scratchTypeParameter,
        freezeParameter,
        freezeNowParameter,
        rateParameter,
        randomRateParameter,
        sweepParameter,
        randomSweepParameter,
        visibleParameterCount,
        /** Hidden: names the slot of the 16 slice weights. */
        stepsParameter = visibleParameterCount,
        parameterCount
    };
    /** What a player does with its slice. */
    enum Kind : int32_t
    {
        kindOctaveUp = -3,
        kindOctaveDown = -2,
        kindFreeze = -1,
        kindPlain = 0
        // 1 … 6: the scratch curves
    };
    static constexpr uint32_t weightsCode = 18;     ///< command and property: the 16 slice weights
    static constexpr uint32_t sourceSliceCode = 20; ///< property: the slice being played

    BeatCutter(vqDSP_Parent* parent, vqStreamInfo* info);
    ~BeatCutter() override;

    /** 18 with 16 bytes: the slice weights (240 = 1.0). False for anything else. */
    bool handleCommand(uint32_t code, int64_t length, void* data) override;
    /** 18: the 16 weights; 20: the source slice as a 32-bit integer. */
    const void* getProperty(uint32_t code, size_t* size) override;
    /** Sizes and clears the recording (4 s and a block); the first block decides at once. */
    bool prepare(vqStreamInfo* info) override;
    /** 0x40: the groove follows the bar; 0x4 or 0x8 (a transport jump): decide at once. */
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Takes the parent's groove on the first call and on every tenth after it. */
    void reset() override;
    void setParameter(int64_t index, float value) override;

    static const vqParameterDescriptor* parameterTable();

    /** One of the two players, as tests see it. */
    struct PlayerView
    {
        int64_t remaining;
        int32_t kind;
        float speed, multiplier, leftGain, rightGain, fade;
        int64_t jump, start;
    };

    // Read-outs for tests.
    int32_t getSlicesPerCycle() const { return slices; }
    double getSliceBeats() const { return sliceBeats; }
    int32_t getCurrentSlice() const { return currentSlice; }
    int32_t getSourceSlice() const { return sourceSlice; }
    double getNextDecision() const { return nextDecision; }
    int32_t getActivePlayer() const { return active; }
    float getPan() const { return pan; }
    int64_t getBufferLength() const { return length; }
    int64_t getDecisionCount() const { return decisions; }
    PlayerView getPlayer(int32_t index) const;
    const GrooveOffset& getGroove() const { return groove; }

private:
    struct Player
    {
        int64_t remaining = 0, repeatCountdown = 0;
        float rateFactor = 1.0f, fade = 0.0f, leftGain = 0.0f, rightGain = 0.0f, fadeStep = 0.0f;
        int64_t start = 0, read = 0;
        float fraction = 0.0f, speed = 1.0f, slope = 0.0f, multiplier = 1.0f;
        float dcLeft = 0.0f, dcRight = 0.0f, dcCoefficient = 0.0f;
        int32_t kind = 0;
        int64_t jump = 0;
    };

    void record(const float* left, const float* right, int64_t frames);
    void decide(double t);
    void startPlayer(Player& player, int64_t frames, int64_t jump, int32_t kind, float panPosition);
    void render(Player& player, float* left, float* right, int64_t frames);
    /** The recording at a read position and fraction, left and right. */
    void valueAt(int64_t index, float fraction, float& left, float& right) const;
    float samplesPerBeatNow();
    double shiftedOrigin() const;
    float weightOf(int32_t slice) const { return float(weights[slice & 15]) / 240.0f; }

    GrooveOffset groove;
    BeatClock beatClock;
    int32_t grooveCountdown = 1;

    std::vector<float> buffer;
    int64_t length = 0;
    int64_t writePosition = 1;
    int64_t oneMs = 1;
    float fadeStep = 1.0f;

    int32_t slices = 16;
    double sliceBeats = 0.25;
    double nextDecision = -1.0;
    int32_t currentSlice = 0, sourceSlice = 0, active = 0;
    float pan = 0.5f;
    int64_t history[8] = {};
    int32_t historyCount = 0, historyIndex = 0;
    int32_t repeatCounter = 0;
    int64_t decisions = 0;
    uint8_t weights[16];

    float repeatProbability = 0.0f, reorderProbability = 0.0f, gateProbability = 0.0f;
    float scratchProbability = 0.0f, freezeProbability = 0.0f;
    bool repeatNow = false, reorderNow = false, gateNow = false, scratchNow = false, freezeNow = false;
    float gateTime = 0.33f, autoPanStep = 0.125f;
    int32_t scratchType = 6;
    float rateSamples = 1680.0f, randomRate = 0.0f, sweep = 0.0f, randomSweep = 0.0f;

    Player players[2];
};
} // namespace Duzar::Ruzave
