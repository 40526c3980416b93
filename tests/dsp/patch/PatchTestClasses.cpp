/*
 * Provides parts whose behaviour is simple enough to predict, so that tests can see what a patch
 * does with them. registerTestClasses makes them available by type name, and the parameter tables
 * describe them to the patch. When rendering, the parts share the patch's buffers and a flags
 * word: a source clears buffers still marked for clearing, writes its signal and drops the
 * output-silent flag, so the order of the parts matters. Commands hand a part its slot, which
 * TestRouter needs before it can render its children or pass messages on to them.
 */
#include "tests/dsp/patch/PatchTestClasses.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"

#include <cstring>
#include <iterator>
#include <mutex>

namespace PatchTests
{
namespace
{
// The type is a local static because partTable and textTable take its address while they are being
// initialised. Calling the function builds it in time, and the address stays valid afterwards.
const vqParameterTypeFloat& floatType()
{
    static const vqParameterTypeFloat type("%.2f", "u", 0.0f, 1.0f);
    return type;
}
const vqParameterTypeString& optionType()
{
    static const vqParameterTypeString type("Ramp|Step|Hold", -1);
    return type;
}
const vqParameterTypeInt& stepType()
{
    static const vqParameterTypeInt type("%d", nullptr, 0, 10);
    return type;
}

// TestPart passes this table with the counts 3 and 4, so "Hidden" has to stay the last row.
const vqParameterDescriptor partTable[] = {
    {"Gain", "Gain", &floatType(), nullptr, 0, 0, 0.5f, 0},
    {"Shape", "Shape", &optionType(), nullptr, 1, 0, 0.0f, 0},
    {"Steps", "Steps", &stepType(), nullptr, 2, 0, 0.0f, 0},
    {"Hidden", "Hidden", &floatType(), nullptr, 3, 0, 0.25f, 0},
};

// Builds the 101 rows on the first call. call_once lets parts be created from several threads
// without one of them seeing a half-filled table.
vqParameterDescriptor* tablePartRows()
{
    static vqParameterDescriptor rows[101];
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       // The rows keep pointers into this array, so it has to be static as well.
                       // The longest text, "P100", takes 5 of the 8 bytes.
                       static char ids[101][8];
                       for (int i = 0; i < 101; ++i)
                       {
                           std::snprintf(ids[i], sizeof ids[i], "P%d", i);
                           rows[i] = {ids[i], ids[i], &floatType(), nullptr, i, 0, 0.5f, 0};
                       }
                       rows[100].group = int32_t(fourCharCode("offs"));
                   });
    return rows;
}

// The text and data rows have no parameter type. Their numbers 1 and 2 are the codes under which
// TestTextPart takes and returns their content.
const vqParameterDescriptor textTable[] = {
    {"Amount", "Amount", &floatType(), nullptr, 0, 0, 0.5f, 0},
    {"Label", nullptr, nullptr, nullptr, 1, vqParameterDescriptor::groupText, 0.0f, 0},
    {"Blob", nullptr, nullptr, nullptr, 2, 0, 0.0f, 0},
};
} // namespace

// Counts the existing TestPart objects, including those of derived classes, so that a test can
// check that a patch destroys its parts. TestTablePart and TestTextPart derive from vqDSP directly
// and are not counted.
std::atomic<int> TestPart::alive{0};

TestPart::TestPart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(partTable, 3, 4);
    ++alive;
}

TestPart::~TestPart()
{
    --alive;
}

// Keeps the two pointers without copying or owning what they point to. It returns false even for
// the codes it records, so the result does not tell whether a command was kept.
bool TestPart::handleCommand(uint32_t code, int64_t, void* data)
{
    if (code == fourCharCode("Tnpc")) slot = data;
    if (code == fourCharCode("Tnps")) settings = data;
    return false;
}

