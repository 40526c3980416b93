#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace Reru
{
class ReruPlugin;

/** The per-voice stereo buffers a voice publishes its audio in, one control block long, for other
    modules to read in the same or a later piece. A mix-in of the voice that carries it. Written
    on the audio thread only; clearing may be asked from any thread and takes effect for readers at
    once (they read silence) and in the buffers at the next write. */
class VoiceTapPoints
{
public:
    struct TapPoint
    {
        std::vector<float> left;
        std::vector<float> right;
    };

    /** A read view of one tap point. A present view without buffers (a cleared tap point) reads
        as silence; a view that is not present means there is no such tap point. */
    struct TapView
    {
        const float* left = nullptr;
        const float* right = nullptr;
        std::int32_t length = 0;
        bool present = false;

        explicit operator bool() const { return present; }
        bool isSilent() const { return left == nullptr; }
        /** Sample i of a channel (0 left, 1 right); 0 past the buffer or when silent. */
        float sample(int channel, std::int32_t i) const
        {
            if (left == nullptr || i < 0 || i >= length) return 0.0f;
            return channel == 0 ? left[i] : right[i];
        }
    };

    /** count tap points, each two buffers of the owner's control block length, all zeros. */
    VoiceTapPoints(ReruPlugin* owner, std::uint64_t count);
    virtual ~VoiceTapPoints();
    VoiceTapPoints(const VoiceTapPoints&) = delete;
    VoiceTapPoints& operator=(const VoiceTapPoints&) = delete;

    /** Copies n samples of each source into the tap point from its start; later samples keep what
        an earlier write left. A tap index out of range writes nothing; n is cut to the length. */
    void write(std::int64_t tap, const float* left, const float* right, std::int32_t n);
    /** Every tap point reads zeros until the next write. */
    void clear();
    /** The tap point's buffers; a silent view after a clear; not present for an index out of range. */
    TapView read(std::int64_t tap) const;

    std::int64_t getNumTapPoints() const { return static_cast<std::int64_t>(taps.size()); }
    std::int32_t getTapLength() const { return length; }

private:
    std::vector<TapPoint> taps;
    std::int32_t length = 0;
    std::atomic<bool> clearRequested{false};
};

/** A module whose voices carry tap points: how many, and their names. */
class TapPointProvider
{
public:
    virtual ~TapPointProvider() = default;
    virtual std::int64_t getNumTapPoints() = 0;
    /** The name of tap point i: the decimal text of i + 1. */
    virtual std::string getTapPointName(std::int64_t index) { return std::to_string(index + 1); }
};
} // namespace Reru
