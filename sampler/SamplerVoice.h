#pragma once

#include <cstdint>
#include <memory>

namespace Reru
{
struct KitSample;
class SampleStreamRing;
class SampleStreamerThread;

/** Plays one sample: reads it from memory, or from its head in memory and then from a stream
    ring that the streamer fills, with linear interpolation at any playback rate, through its
    sustain loop while the key is held. Both ways read the same frames, so they sound the same.
    Kept in a pool sized up front; everything but attachStream runs on the audio thread. */
class SamplerVoice
{
public:
    SamplerVoice();
    ~SamplerVoice();
    SamplerVoice(const SamplerVoice&) = delete;
    SamplerVoice& operator=(const SamplerVoice&) = delete;

    /** Gives the player its own ring, attached to the streamer, so it can play streamed samples.
        Message thread, before it plays. */
    void attachStream(SampleStreamerThread* streamer, int ringBits);
    /** Gives the ring back to the streamer. Message thread, after it stopped playing. */
    void detachStream();
    SampleStreamRing* getRing() const { return ring.get(); }

    /** Starts the sample at its first frame; a streamed sample asks the streamer for the rest. */
    void start(const KitSample& sample);
    /** Stops at once; a stream is let go. */
    void stop();
    /** The key went up: the loop is left and the sample plays to its end. */
    void release() { looping = false; }

    bool isPlaying() const { return playing; }
    /** Asks for the player and the first lines of what it plays next to be brought near. */
    __attribute__((always_inline)) void prefetchPlayhead() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(&position);
        const auto frame = static_cast<std::int64_t>(position >> 32);
        // Only frames held in memory: a streamed sample's head, all of any other.
        if (!playing || frame >= (streaming ? headFrames : numFrames)) return;
        __builtin_prefetch(channel0 + frame);
        __builtin_prefetch(channel1 + frame);
    }
    /** The next frame to play (with its fraction). */
    double getPosition() const { return static_cast<double>(position) / 4294967296.0; }

    /** Adds up to frames samples into left and right: rate is frames of the sample per output
        frame, the gains scale each side, and gains (when not null) scales each output frame.
        Answers false once the sample has ended. */
    bool render(float* left, float* right, std::int32_t frames, double rate, float gainLeft, float gainRight,
                const float* gains)
    {
        return play(left, right, frames, rate, gainLeft, gainRight, gains, nullptr);
    }
    /** The same, setting foundFinite when it added into every one of the frames on both sides
        and every sum it left there is finite; false says only that it did not find out. */
    bool render(float* left, float* right, std::int32_t frames, double rate, float gainLeft, float gainRight,
                const float* gains, bool& foundFinite)
    {
        // Most hits play at their sample's own rate, unlooped: play's one piece, without its loop.
        if (rate == 1.0 && playsAtOwnRate() && gains == nullptr && frames > 0)
            return playAtOwnRate(left, right, frames, gainLeft, gainRight, &foundFinite);
        return play(left, right, frames, rate, gainLeft, gainRight, gains, &foundFinite);
    }

    /** True when the next frames (at least two) play in one piece at the sample's own rate from
        memory: from a whole frame, not streaming, within the loop while looping, and within the
        sample, its last frame excluded when the player must still be playing afterwards. */
    bool playsPieceAtOwnRate(std::int32_t frames, bool mustGoOn) const
    {
        const auto frame = static_cast<std::int64_t>(position >> 32);
        const std::int64_t limit = looping ? loopEnd : numFrames;
        const std::int64_t end = frame + frames;
        return playing && !streaming && static_cast<std::uint32_t>(position) == 0 && frames > 1 &&
               (end < limit || (end == limit && (looping || !mustGoOn)));
    }
    /** What renderGroup tells of one of its players: its gains in, its own last frame and
        whether every sum it made was finite out. Left unset when made, as the caller's array of
        them is made at every run of voices and each field is written before it is read. */
    struct GroupPiece
    {
        float gainLeft;
        float gainRight;
        float lastLeft;
        float lastRight;
        bool finite;
    };
    /** The most players renderGroup takes. */
    static constexpr std::int32_t mostInGroup = 8;
    /** Two, four or eight players (count) whose pieces playsPieceAtOwnRate found, added in one pass:
        each one's frames in turn onto every frame but the last, each sum as renders in turn would
        make it, and the last frame of each added to zero alone into its piece. All move on by
        frames; finishPiece then tells whether the last plays on. */
    static void renderGroup(SamplerVoice* const* players, GroupPiece* pieces, std::int32_t count, float* left,
                            float* right, std::int32_t frames);
    /** After renderGroup: false, and stopped, once the sample ended. */
    bool finishPiece()
    {
        if (looping || static_cast<std::int64_t>(position >> 32) < numFrames) return true;
        stop();
        return false;
    }
    /** Takes back a renderGroup's move of frames, for a piece whose sound was thrown away unheard. */
    void takeBackPiece(std::int32_t frames) { position -= static_cast<std::uint64_t>(frames) << 32; }

private:
    template <int count>
    static void renderGroupOf(SamplerVoice* const* players, GroupPiece* pieces, float* left, float* right,
                              std::int32_t frames);
    /** render; the sums are looked at only when foundFinite asks for the answer. */
    bool play(float* left, float* right, std::int32_t frames, double rate, float gainLeft, float gainRight,
              const float* gains, bool* foundFinite);
    /** True while a step of exactly one frame would take playAtOwnRate's one piece: playing from a
        whole frame, neither looping nor streaming. */
    bool playsAtOwnRate() const
    {
        return playing && static_cast<std::uint32_t>(position) == 0 && !looping && !streaming;
    }
    /** play at the sample's own rate from a whole frame, neither looping nor streaming, with no
        gain per frame: the one piece of what is left of the sample, added with its check. */
    bool playAtOwnRate(float* left, float* right, std::int32_t frames, float gainLeft, float gainRight,
                       bool* foundFinite);
    /** Answers true when it checked that every sum it left is finite; an interpolated stretch is
        checked only when check is set. */
    bool renderFromMemory(float* left, float* right, std::int32_t frames, std::uint64_t step, float gainLeft,
                          float gainRight, const float* gains, bool check);
    std::int32_t renderFromStream(float* left, float* right, std::int32_t frames, std::uint64_t step,
                                  float gainLeft, float gainRight, const float* gains);
    float frameAt(int channel, std::int64_t frame, std::int64_t available, std::uint64_t& missing) const;

    const float* channel0 = nullptr;
    const float* channel1 = nullptr;
    bool stereo = false;
    bool playing = false;
    std::int64_t headFrames = 0;
    std::int64_t numFrames = 0;
    /** Frames from the start, with 32 bits of fraction. */
    std::uint64_t position = 0;
    bool looping = false;
    std::int64_t loopStart = 0;
    std::int64_t loopEnd = 0;

    bool streaming = false;
    SampleStreamerThread* streamer = nullptr;
    std::unique_ptr<SampleStreamRing> ring;
    std::uint32_t ringIndex = 0;
    std::uint64_t ringGeneration = 0;
};
} // namespace Reru
