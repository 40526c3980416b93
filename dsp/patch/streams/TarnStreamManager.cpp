/*
 * Gives a patch one set of eight-position buses, whatever the host's channel count, by pointing
 * them at host buffers for each block. setFormat must come first, because it allocates the private
 * buffers and picks the layout that the tables are indexed by. beginBlock then clears the host
 * outputs and points the buses, the getters hand out pointer tables and record how many channels
 * are written, and endBlock uses those counts to decide what to fold into left and right. A
 * pointer table from the output buses is therefore valid only between beginBlock and endBlock.
 */
#include "dsp/patch/streams/TarnStreamManager.h"

#include <algorithm>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
// An input position marked so reads the shared silentInput buffer.
constexpr int8_t silent = -1;
// A main-output position marked so keeps its private buffer, which endBlock folds down.
constexpr int8_t own = -1;

// Host input channel of each position, per layout 1 … 8; the row ends at its count.
struct InputRow
{
    int32_t count;
    int8_t channel[8];
};
// With layout 3, host channel 1 feeds position 4 (centre), channel 2 feeds position 1 (right), and
// both surround positions are silent.
constexpr InputRow inputTable[9] = {
    {0, {}},
    {1, {0}},
    {2, {0, 1}},
    {5, {0, 2, silent, silent, 1}},
    {4, {0, 1, 2, 3}},
    {5, {0, 2, 3, 4, 1}},
    {6, {0, 2, 3, 4, 1, 5}},
    {8, {0, 4, 5, 6, 2, silent, 1, 3}},
    {8, {0, 4, 5, 6, 2, 7, 1, 3}},
};

// Host output channel of each main-output position for the surround layouts 3 … 8.
constexpr int8_t mainTable[9][8] = {
    {},
    {},
    {},
    {0, 2, 0, 2, 1, own, 0, 2},
    {0, 1, 2, 3, own, own, 0, 1},
    {0, 2, 3, 4, 1, own, 0, 2},
    {0, 2, 3, 4, 1, 5, 0, 2},
    {0, 4, 5, 6, 2, own, 1, 3},
    {0, 4, 5, 6, 2, 7, 1, 3},
};

constexpr int32_t centre = 4;
constexpr int32_t lfe = 5;

void zeroChannel(float* channel, int32_t frames, int32_t offset)
{
    if (channel != nullptr && frames > 0) std::memset(channel + offset, 0, size_t(frames) * sizeof(float));
}

// Leaves positions 4 and 5 alone: centre and LFE have no place in a stereo pair and stay on the
// bus's own buffers until the fold-down.
void pointStereo(float* (&pointers)[8], float* left, float* right)
{
    pointers[0] = pointers[2] = pointers[6] = left;
    pointers[1] = pointers[3] = pointers[7] = right;
}
} // namespace

// Reallocates only when the size changes, but clears the samples every time. Zero frames still
// allocate one float, so data is never null after this call.
void TarnStreamManager::ChannelBuffer::prepare(int32_t frames)
{
    if (size + extra != frames || data == nullptr)
    {
        data = std::make_unique<float[]>(size_t(std::max(frames, 1)));
        size = frames;
    }
    std::fill_n(data.get(), std::max(frames, 1), 0.0f);
    flag = false;
}

void TarnStreamManager::ChannelBuffer::zero(int32_t frames, int32_t offset)
{
    zeroChannel(data.get(), frames, offset);
}

TarnStreamManager::TarnStreamManager()
{
    outputBuses[0].connected = true;
}

TarnStreamManager::~TarnStreamManager() = default;

void TarnStreamManager::setFormat(int32_t frames, int32_t layout, int32_t outputCount)
{
    frames = std::max(frames, 0);
    // The position tables know layouts up to eight channels; a larger host layout is treated as
    // eight rather than read past them.
    channelLayout = std::clamp(layout, 0, positions);
    hostOutputCount = outputCount;
    // A mono host also supplies two main pointers, so the additional outputs start at index 2 at
    // the earliest.
    mainChannels = std::max(2, channelLayout);
    surround = channelLayout > 2;
    for (int32_t p = 0; p < positions; ++p)
    {
        for (MixGroup& group : mixGroups)
        {
            group.buffers[p].prepare(frames);
            // prepare may have moved the data, so the pointer has to be taken again after it.
            group.pointers[p] = group.buffers[p].data.get();
        }
        for (SendBus& bus : sendBuses)
        {
            bus.buffers[p].prepare(frames);
            bus.pointers[p] = bus.buffers[p].data.get();
        }
    }
    for (SendBus& bus : sendBuses)
        bus.channels = 0;
    for (OutputBus& bus : outputBuses)
    {
        bus.channels = 0;
        bus.centre.prepare(frames);
        bus.lfe.prepare(frames);
        bus.pointers[centre] = bus.centre.data.get();
        bus.pointers[lfe] = bus.lfe.data.get();
    }
    silentInput.prepare(frames);
}