// Answers the chain code only while answersChain is set, and leaves everything else to vqDSP. The
// result points to a member, so it lasts no longer than the part. Its link is reset on each query,
// so one set after an earlier query is not handed out again.
const void* TestPart::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("Tnls") && answersChain)
    {
        record.next = nullptr;
        if (size != nullptr) *size = sizeof record;
        return &record;
    }
    return vqDSP::getProperty(code, size);
}

// Adds 0.001 to the first channel only, so the number of parts that ran can be read from the
// level: three in a row add 0.003. Frames are counted even without outputs, and flags may be null
// here, unlike in the derived sources.
int64_t TestPart::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    framesProcessed += frames;
    if (outputs != nullptr)
        for (int64_t i = 0; i < frames; ++i)
            outputs[0][offset + i] += 0.001f;
    if (flags != nullptr) *flags &= ~vqDSP::flagOutputSilent;
    return 0;
}

bool TestPart::handleMidiMessage(const uint8_t* message, int64_t)
{
    // Beyond 64 records the count stops and later ones are dropped, yet the message is still
    // reported as handled.
    if (receivedCount < int(std::size(received)))
        received[receivedCount++] = TarnNoteEvent::fromBytes(message);
    return true;
}

namespace
{
/** What a source does first with buffers that still have to be cleared. */
void clearIfAsked(float* const* outputs, int64_t frames, int64_t* flags, int64_t offset)
{
    // Clears only this call's frames in the channels of the current layout. Dropping the flag
    // afterwards is what lets the next source add to the signal instead of wiping it.
    if ((*flags & vqDSP::flagClearOutputs) == 0) return;
    for (int32_t k = 0; k < TarnPatch::layoutChannels(*flags); ++k)
        std::memset(outputs[k] + offset, 0, size_t(frames) * sizeof(float));
    *flags &= ~vqDSP::flagClearOutputs;
}
} // namespace

// Adds to the buffers, so sources sum up: two with a level of 0.5 leave 1.0 after a clear. The
// clearing has to come first, or it would erase the level just added.
int64_t TestConstant::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                              int64_t offset)
{
    framesProcessed += frames;
    clearIfAsked(outputs, frames, flags, offset);
    const float level = getParameter(0);
    for (int32_t k = 0; k < TarnPatch::layoutChannels(*flags); ++k)
        for (int64_t j = 0; j < frames; ++j)
            outputs[k][offset + j] += level;
    *flags &= ~vqDSP::flagOutputSilent;
    return 0;
}

// Overwrites the third channel instead of adding to it, because a narrower layout leaves that
// channel out of the clearing. The caller must pass at least three channel buffers whatever the
// layout says.
int64_t TestCentre::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    framesProcessed += frames;
    clearIfAsked(outputs, frames, flags, offset);
    for (int64_t j = 0; j < frames; ++j)
        outputs[2][offset + j] = getParameter(0);
    *flags |= 0x40;
    *flags &= ~vqDSP::flagOutputSilent;
    return 0;
}

// The clearing runs on the layout as it arrived, before the flags are widened. The third and
// fourth channels may therefore hold old samples, so they are assigned, not added to.
int64_t TestWiden::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    framesProcessed += frames;
    clearIfAsked(outputs, frames, flags, offset);
    for (int32_t k = 2; k < 4; ++k)
        for (int64_t j = 0; j < frames; ++j)
            outputs[k][offset + j] = getParameter(0);
    *flags |= TarnPatch::layoutFlags(4);
    *flags &= ~vqDSP::flagOutputSilent;
    return 0;
}

// Appends each block to the taps, so a tap holds the whole signal over several calls: two blocks
// of 512 frames give 1024 samples. The vectors belong to the test, and a channel without a tap is
// not read. The buffers are left unchanged and the clear flag is not acted on.
int64_t TestProbe::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    framesProcessed += frames;
    for (int32_t k = 0; k < 4; ++k)
        if (taps[k] != nullptr)
            taps[k]->insert(taps[k]->end(), outputs[k] + offset, outputs[k] + offset + frames);
    // The part adds no sound of its own, so its output counts as audible only when its input does.
    if ((*flags & vqDSP::flagInputSilent) == 0) *flags &= ~vqDSP::flagOutputSilent;
    return 0;
}

