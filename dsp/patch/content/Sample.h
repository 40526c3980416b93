#pragma once

#include "dsp/patch/content/TarnContentItem.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Duzar::Ruzave
{
/** Four-character codes of sample metadata, first character in the most significant byte. */
constexpr int32_t metadataPitchAnalysis = 0x50697441; // "PitA"
constexpr int32_t metadataTempo = 0x42337461;         // "B3ta"

/** Everything a synthesiser can play from: a set of key and velocity zones. */
class SampleMap : public TarnContentItem
{
public:
    /** One key/velocity region of a map. */
    struct Zone
    {
        /** The sample played; the zone holds one reference (except a sample's own zone). */
        TarnContentItem* sample = nullptr;
        int32_t rootKey = 60;
        /** Semitones added to the pitch. */
        float tune = 0.0f;
        /** Linear factor. */
        float gain = 1.0f;
        int32_t reserved = 0;
        uint8_t lowKey = 0;
        uint8_t highKey = 127;
        uint8_t lowVelocity = 0;
        uint8_t highVelocity = 127;
        Zone* next = nullptr;
    };

    using TarnContentItem::TarnContentItem;
    ~SampleMap() override = 0;

    /** The zone that plays key at velocity, or null. */
    virtual Zone* findZone(int key, int velocity) = 0;
};

/** The largest data block a sample holds: its size is a 32-bit count kept below 2 GiB. Whatever
    a file claims, no reader allocates a sample block beyond it. */
constexpr int64_t largestSampleBlock = int64_t(INT32_MAX);

/** A loaded audio sample: interleaved data in the item's block with its rate, loop, root key,
    tuning, tempo and beat slices, plus a chain of metadata records. As a map it has one zone over
    every key and velocity. */
class Sample : public SampleMap
{
public:
    /** One record of a sample's metadata chain. */
    class Metadata
    {
    public:
        explicit Metadata(int32_t id) : id(id) {}
        /** Destroys the rest of the chain too. */
        virtual ~Metadata();
        Metadata(const Metadata&) = delete;
        Metadata& operator=(const Metadata&) = delete;

        /** The bytes to store (*size of them, under *id), or null when there are none. */
        virtual const void* serialize(int* id, int* size);

        int32_t id;
        std::unique_ptr<Metadata> next;
    };

    /** A beat slice: where it starts and on which beat. */
    struct Slice
    {
        int32_t frame = 0;
        float beat = 0.0f;
    };

    Sample(const char* name, std::unique_ptr<uint8_t[]> data, uint32_t size, content* manager);
    ~Sample() override;

    /** Every key and velocity plays the sample itself. */
    Zone* findZone(int key, int velocity) override;
    Metadata* findMetadata(int32_t id) const;
    /** Takes a stored metadata record (swap: its values are byte-reversed). A pitch track is
        kept only when none is held yet and its length fits the sample; a tempo only when none is
        set. True when the record was taken. */
    bool addMetadata(int32_t id, int size, const void* bytes, bool swap);
    /** "16 bit, 2 channel, 44100 Hz, 1.5 sec (66150 frames)", with ", 120.0 bpm" when a tempo is
        set. */
    std::string describe() const;

    /** 16- or 24-bit data to float; false for any other format or data shorter than it claims. */
    bool convertToFloat();
    /** Float stereo to mono as the mean of both channels; true for a mono sample. */
    bool convertToMono();
    /** Float data to newRate by linear interpolation; false when nothing changes. */
    bool resample(float newRate);
    /** Float data cut to maxSeconds with a linear fade over its last fadeSeconds; false when the
        sample is short enough already. */
    bool truncate(float maxSeconds, float fadeSeconds);

    /** Float data, or null unless format is 32. */
    float* getFloats() const { return format == 32 ? reinterpret_cast<float*>(data.get()) : nullptr; }
    /** The slice table has sliceCount + 1 records (the last holds the frame count and total
        beats); a sample with slices is written with its tempo. */
    bool hasBeatSlices() const { return sliceCount > 0; }
    /** Takes a new data block; the item's size stays as the reader set it. */
    void replaceData(std::unique_ptr<uint8_t[]> block) { data = std::move(block); }
    void setSize(uint32_t bytes) { size = bytes; }

    float rate = 44100.0f;
    int32_t channels = 0;
    int32_t frames = 0;
    /** 16 for 16-bit integer data, 32 for float data (the reader passes through 8, 24 and 64 and
        marks little-endian data negative while it works). */
    int8_t format = 0;
    /** The depth as the file had it. */
    uint8_t bitDepth = 0;
    int32_t framesLeftOut = 0;
    /** One past the loop's last frame. */
    int32_t loopEnd = 0;
    /** 0: no loop. */
    int32_t loopLength = 0;
    float loopFraction = 0.0f;
    int32_t reserved = 0;
    int32_t rootKey = 60;
    /** Semitones. */
    float fineTune = 0.0f;
    /** Beats per minute; 0 is none. */
    float tempo = 0.0f;
    int32_t sliceCount = 0;
    std::unique_ptr<Slice[]> slices;
    int32_t markerFlag = 0;
    /** The file's own library chunk while the reader works. */
    std::unique_ptr<uint8_t[]> libraryChunk;
    uint32_t libraryChunkSize = 0;
    std::unique_ptr<Metadata> metadata;

private:
    Zone zone;
};
} // namespace Duzar::Ruzave
