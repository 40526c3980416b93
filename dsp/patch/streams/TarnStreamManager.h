#pragma once

// The surround base is the one every effect has: one declaration for files that use both.
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** A patch's audio buses, pointed at the host's channel buffers one block at a time: the main
    output and 31 stereo outputs, four send buses, three mix groups and the host's inputs. Every
    bus addresses eight positions: 0 left, 1 right, 2 left surround, 3 right surround, 4 centre,
    5 LFE, 6 left centre, 7 right centre. After the block, centre and LFE that the host has no
    channel for are folded into left and right. All buffers are allocated by setFormat; the
    block operations only repoint, zero and add. One thread (the patch's) drives it.

    Host output table of beginBlock: the main channels (at least two pointers, also for a mono
    host), then two per connected output bus in bus order. */
class TarnStreamManager : public TarnSurround
{
public:
    static constexpr int32_t positions = 8;
    static constexpr int32_t outputBusCount = 32;
    static constexpr int32_t sendBusCount = 4;
    static constexpr int32_t mixGroupCount = 3;
    static constexpr float centreFoldGain = 0.7071068f;
    static constexpr float lfeFoldGain = 0.1f;

    TarnStreamManager();
    ~TarnStreamManager() override;
    TarnStreamManager(const TarnStreamManager&) = delete;
    TarnStreamManager& operator=(const TarnStreamManager&) = delete;

    /** Block size and host layout (main channel count 0 … 8; more counts as 8). Never during a
        block. */
    void setFormat(int32_t frames, int32_t channelLayout, int32_t hostOutputCount);
    /** A host channel beyond the main ones connects output bus 1 + (channel − main) / 2; main
        channels and channels beyond bus 31 are ignored. */
    void setOutputConnected(int32_t hostChannel, bool connected);
    void setMixAllToMain(bool on) { mixAllToMain = on; }
    void beginBlock(float* const* hostInputs, float* const* hostOutputs, int32_t frames, int32_t offset);
    /** The fold-down; every own centre and LFE buffer is empty afterwards. */
    void endBlock(float* const* hostInputs, float* const* hostOutputs, int32_t frames, int32_t offset);

    /** Output bus index (negative: the main output, not the alternate) for channels written
        (more than 8 counts as 8); null for an index above 31. */
    float* const* getOutputBus(int32_t index, int32_t channels);
    /** Send bus 0 … 3; null otherwise. */
    float* const* getSendBus(int32_t index, int32_t channels);
    /** Mix group 0 … 2; null otherwise. */
    float* const* getMixGroup(int32_t index);
    /** The host inputs in position order and their count; null and 0 for layout 0. */
    float* const* getInputs(int32_t* count);
    /** 0 for an index out of range. */
    int32_t getOutputBusChannels(int32_t index) const;
    int32_t getSendBusChannels(int32_t index) const;
    int32_t getAlternateMainChannels() const { return alternateMainChannels; }
    void setUseAlternateMain(bool on) { useAlternateMain = on; }
    bool getUseAlternateMain() const { return useAlternateMain; }

    int32_t getChannelLayout() const { return channelLayout; }
    int32_t getMainChannelCount() const { return mainChannels; }
    int32_t getHostOutputCount() const { return hostOutputCount; }
    bool isOutputConnected(int32_t bus) const;

private:
    struct ChannelBuffer
    {
        std::unique_ptr<float[]> data;
        int32_t size = 0;
        /** Always 0; part of the size that decides on reallocation. */
        int32_t extra = 0;
        bool flag = false;

        void prepare(int32_t frames);
        void zero(int32_t frames, int32_t offset);
    };
    struct SendBus
    {
        float* pointers[positions] = {};
        ChannelBuffer buffers[positions];
        int32_t channels = 0;
    };
    struct OutputBus
    {
        float* pointers[positions] = {};
        ChannelBuffer centre;
        ChannelBuffer lfe;
        bool connected = false;
        int32_t channels = 0;
        /** Pointed at the main output for this block. */
        bool redirected = false;
    };
    struct MixGroup
    {
        ChannelBuffer buffers[positions];
        float* pointers[positions] = {};
    };

    /** Adds gain × source to positions 0 and 1 of bus and zeroes source. */
    static void fold(float* const* bus, ChannelBuffer& source, float gain, int32_t frames, int32_t offset);

    int32_t channelLayout = 0;
    int32_t hostOutputCount = 0;
    int32_t mainChannels = 2;
    bool surround = false;
    float* const* hostInputs = nullptr;
    float* inputPointers[positions] = {};
    SendBus sendBuses[sendBusCount];
    OutputBus outputBuses[outputBusCount];
    bool mixAllToMain = false;
    MixGroup mixGroups[mixGroupCount];
    bool useAlternateMain = false;
    int32_t alternateMainChannels = 0;
    ChannelBuffer silentInput;
};
} // namespace Duzar::Ruzave