int64_t TestRouter::process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    framesProcessed += frames;
    auto* patch = static_cast<TarnPatch*>(findPatch(parent));
    const auto* own = static_cast<const TarnPartSlot*>(slot);
    // Without a patch above it, or before the command that delivers the slot, there are no
    // children to reach.
    if (patch == nullptr || own == nullptr) return 0;
    // The slots lie in one flat array with each part's descendants right behind it, and childCount
    // covers all of them. Stepping by childCount + 1 therefore visits direct children only. With
    // own->childCount 3 and one descendant under the first child, k is 1, then 3, then 4, which
    // ends the loop.
    for (int32_t k = 1; k <= own->childCount; k += own[k].childCount + 1)
        patch->processPartEntry(outputs, frames, flags, offset, &own[k]);
    return 0;
}

// Records the message first and ignores that result, so children still get messages after the
// router's own 64 records are full.
bool TestRouter::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    TestPart::handleMidiMessage(message, frameOffset);
    auto* patch = static_cast<TarnPatch*>(findPatch(parent));
    if (patch != nullptr && slot != nullptr)
        patch->forwardToChildren(static_cast<const TarnPartSlot*>(slot), message);
    return true;
}

TestTablePart::TestTablePart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(tablePartRows(), 101, 101);
}

TestTextPart::TestTextPart(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(textTable, 1, 3);
}

// The blocks keep copies, so the caller's data need not outlive the call. With size 0 the block
// measures a text and stores it with its terminator.
bool TestTextPart::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code == 1) return label.assign(data, size);
    if (code == 2) return data != nullptr && blob.assign(data, size);
    return false;
}

// Hands out the block's own memory, which the part goes on owning. An empty block gives null and a
// size of 0.
const void* TestTextPart::getProperty(uint32_t code, size_t* size)
{
    if (code == 1) return label.get(size);
    if (code == 2) return blob.get(size);
    return vqDSP::getProperty(code, size);
}

// Has to run before a patch loads a document that names these types; the rigs call it while
// constructing their patch. Later calls do nothing. Several names create the same class and differ
// only in the kind, so the tests can tell how a patch treats each kind while the part behaves the
// same.
void registerTestClasses()
{
    static std::once_flag once;
    std::call_once(
        once,
        []
        {
            TarnClassRegistry::registerClass("TestGroup", &createTarnObject<TestPart>, kindGroup);
            TarnClassRegistry::registerClass("TestMidiPart", &createTarnObject<TestPart>, kindMidiPart);
            TarnClassRegistry::registerClass("TestInstrument", &createTarnObject<TestPart>, kindInstrument);
            TarnClassRegistry::registerClass("TestNoteEffect", &createTarnObject<TestPart>, kindNoteEffect);
            TarnClassRegistry::registerClass("TestEffect", &createTarnObject<TestPart>, kindEffect);
            TarnClassRegistry::registerClass("TestTablePart", &createTarnObject<TestTablePart>,
                                             kindInstrument);
            TarnClassRegistry::registerClass("TestTextPart", &createTarnObject<TestTextPart>, kindEffect);
            TarnClassRegistry::registerClass("TestConstant", &createTarnObject<TestConstant>, kindInstrument);
            TarnClassRegistry::registerClass("TestConstantEffect", &createTarnObject<TestConstant>,
                                             kindEffect);
            TarnClassRegistry::registerClass("TestCentre", &createTarnObject<TestCentre>, kindEffect);
            TarnClassRegistry::registerClass("TestWiden", &createTarnObject<TestWiden>, kindEffect);
            TarnClassRegistry::registerClass("TestProbe", &createTarnObject<TestProbe>, kindEffect);
            TarnClassRegistry::registerClass("TestRouter", &createTarnObject<TestRouter>, kindMidiPart);
        });
}
} // namespace PatchTests
