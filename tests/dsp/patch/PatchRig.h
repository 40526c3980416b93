#pragma once

#include "dsp/patch/TarnPatch.h"
#include "tests/dsp/patch/PatchTestClasses.h"
#include "tests/support/dsp/DspTestKit.h"

#include <string>

namespace PatchTests
{
/** A patch without collaborators at 48 kHz, with the test classes registered. */
struct PatchRig
{
    PatchRig() : patch((registerTestClasses(), nullptr), stream.get(), nullptr, nullptr, nullptr) {}

    TestSupport::Dsp::StreamDescription stream;
    TarnPatch patch;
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
} // namespace PatchTests
