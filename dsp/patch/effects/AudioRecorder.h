#pragma once

#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A bar-synchronised stereo looper. It passes its input through and records it without pause
    into a 16-second stereo ring; "Pause" freezes the recording at the next bar line, "Play"
    freezes it and loops the last 1, 2 or 4 bars in place of the input, "Record" clears the
    recording and records again at once. A scrolling min/max overview of what was recorded is kept
    at three zooms (1, 2 and 4 bars per screen) for an editor, and the loop can be written as a
    24-bit WAV file that carries the tempo.

    The ring is sized by prepare(); nothing on the audio path allocates. The loop export reads the
    ring and writes a file: call it from the editing side, best while frozen. */
class AudioRecorder : public TarnEffect
{
public:
    enum Parameter : int64_t
    {
        barsParameter,
        modeParameter,
        compensateVolume,
        overviewScrollMode,
    };
    static constexpr int64_t parameterCount = 4;

    enum Mode : int32_t
    {
        modeRecord,
        modePause,
        modePlay,
    };

    /** Command: the path of the WAV file to write the loop to (data: text, argument: its size). */
    static constexpr uint32_t commandSaveLoop = 8;
    /** Command: overview columns per screen (data: a 32-bit integer, 1 … maxWidth). */
    static constexpr uint32_t commandWidth = 9;
    static constexpr uint32_t propertyChangeCounter = 5;
    /** The overview window: width columns of (minimum, maximum) 16-bit pairs. */
    static constexpr uint32_t propertyOverview = 6;
    static constexpr uint32_t propertyProgress = 7;
    static constexpr int32_t maxWidth = 320;
    static constexpr int32_t defaultWidth = 160;
    static constexpr int32_t levelCount = 3;

    AudioRecorder(vqDSP_Parent* parent, vqStreamInfo* info);
    ~AudioRecorder() override;

    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    bool prepare(vqStreamInfo* info) override;
    void tempoChanged(int32_t flags, float unused) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;

    /** Writes the loop (the last bars up to the freeze, or up to the last bar line while
        recording) as 24-bit stereo at the stream's rate with the tempo. True only when the data
        and the tempo were written and the file is in place; an older file stays otherwise. */
    bool saveLoop(const char* path);

    int32_t getRingSize() const { return ringSize; }
    const float* getRing() const { return ring.get(); }
    int32_t getWritePos() const { return writePos; }
    int32_t getReadPos() const { return readPos; }
    int32_t getBarMark() const { return barMark; }
    int32_t getBars() const { return bars; }
    int32_t getWidth() const { return width; }
    bool isFrozen() const { return frozenApplied; }
    bool isPlaying() const { return playing; }
    double getSamplesPerBar() const { return samplesPerBar; }
    float getPlaybackGain() const { return playbackGain; }
    float getRecordGain() const { return recordGain; }
    /** The frames a loop of the current bar count takes: halved until both channels fit the ring. */
    int32_t loopFrames() const;

    static const vqParameterDescriptor* parameterTable();

private:
    /** Room per level: 2·width columns, each stored twice. */
    static constexpr int32_t columnRoom = 4 * maxWidth;

    void clearOverview();
    void updateBarTiming();
    /** Stores one column at the level's write index (twice), clears the gap ahead of it and moves
        the index on; answers the index written. */
    int32_t putColumn(int32_t level, int16_t low, int16_t high);
    void emitColumn(int64_t sampleIndex);
    /** An even float index reduced into the ring. */
    int32_t wrap(int64_t index) const;

    std::unique_ptr<float[]> ring;
    int32_t ringSize = 0;
    int32_t writePos = 0;
    int32_t readPos = 0;
    int32_t bars = 2;
    bool frozen = false;
    bool frozenApplied = false;
    bool play = false;
    bool playing = false;
    bool continuousScroll = false;
    double samplesPerBar = 0.0;
    int32_t barMark = 0;
    float progress = -1.0f;
    float playbackGain = 1.0f;
    float recordGain = 1.0f;
    int16_t overview[levelCount][columnRoom][2] = {};
    int32_t overviewIndex[levelCount] = {};
    int32_t changeCounter = 0;
    double barPhase = 0.0;
    float columnMin = 0.0f;
    float columnMax = 0.0f;
    float columnPhase = 0.0f;
    float columnStep = 0.0f;
    int32_t width = defaultWidth;
};
} // namespace Duzar::Ruzave
