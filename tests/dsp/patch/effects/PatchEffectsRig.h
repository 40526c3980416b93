#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "tests/support/dsp/DspTestKit.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// The effects that reach into their patch, created by name inside a real patch with a content
// manager and a stream manager, as a host builds one.
namespace PatchEffectTests
{
/** Registers the five classes under their names, as the built-in table will. */
void registerPatchEffects();

/** The patch's own host side: records every command it gets with its first data byte. */
class RecordingParent : public Duzar::Ruzave::vqDSP_Parent
{
public:
    struct Command
    {
        uint32_t code;
        int64_t argument;
        int32_t firstByte;
    };
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;
    std::vector<Command> commands;
};

/** A patch with its collaborators and one part made from a type name. The stream manager has the
    given input layout (0: no inputs) and blocks of the description's size. */
struct PatchEffectRig
{
    explicit PatchEffectRig(const char* type, float rate = 48000.0f, int32_t block = 512,
                            double tempo = 120.0, int32_t inputLayout = 2, bool withParent = true);

    /** The part as its class, or null. */
    template <class T> T* part() { return dynamic_cast<T*>(patch.getPartDsp(0)); }
    /** Host inputs for the next blocks, one vector per input channel (layout channels). */
    void setHostInput(int32_t channel, const std::vector<float>& samples);
    /** One block through the stream manager and the patch, in place on buffers (2 channels),
        frames from frame on in each host input; the transport moves on by the block. */
    void process(Duzar::Ruzave::vqDSP* dsp, float* const* buffers, int32_t frames, int64_t* flags,
                 int64_t frame = 0);

    RecordingParent parent;
    TestSupport::Dsp::StreamDescription stream;
    Duzar::Ruzave::content contentManager;
    Duzar::Ruzave::TarnStreamManager streams;
    Duzar::Ruzave::TarnPatch patch;
    std::vector<std::vector<float>> hostInputs;
    std::vector<std::vector<float>> hostOutputs;
};

/** Changes the working folder for its life: the content manager reads paths as they stand. */
class WorkingFolder
{
public:
    explicit WorkingFolder(const std::filesystem::path& folder);
    ~WorkingFolder();

private:
    std::filesystem::path previous;
};

/** Writes a mono 32-bit float WAV at path (folders made as needed) with a "smpl" loop over frames
    loopStart … loopStart + loopLength − 1 (no loop chunk when loopLength is 0). */
void writeResponseFile(const std::filesystem::path& path, const std::vector<float>& samples,
                       int32_t loopLength, int32_t loopStart = 0, int32_t rate = 44100);
} // namespace PatchEffectTests
