#pragma once

#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "tests/dsp/patch/PatchTestClasses.h"
#include "tests/support/dsp/DspTestKit.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace PatchTests
{
/** A patch without collaborators at 48 kHz, with the test classes registered. */
struct PatchRig
{
    PatchRig() : patch((registerTestClasses(), nullptr), stream.get(), nullptr, nullptr, nullptr) {}

    TestSupport::Dsp::StreamDescription stream;
    TarnPatch patch;
};

/** A patch that renders into a stereo host through a stream manager, with a pool of 16 voices,
    at 48 kHz and the given block size; the patch works on eight channel buffers of its own. */
struct StreamPatchRig
{
    explicit StreamPatchRig(int32_t blockSize = 512)
        : stream(48000.0f, blockSize), pool(256, 16),
          patch((registerTestClasses(), nullptr), stream.get(), nullptr, &pool, &streams)
    {
        streams.setFormat(blockSize, 2, 2);
        for (int32_t k = 0; k < 8; ++k)
        {
            buffers[k].assign(size_t(blockSize), 0.0f);
            channels[k] = buffers[k].data();
        }
        for (int32_t k = 0; k < 2; ++k)
        {
            host[k].assign(size_t(blockSize), 0.0f);
            hostChannels[k] = host[k].data();
        }
    }

    /** One block of n frames through the stream manager; the host output holds the result. */
    void render(int32_t n)
    {
        streams.beginBlock(nullptr, hostChannels, n, 0);
        patch.process(nullptr, channels, n, nullptr, 0);
        streams.endBlock(nullptr, hostChannels, n, 0);
    }

    TestSupport::Dsp::StreamDescription stream;
    TarnStreamManager streams;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::vector<float> buffers[8];
    float* channels[8] = {};
    std::vector<float> host[2];
    float* hostChannels[2] = {};
};

/** A patch document around body. */
inline std::string patchDocument(const std::string& body)
{
    return "<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">" + body + "</TarnPatch>";
}

/** A part element; attributes as written ("Type=\"TestEffect\" Mute=\"On\""). */
inline std::string partElement(const std::string& attributes, const std::string& body = "")
{
    return "<TarnPart " + attributes + ">" + body + "</TarnPart>";
}

/** Loads a patch document; false when the patch refused it. */
inline bool load(TarnPatch& patch, const std::string& text)
{
    return patch.setState(text.c_str(), int64_t(text.size()), false, false);
}

inline TestPart* testPart(TarnPatch& patch, int32_t index)
{
    return dynamic_cast<TestPart*>(patch.getPartDsp(index));
}

/** A patch document of parts of these types, in order. */
inline std::string partsDocument(std::initializer_list<const char*> types)
{
    std::string body;
    for (const char* type : types)
        body += partElement(std::string("Type=\"") + type + "\"");
    return patchDocument(body);
}

/** The normalised value of a stepped parameter of the patch at index n of its type. */
inline float patchStep(TarnPatch& patch, int32_t parameter, int32_t n)
{
    return patch.getParameterDescriptor(parameter)->type->indexToNormalised(n);
}
} // namespace PatchTests