// The bus number depends on mainChannels, so the format has to be set before this is called. Both
// channels of a pair address one flag, and the last call wins.
void TarnStreamManager::setOutputConnected(int32_t hostChannel, bool connected)
{
    if (hostChannel < mainChannels) return;
    // With 2 main channels, host channels 4 and 5 both give 1 + 2 / 2 = bus 2.
    const int32_t bus = 1 + (hostChannel - mainChannels) / 2;
    if (bus >= outputBusCount) return;
    outputBuses[bus].connected = connected;
}

bool TarnStreamManager::isOutputConnected(int32_t bus) const
{
    return bus >= 0 && bus < outputBusCount && outputBuses[bus].connected;
}

void TarnStreamManager::beginBlock(float* const* inputs, float* const* outputs, int32_t frames,
                                   int32_t offset)
{
    // Writers add into the buses, so the host's buffers must start the block at zero.
    for (int32_t c = 0; c < mainChannels; ++c)
        zeroChannel(outputs[c], frames, offset);
    hostInputs = inputs;
    // Only the channel counts restart here; the samples in the send buffers are left as they are.
    for (SendBus& bus : sendBuses)
        bus.channels = 0;
    alternateMainChannels = 0;

    for (int32_t k = 1; k < outputBusCount; ++k)
    {
        OutputBus& bus = outputBuses[k];
        bus.channels = 0;
        bus.redirected = false;
        if (!bus.connected) continue;
        const int32_t h = mainChannels + 2 * (k - 1);
        pointStereo(bus.pointers, outputs[h], outputs[h + 1]);
        // A bus sent to the main output in an earlier block took the main output's centre and
        // LFE too; its own buffers are the ones its fold-down reads.
        bus.pointers[centre] = bus.centre.data.get();
        bus.pointers[lfe] = bus.lfe.data.get();
        zeroChannel(outputs[h], frames, offset);
        zeroChannel(outputs[h + 1], frames, offset);
    }

    OutputBus& main = outputBuses[0];
    main.redirected = false;
    // The private buffers go in first; the table below then replaces centre and LFE only where the
    // host has a channel for them. With layout 4 both stay private, with layout 6 both go to the
    // host.
    main.pointers[centre] = main.centre.data.get();
    main.pointers[lfe] = main.lfe.data.get();
    if (surround)
    {
        main.channels = mainChannels;
        for (int32_t p = 0; p < positions; ++p)
        {
            const int8_t h = mainTable[channelLayout][p];
            if (h != own) main.pointers[p] = outputs[h];
        }
    }
    else
    {
        main.channels = 2;
        pointStereo(main.pointers, outputs[0], outputs[1]);
    }
}

// Clearing the source at the end keeps the same samples from being added a second time. A centre
// sample of 0.5 adds about 0.354 to each side, an LFE sample of 0.5 adds 0.05.
void TarnStreamManager::fold(float* const* bus, ChannelBuffer& source, float gain, int32_t frames,
                             int32_t offset)
{
    float* src = source.data.get() + offset;
    float* left = bus[0] + offset;
    float* right = bus[1] + offset;
    for (int32_t j = 0; j < frames; ++j)
    {
        left[j] += gain * src[j];
        right[j] += gain * src[j];
    }
    zeroChannel(source.data.get(), frames, offset);
}

