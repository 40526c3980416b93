#pragma once

// Every row of the built-in class table played the way a patch plays it: a document of a source,
// the row and a probe loaded into a patch and run through the patch's own calls, and the same
// class created by name and run directly with the same calls, the same input and the same notes.
// Header-only: the programs that use it link the synth engines (their rows need the engines'
// creators), the other programs of the folder do not.
#include "dsp/foundation/vqDSP.h"
#include "dsp/patch/TarnBuiltInClasses.h"
#include "dsp/patch/TarnNoteEvent.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/streams/TarnStreamManager.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/SynthEngineCreators.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/EngineSetup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace BuiltInTable
{
using namespace Duzar::Ruzave;

constexpr int32_t block = 256;
constexpr int32_t bufferChannels = 8;
/** Frames of noise at the start of a run; the impulse follows, then silence for the tail. */
constexpr int64_t noiseFrames = 4096;
constexpr int64_t impulseFrame = 6000;

/** Whether a row of this kind gets notes, and whether it gets the test signal as its input. */
inline bool takesNotes(int32_t kind)
{
    return kind == kindInstrument || kind == kindNoteEffect || kind == kindMidiPart;
}
inline bool takesAudio(int32_t kind)
{
    return kind == kindNoteEffect || kind == kindEffect;
}

/** The test signal: quiet noise, a full-scale impulse, silence. Both sides differ. */
inline float signalAt(int64_t frame, int32_t channel)
{
    if (frame == impulseFrame) return 1.0f;
    if (frame < 0 || frame >= noiseFrames) return 0.0f;
    uint32_t h = uint32_t(frame) * 2654435761u ^ uint32_t(channel + 1) * 0x9E3779B9u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return (float(h & 0xFFFFFF) / 8388608.0f - 1.0f) * 0.3f;
}

/** Writes the test signal over the first two channels of the layout when its feed is on; does
    nothing otherwise (an instrument's buffers then still wait to be cleared). */
class TableSource : public vqDSP
{
public:
    using vqDSP::vqDSP;
    bool prepare(vqStreamInfo* info) override
    {
        vqDSP::prepare(info);
        next = 0;
        return true;
    }
    int64_t process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override
    {
        if (feed && flags != nullptr)
        {
            for (int32_t k = 0; k < TarnPatch::layoutChannels(*flags); ++k)
                for (int64_t j = 0; j < frames; ++j)
                    outputs[k][offset + j] = k < 2 ? signalAt(next + j, k) : 0.0f;
            *flags &= ~(vqDSP::flagOutputSilent | vqDSP::flagClearOutputs);
        }
        next += frames;
        return 0;
    }
    bool feed = false;
    int64_t next = 0;
};

/** Keeps every channel of the layout it finds, block after block; a block that is flagged silent
    is kept as silence (its buffers may hold anything). */
class TableProbe : public vqDSP
{
public:
    using vqDSP::vqDSP;
    int64_t process(const float* const*, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override
    {
        capture(outputs, frames, flags != nullptr ? *flags : 0, offset);
        return 0;
    }
    void capture(const float* const* buffers, int64_t frames, int64_t flags, int64_t offset)
    {
        const bool silent = (flags & vqDSP::flagOutputSilent) != 0;
        const int32_t n = TarnPatch::layoutChannels(flags);
        for (int32_t k = 0; k < bufferChannels; ++k)
            for (int64_t j = 0; j < frames; ++j)
                taps[k].push_back(silent || k >= n ? 0.0f : buffers[k][offset + j]);
    }
    std::vector<float> taps[bufferChannels];
};

/** The host's side of the voice budget: every request is granted (the voice-managed engines start
    no voice without an observer that grants one). Keeps nothing, so any thread may call it. */
class VoiceGrant : public vqObserver
{
public:
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        if (kind != kindBudgetRequest || data == nullptr || size != int64_t(sizeof(int32_t))) return;
        const int32_t granted = 1;
        std::memcpy(data, &granted, sizeof granted);
    }
    void resetNotice() override {}
};

inline void registerTableClasses()
{
    static const bool once = []
    {
        registerSynthEngineCreators();
        TarnClassRegistry::registerClass("Table.Source", &createTarnObject<TableSource>, kindEffect);
        TarnClassRegistry::registerClass("Table.Probe", &createTarnObject<TableProbe>, kindEffect);
        return true;
    }();
    (void)once;
}

/** A host for a patch or a directly driven object: stream information, a content manager, a
    stream manager with a stereo host whose input carries the test signal, a pool of voices roomy
    enough for every engine, and a patch (the parent of a directly driven object, or the one under test). */
struct Host
{
    explicit Host(float rate)
        : stream((registerTableClasses(), rate), block),
          pool(size_t(1) << 17, size_t(TarnVoiceManager::maxVoices)),
          patch(&parent, stream.get(), &manager, &pool, &streams)
    {
        streams.setFormat(block, 2, 2);
        for (int32_t k = 0; k < 2; ++k)
        {
            hostIn[k].assign(size_t(block), 0.0f);
            hostOut[k].assign(size_t(block), 0.0f);
            hostInputs[k] = hostIn[k].data();
            hostOutputs[k] = hostOut[k].data();
        }
        for (int32_t k = 0; k < bufferChannels; ++k)
        {
            buffers[k].assign(size_t(block), 0.0f);
            channels[k] = buffers[k].data();
        }
    }

    void beginBlock(int64_t start)
    {
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t j = 0; j < block; ++j)
                hostIn[k][size_t(j)] = signalAt(start + j, k);
        streams.beginBlock(hostInputs, hostOutputs, block, 0);
    }
    void endBlock()
    {
        streams.endBlock(hostInputs, hostOutputs, block, 0);
        stream.info.advancePosition(block);
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    content manager;
    TarnStreamManager streams;
    TarnVoiceManager pool;
    TarnPatch patch;
    std::vector<float> hostIn[2], hostOut[2];
    float* hostInputs[2] = {};
    float* hostOutputs[2] = {};
    std::vector<float> buffers[bufferChannels];
    float* channels[bufferChannels] = {};
};

/** The patch document that plays one row: the source, the row with its text parameters, the
    probe. */
inline std::string rowDocument(const char* name, const TestSupport::Dsp::EngineSetup& setup)
{
    std::string row = std::string("<TarnPart Type=\"") + name + "\">";
    for (const auto& [id, text] : setup.texts)
        row += "<" + id + ">" + text + "</" + id + ">";
    row += "</TarnPart>";
    return std::string("<?xml version=\"1.0\"?><TarnPatch Version=\"1.0\">") +
           "<TarnPart Type=\"Table.Source\"></TarnPart>" + row +
           "<TarnPart Type=\"Table.Probe\"></TarnPart></TarnPatch>";
}

/** The notes of a run: a chord struck at the start, held, released half-way. */
struct NoteEvent
{
    int32_t block;
    uint8_t key;
    uint8_t velocity; ///< 0: note off
};
constexpr NoteEvent runNotes[] = {{0, 60, 100}, {1, 64, 90}, {2, 67, 110},
                                  {24, 60, 0},  {24, 64, 0}, {24, 67, 0}};
constexpr int32_t runBlocks = 48;
/** The block before which both drivers call the reset slot a second time. */
constexpr int32_t resetBlock = 32;

/** The note-event record the patch builds from a MIDI note with its default settings. */
inline TarnNoteEvent noteRecord(const NoteEvent& n)
{
    TarnNoteEvent r;
    if (n.velocity > 0)
    {
        r.kind = TarnNoteEvent::noteOn;
        r.data2 = n.velocity;
        r.setWord1(int32_t(0));
        r.setWord2(int32_t(0));
        r.word3 = 1.0f;
    }
    else
        r.kind = TarnNoteEvent::noteOff;
    r.data1 = n.key;
    return r;
}

/** One row played through a patch: returns the probe's capture, empty when the document did not
    load as three parts. */
struct PatchRun
{
    explicit PatchRun(float rate) : host(rate) {}

    bool load(const char* name, int32_t kind, const TestSupport::Dsp::EngineSetup& setup = {})
    {
        const std::string document = rowDocument(name, setup);
        if (!host.patch.setState(document.c_str(), int64_t(document.size()), false, false)) return false;
        if (host.patch.getPartCount() != 3) return false;
        source = dynamic_cast<TableSource*>(host.patch.getPartDsp(0));
        probe = dynamic_cast<TableProbe*>(host.patch.getPartDsp(2));
        if (source == nullptr || probe == nullptr) return false;
        source->feed = takesAudio(kind);
        notes = takesNotes(kind);
        vqDSP* row = host.patch.getPartDsp(1);
        for (const auto& [index, value] : setup.values)
            host.patch.setPartParameterByIndex(1, int32_t(index), value);
        setup.sendCommands(*row);
        row->setObserver(new VoiceGrant);
        return true;
    }
    void start()
    {
        host.patch.prepare(host.stream.get());
        host.patch.reset();
    }
    void renderBlock(int32_t b)
    {
        if (notes)
            for (const NoteEvent& n : runNotes)
                if (n.block == b)
                {
                    const uint8_t message[3] = {uint8_t(n.velocity > 0 ? 0x90 : 0x80), n.key, n.velocity};
                    host.patch.handleMidiMessage(message, 0);
                }
        if (b == resetBlock) host.patch.reset();
        host.beginBlock(int64_t(b) * block);
        host.patch.process(nullptr, host.channels, block, nullptr, 0);
        host.endBlock();
    }

    Host host;
    TableSource* source = nullptr;
    TableProbe* probe = nullptr;
    bool notes = false;
};

/** The same row created by name and driven directly, under a patch of its own as its parent
    (the voices, streams and settings a part reaches through its parent), with the calls the
    patch makes and the patch's walk over the source, the row and the probe. */
struct DirectRun
{
    DirectRun(float rate, const char* name, int32_t kind, const TestSupport::Dsp::EngineSetup& setup = {})
        : host(rate), source(&host.patch, host.stream.get()), probe(&host.patch, host.stream.get())
    {
        TarnClassRegistry::createInstance(entry, name, &host.patch, host.stream.get());
        dsp.reset(entry.dsp);
        if (!dsp) return;
        // What a patch hands a part it creates: its settings block, the text parameters of its
        // document, then the part's place.
        dsp->handleCommand(TarnPatch::commandSettings, sizeof(TarnPartSettings),
                           const_cast<TarnPartSettings*>(&host.patch.getPartSettings()));
        setup.sendTexts(*dsp);
        dsp->handleCommand(TarnPatch::commandSlot, sizeof(TarnPartSlot), &slot);
        setup.setValues(*dsp);
        setup.sendCommands(*dsp);
        dsp->setObserver(new VoiceGrant);
        source.feed = takesAudio(kind);
        notes = takesNotes(kind);
    }
    void start()
    {
        // The parent is a patch: prepared first, as a patch prepares itself before its parts.
        host.patch.prepare(host.stream.get());
        source.prepare(host.stream.get());
        dsp->prepare(host.stream.get());
        dsp->reset();
    }
    void renderBlock(int32_t b)
    {
        if (notes)
            for (const NoteEvent& n : runNotes)
                if (n.block == b)
                {
                    const TarnNoteEvent record = noteRecord(n);
                    dsp->handleMidiMessage(record.bytes(), 0);
                }
        if (b == resetBlock) dsp->reset();
        host.beginBlock(int64_t(b) * block);
        int64_t flags = vqDSP::flagInputSilent | vqDSP::flagOutputSilent | vqDSP::flagClearOutputs;
        source.process(host.channels, host.channels, block, &flags, 0);
        if ((flags & vqDSP::flagOutputSilent) == 0) flags &= ~vqDSP::flagInputSilent;
        dsp->process(host.channels, host.channels, block, &flags, 0);
        probe.capture(host.channels, block, flags, 0);
        // The patch hands a block that sounded to its output and leaves its buffers cleared.
        if ((flags & vqDSP::flagOutputSilent) == 0)
            for (int32_t k = 0; k < TarnPatch::layoutChannels(flags); ++k)
                std::fill(host.buffers[k].begin(), host.buffers[k].end(), 0.0f);
        host.endBlock();
    }

    Host host;
    TarnPartEntry entry;
    TarnPartSlot slot{&entry, false, 0};
    std::unique_ptr<vqDSP> dsp;
    TableSource source;
    TableProbe probe;
    bool notes = false;
};
} // namespace BuiltInTable
