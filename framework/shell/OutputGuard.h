#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace Vuvazi
{
/** The last check between the engine and the host: a host must never receive a NaN or an
    infinity, which would poison its mixer (and often its other tracks) for good. */
namespace OutputGuard
{
/** One pass over every channel: multiplies by gain (a gain of 1 only reads) and answers the first
    frame at which any channel holds a sample that is not finite, or frames when all are finite.
    Null channels are skipped. */
std::int32_t applyGainAndFindNonFinite(float* const* channels, std::int32_t numChannels, std::int32_t frames,
                                       float gain);
/** Writes silence into frames [from, frames) of every channel. */
void silenceFrom(float* const* channels, std::int32_t numChannels, std::int32_t frames, std::int32_t from);
/** True when every one of the frames is finite. */
bool allFinite(const float* samples, std::int32_t frames);
namespace Detail
{
/** The one pass of the stereo allFinite, over two channels that are there and frames above 0. */
bool pairHasNonFinite(const float* left, const float* right, std::int32_t frames);
} // namespace Detail
/** True when every one of the frames of both channels is finite: one pass over the two, for a
    stereo block checked after every source that adds into it. A null channel counts as finite. */
inline bool allFinite(const float* left, const float* right, std::int32_t frames)
{
    if (left == nullptr || right == nullptr) return allFinite(left, frames) && allFinite(right, frames);
    return frames <= 0 || !Detail::pairHasNonFinite(left, right, frames);
}
/** allFinite for two channels known to be there. */
inline bool pairFinite(const float* left, const float* right, std::int32_t frames)
{
    return frames <= 0 || !Detail::pairHasNonFinite(left, right, frames);
}
/** out[i] += in[i] * gain for i below frames (the multiply and the add rounded each, as
    Dsp::addScaled does), answering true when every sum it left in out is finite: the check of a
    pass done while the sums are still in registers. */
bool addScaledAllFinite(float* out, const float* in, float gain, std::int32_t frames);
/** addScaledAllFinite of both sides of a stereo pair in one pass (each side's sums exactly as
    its own call leaves them), answering true when every sum of both sides is finite. */
bool addScaledPairAllFinite(float* outLeft, const float* inLeft, float gainLeft, float* outRight,
                            const float* inRight, float gainRight, std::int32_t frames);
} // namespace OutputGuard

/** Who produced the first samples that were not finite. Written on the audio thread without
    allocating or waiting, read on the message thread, reported once per plug-in load. */
class NonFiniteReport
{
public:
    /** Audio thread: the first module named is kept (cut to the room there is); any later call
        changes nothing. */
    void noteModule(const char* name, std::size_t length);
    /** Audio thread: the shell's own guard caught a block. */
    void noteOutputGuard() { outputGuarded.store(true, std::memory_order_relaxed); }
    /** Message thread: the text to show, once; false when there is nothing, or nothing new, to say. */
    bool takeReport(std::string& text);
    bool hasReported() const { return state.load(std::memory_order_acquire) == reported; }

private:
    enum : int
    {
        empty = 0,
        writing = 1,
        named = 2,
        reported = 3
    };
    std::atomic<int> state{empty};
    std::atomic<bool> outputGuarded{false};
    char name[96] = {};
    std::size_t nameLength = 0;
};
} // namespace Vuvazi