void TarnStreamManager::endBlock(float* const*, float* const*, int32_t frames, int32_t offset)
{
    if (frames <= 0) return;
    OutputBus& main = outputBuses[0];
    // Buses sent to the main output this block wrote into its own centre and LFE as well.
    int32_t mainCount = main.channels;
    // A redirected bus records its channels in its own entry, not in the main one. If bus 3 wrote
    // six channels into a stereo main output, main.channels may still be 2, and without this
    // maximum its centre and LFE would be lost.
    for (int32_t k = 1; k < outputBusCount; ++k)
        if (outputBuses[k].redirected) mainCount = std::max(mainCount, outputBuses[k].channels);

    if (surround)
    {
        // The pointer comparison tells whether the host has an LFE channel; if it does, the signal
        // is already there and must not be folded as well.
        if (main.pointers[lfe] == main.lfe.data.get())
            fold(main.pointers, main.lfe, lfeFoldGain, frames, offset);
        // Among the surround layouts only 4 lacks a host centre channel.
        if (channelLayout == 4) fold(main.pointers, main.centre, centreFoldGain, frames, offset);
    }
    else
    {
        if (mainCount >= 4) fold(main.pointers, main.centre, centreFoldGain, frames, offset);
        if (mainCount >= 6) fold(main.pointers, main.lfe, lfeFoldGain, frames, offset);
    }
    // Also clears what was not folded, so that nothing carries over into the next block.
    main.centre.zero(frames, offset);
    main.lfe.zero(frames, offset);

    for (int32_t k = 1; k < outputBusCount; ++k)
    {
        OutputBus& bus = outputBuses[k];
        // The pointers of a redirected bus are the main output's, whose fold-down is already done
        // above.
        if (!bus.connected || bus.redirected || bus.channels == 0) continue;
        if (bus.channels >= 4) fold(bus.pointers, bus.centre, centreFoldGain, frames, offset);
        if (bus.channels >= 6) fold(bus.pointers, bus.lfe, lfeFoldGain, frames, offset);
        bus.centre.zero(frames, offset);
        bus.lfe.zero(frames, offset);
    }
}

// Needs beginBlock first, since the pointers returned are those of the current block. The recorded
// count only grows within a block, so several writers can share a bus and the widest one decides
// the fold-down.
float* const* TarnStreamManager::getOutputBus(int32_t index, int32_t channels)
{
    channels = std::min(channels, positions);
    // This test comes before negative indices are mapped to 0, which is how a caller passing -1
    // reaches the real main output even while the alternate is in use.
    if (index == 0 && useAlternateMain)
    {
        alternateMainChannels = std::max(alternateMainChannels, channels);
        return mixGroups[2].pointers;
    }
    if (index < 0) index = 0;
    if (index >= outputBusCount) return nullptr;
    OutputBus& bus = outputBuses[index];
    // A count of 0 means that nobody has written to the bus in this block. Once it has been used,
    // its destination stays put, even if mixAllToMain changes before the block ends.
    if (index != 0 && bus.channels == 0 && (!bus.connected || mixAllToMain))
    {
        // Copies the pointers, not the samples: everything written to this bus lands directly in
        // the main output, centre and LFE included.
        std::copy(std::begin(outputBuses[0].pointers), std::end(outputBuses[0].pointers), bus.pointers);
        bus.redirected = true;
    }
    bus.channels = std::max(bus.channels, channels);
    return bus.pointers;
}

float* const* TarnStreamManager::getSendBus(int32_t index, int32_t channels)
{
    if (index < 0 || index >= sendBusCount) return nullptr;
    SendBus& bus = sendBuses[index];
    bus.channels = std::max(bus.channels, std::min(channels, positions));
    return bus.pointers;
}

float* const* TarnStreamManager::getMixGroup(int32_t index)
{
    if (index < 0 || index >= mixGroupCount) return nullptr;
    return mixGroups[index].pointers;
}

// The returned table is a member that the next call rewrites. Without host inputs, the positions
// that have a host channel are null while the silent ones still point at a buffer.
float* const* TarnStreamManager::getInputs(int32_t* count)
{
    const InputRow& row = inputTable[channelLayout];
    if (count != nullptr) *count = row.count;
    if (row.count == 0) return nullptr;
    for (int32_t p = 0; p < row.count; ++p)
    {
        const int8_t h = row.channel[p];
        // All silent positions share one buffer, so callers must only read from it.
        inputPointers[p] = h == silent             ? silentInput.data.get()
                           : hostInputs != nullptr ? hostInputs[h]
                                                   : nullptr;
    }
    return inputPointers;
}

int32_t TarnStreamManager::getOutputBusChannels(int32_t index) const
{
    return index >= 0 && index < outputBusCount ? outputBuses[index].channels : 0;
}

int32_t TarnStreamManager::getSendBusChannels(int32_t index) const
{
    return index >= 0 && index < sendBusCount ? sendBuses[index].channels : 0;
}
} // namespace Duzar::Ruzave
