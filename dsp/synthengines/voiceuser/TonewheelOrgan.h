#pragma once

#include "dsp/effects/common/SampleBuffer.h"
#include "dsp/foundation/HeldNotes.h"
#include "dsp/foundation/vqDSP.h"

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class TarnContentItem;
class content;

/** A drawbar organ played from recorded tonewheels: a content file holds twelve looped pitch
    classes of eight interleaved 16-bit channels (one octave each), which the held keys and the
    nine drawbars mix with integer gains into one source signal at the content's rate; that
    signal is resampled to the output with the pitch bend and added to both channels. No voices:
    every key only adds to the gains of the wheels it reaches. */
class TonewheelOrgan : public vqDSP
{
public:
    static constexpr int32_t drawbarCount = 9;
    static constexpr int32_t leakageIndex = 9;
    static constexpr int32_t keyClickIndex = 10;
    static constexpr int32_t contentIndex = 11;
    static constexpr int32_t visibleCount = 11;
    static constexpr int32_t parameterCount = 12;
    static constexpr int32_t classCount = 12;
    static constexpr int32_t channelCount = 8;
    /** The source may run this many times faster than the output (content rate by bend). */
    static constexpr float maxSourceStep = 4.0f;
    /** The content rate factors a file may declare. */
    static constexpr double minRateFactor = 0.25;
    static constexpr double maxRateFactor = 4.0;
    /** Gain of a drawbar at each of its positions 0 … 8. */
    static constexpr int32_t ladder[drawbarCount] = {0, 100, 140, 200, 280, 400, 560, 790, 1120};
    /** Wheels a key reaches, from the 16' drawbar to the 1'. */
    static constexpr int32_t drawbarOffsets[drawbarCount] = {-12, 7, 0, 12, 19, 24, 28, 31, 36};

    /** Where a content block keeps its loops, as read from its header. */
    struct ContentLayout
    {
        /** Natural log of the rate factor of word 1. */
        float logRateFactor = 0.0f;
        /** In 16-bit units from the block's start. */
        int32_t loopStart[classCount] = {};
        int32_t loopLength[classCount] = {};
    };
    /** Reads the header of a content block of size bytes. False for a block that is too short,
        a loop that is empty, not whole frames or reaches past the block, or a rate factor that
        is not finite or lies outside minRateFactor … maxRateFactor. */
    static bool readContentLayout(const uint8_t* data, size_t size, ContentLayout& layout);

    TonewheelOrgan(vqDSP_Parent* parent, vqStreamInfo* info);
    ~TonewheelOrgan() override;

    /** contentIndex with a path: loads the content; false (the previous content kept) when
        nothing loads or the block is refused by readContentLayout. */
    bool handleCommand(uint32_t code, int64_t size, void* data) override;
    const void* getProperty(uint32_t code, size_t* size) override;
    void setParameter(int64_t index, float value) override;
    bool prepare(vqStreamInfo* info) override;
    bool handleMidiMessage(const uint8_t* message, int64_t frameOffset) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;

    const HeldNotes& getHeldNotes() const { return heldNotes; }
    int32_t getLeakage() const { return leakage; }
    float getKeyClick() const { return keyClick; }
    float getBendFactor() const { return bendFactor; }
    float getContentRate() const { return contentRate; }
    int32_t getDrawbarValue(int32_t drawbar) const { return drawbarValues[drawbar]; }
    int32_t getClassGain(int32_t pitchClass, int32_t channel) const
    {
        return classGains[pitchClass][channel];
    }
    const TarnContentItem* getContentItem() const { return contentItem; }
    /** Slots of the source ring. */
    int32_t getRingLength() const { return ringLength; }

private:
    /** The gains of every wheel from the held keys and the drawbar values. */
    void updateClassGains();
    /** Writes count source samples into the ring from slot first; true when a class sounded. */
    bool generate(float* slots, int32_t count);
    /** Frames per block from the stream, as the ring is sized. */
    int32_t blockFrames() const;
    float sampleRate() const;

    HeldNotes heldNotes;
    SampleBuffer ring;
    int32_t writeIndex = 0;
    int32_t readIndex = 0;
    int32_t ringLength = 0;
    float readPhase = 0.0f;
    float lastConsumed = 0.0f;
    const uint8_t* contentData = nullptr;
    TarnContentItem* contentItem = nullptr;
    content* contentManager = nullptr;
    ContentLayout layout;
    float contentRate = 1.0f;
    float bendFactor = 1.0f;
    int32_t drawbarValues[drawbarCount] = {};
    int32_t classGains[classCount][channelCount] = {};
    int32_t classPositions[classCount] = {};
    int32_t leakage = 0;
    float keyClick = 0.0f;
};
} // namespace Duzar::Ruzave
