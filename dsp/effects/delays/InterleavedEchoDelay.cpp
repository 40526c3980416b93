/*
 * Handles the parts of a block, a time change and a clear that the interleaved echoes share,
 * leaving the rendering to the derived class. The order in a block is beginBlock, crossfadeStepFor
 * if crossfading came back true, the rendering, then endBlock. New times wait in target, with
 * changeCount different from seenCount, until a crossfade at position 0 takes them into fresh.
 */
#include "dsp/effects/delays/InterleavedEchoDelay.h"

#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/effects/delays/DelayBlocks.h"
#include "dsp/effects/delays/InterleavedLine.h"

namespace Duzar::Ruzave
{
InterleavedEchoDelay::InterleavedEchoDelay(vqDSP_Parent* parentSide, vqStreamInfo* info,
                                           const vqParameterDescriptor& timeRow,
                                           const vqParameterType* delayTime, const vqParameterType* divisions,
                                           int64_t time, uint32_t clear)
    : TarnEffect(parentSide, info), timeDescriptor(timeRow, delayTime, divisions), timeIndex(time),
      clearCommand(clear)
{
    timeDescriptor.choose(true);
}

bool InterleavedEchoDelay::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code != clearCommand) return false;
    // Relaxed order is enough: the flag carries no other data, and the clearing itself happens in
    // beginBlock.
    clearRequested.store(true, std::memory_order_relaxed);
    return true;
}

const vqParameterDescriptor* InterleavedEchoDelay::getParameterDescriptor(int64_t index) const
{
    if (index == timeIndex) return timeDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

int32_t InterleavedEchoDelay::framesFor(float frames) const
{
    // Two frames at least, so that the crossed leg (one frame shorter) never reads the place
    // about to be written; at most the line, so that every read stays inside it.
    return InterleavedLine::clampFrames(frames, capacity, 2);
}

void InterleavedEchoDelay::chooseTimeType(bool synced)
{
    const vqParameterDescriptor* before = timeDescriptor.get();
    timeDescriptor.choose(synced);
    if (timeDescriptor.get() != before && observer)
        observer->notify(this, vqObserver::kindDescriptor, timeIndex, 0, 0, 0.0f);
}

bool InterleavedEchoDelay::beginBlock(const float* const* inputs, float* const* outputs, int64_t frames,
                                      int64_t offset, int64_t& word, bool& crossfading)
{
    if (!DelayBlocks::readyToProcess(inputs, outputs, frames, offset, !line.empty())) return false;
    // Taken only once the block can be processed, so a clear asked for earlier stays pending;
    // exchange lets a single block serve it.
    if (clearRequested.exchange(false, std::memory_order_relaxed)) line.clear();
    crossfading = changeCount != seenCount || position != 0.0f;
    return SilenceProtocol::blockRuns(word, crossfading, frames, tailCountdown, tailLength);
}

float InterleavedEchoDelay::crossfadeStepFor(float step, int64_t frames)
{
    // At position 0.9, a step of 0.01 over 64 frames would reach 1.54, so the step becomes 0.1 /
    // 64 and the crossfade ends at 1.
    if (step * float(frames) + position > 1.0f) step = (1.0f - position) / float(frames);
    if (position == 0.0f)
    {
        seenCount = changeCount;
        fresh = target;
    }
    return step;
}

void InterleavedEchoDelay::endBlock(int64_t& word, float* const* outputs, int64_t frames, int64_t offset)
{
    word &= ~flagOutputSilent;
    if ((word & flagInputSilent) != 0 && !isSilent(outputs, frames, offset, 2)) tailCountdown = tailLength;
}
} // namespace Duzar::Ruzave
