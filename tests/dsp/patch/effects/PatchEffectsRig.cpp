/*
 * Builds a patch around a single part and drives it block by block without a host. The constructor
 * registers the part types, loads a one-part patch from XML and prepares it. process then wraps
 * the part's own call in the begin and end of a streams block and moves the stream position on.
 * writeResponseFile and WorkingFolder look after the disk side: a response written below a folder
 * can be opened by its relative path while that folder is current.
 */
#include "tests/dsp/patch/effects/PatchEffectsRig.h"

#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/effects/AudioInput.h"
#include "dsp/patch/effects/AudioRecorder.h"
#include "dsp/patch/effects/ConvolutionLeslie.h"
#include "dsp/patch/effects/Metronome.h"
#include "dsp/patch/effects/TuningReference.h"

#include <cstring>
#include <fstream>

using namespace Duzar::Ruzave;

namespace PatchEffectTests
{
void registerPatchEffects()
{
    // The names must match the Type attribute in the XML that the rig builds.
    TarnClassRegistry::registerClass("ConvolutionLeslie", &createTarnObject<ConvolutionLeslie>, kindEffect);
    TarnClassRegistry::registerClass("Metronome", &createTarnObject<Metronome>, kindEffect);
    TarnClassRegistry::registerClass("AudioInput", &createTarnObject<AudioInput>, kindEffect);
    TarnClassRegistry::registerClass("AudioRecorder", &createTarnObject<AudioRecorder>, kindEffect);
    TarnClassRegistry::registerClass("TuningReference", &createTarnObject<TuningReference>, kindInstrument);
}

bool RecordingParent::handleCommand(uint32_t code, int64_t argument, void* data)
{
    // Only the first byte of the data is kept, not the pointer, so a record stays valid after the
    // call. -1 means there was no byte to read, which keeps it distinct from a byte of 0.
    commands.push_back(
        {code, argument, data != nullptr && argument > 0 ? int32_t(*static_cast<uint8_t*>(data)) : -1});
    return true;
}

// The comma expression registers the part types before the patch is constructed, so they are known
// by the time setState names one.
PatchEffectRig::PatchEffectRig(const char* type, float rate, int32_t block, double tempo, int32_t inputLayout,
                               bool withParent)
    : stream(rate, block, tempo), patch((registerPatchEffects(), withParent ? &parent : nullptr),
                                        stream.get(), &contentManager, nullptr, &streams)
{
    // The commands come on the audio thread: room for them up front.
    parent.commands.reserve(256);
    // The host's main outputs follow its layout, at least a stereo pair.
    const int32_t mainOutputs = std::max(inputLayout, 2);
    streams.setFormat(block, inputLayout, mainOutputs);
    // Even a layout of 0 gets one silent input channel.
    hostInputs.assign(size_t(std::max(inputLayout, 1)), std::vector<float>(size_t(block), 0.0f));
    hostOutputs.assign(size_t(mainOutputs), std::vector<float>(size_t(block), 0.0f));
    // The type goes in unescaped, so it must be a plain registered name.
    const std::string text =
        std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\"><TarnPart Type=\"") + type +
        "\"/></TarnPatch>";
    patch.setState(text.c_str(), int64_t(text.size()), false, false);
    patch.prepare(stream.get());
}

void PatchEffectRig::setHostInput(int32_t channel, const std::vector<float>& samples)
{
    // Replaces the whole channel, which must be one the constructor made. The length is free,
    // since process pads with zeros.
    hostInputs[size_t(channel)] = samples;
}

void PatchEffectRig::process(vqDSP* dsp, float* const* buffers, int32_t frames, int64_t* flags, int64_t frame)
{
    std::vector<float*> inputs;
    for (auto& channel : hostInputs)
    {
        // Growing may move the samples, so the pointer is taken afterwards. Frame 512 with 256
        // frames needs 768 samples.
        if (channel.size() < size_t(frame + frames)) channel.resize(size_t(frame + frames), 0.0f);
        inputs.push_back(channel.data() + frame);
    }
    std::vector<float*> outputs;
    // Outputs start at the front each time, so they hold the latest block only, and frames must
    // not exceed the block size given to the constructor.
    for (auto& channel : hostOutputs)
        outputs.push_back(channel.data());
    streams.beginBlock(inputs.data(), outputs.data(), frames, 0);
    // The same buffers serve as input and output, so the caller's samples are overwritten.
    dsp->process(buffers, buffers, frames, flags, 0);
    streams.endBlock(inputs.data(), outputs.data(), frames, 0);
    // This moves the stream's own position; frame only selects the host input, and the caller has
    // to advance it.
    stream.info.advancePosition(frames);
}

// The old folder is saved in the initialiser, before the body changes it. The current folder
// belongs to the whole process, so other threads see the change too.
WorkingFolder::WorkingFolder(const std::filesystem::path& folder) : previous(std::filesystem::current_path())
{
    std::filesystem::current_path(folder);
}

WorkingFolder::~WorkingFolder()
{
    std::filesystem::current_path(previous);
}

namespace
{
void put32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

void put16(std::string& out, uint16_t v)
{
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
} // namespace

void writeResponseFile(const std::filesystem::path& path, const std::vector<float>& samples,
                       int32_t loopLength, int32_t loopStart, int32_t rate)
{
    // The body begins after the RIFF size field, so its length is the value of that field.
    std::string body = "WAVE";
    body += "fmt ";
    put32(body, 16);
    put16(body, 3); // IEEE float
    put16(body, 1);
    put32(body, uint32_t(rate));
    put32(body, uint32_t(rate * 4));
    put16(body, 4);
    put16(body, 32);
    // A loop length of 0 writes no "smpl" chunk at all, giving a file without a loop.
    if (loopLength > 0)
    {
        body += "smpl";
        // Nine 32-bit header fields, the eighth being the number of loops, and six more for the
        // one loop.
        put32(body, 36 + 24);
        for (uint32_t v : {0u, 0u, 0u, 60u, 0u, 0u, 0u, 1u, 0u})
            put32(body, v);
        // The loop end is inclusive: start 0 and length 300 give 299.
        for (uint32_t v : {0u, 0u, uint32_t(loopStart), uint32_t(loopStart + loopLength - 1), 0u, 0u})
            put32(body, v);
    }
    body += "data";
    put32(body, uint32_t(samples.size() * 4));
    const size_t at = body.size();
    body.resize(at + samples.size() * 4);
    std::memcpy(body.data() + at, samples.data(), samples.size() * 4);
    std::string file = "RIFF";
    put32(file, uint32_t(body.size()));
    file += body;
    // An output stream does not create folders, so they have to exist first.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the file can be read on return.
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
}
} // namespace PatchEffectTests
