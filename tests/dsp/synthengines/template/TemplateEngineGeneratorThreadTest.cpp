// plume-sanitize: thread
// The engines with an arpeggiator or a step sequencer play notes through them on the audio thread
// (MIDI, serviceVoices, tempo notices, process) while an editing thread runs state changes that
// prepare them again, with parameter writes and the reset slot inside: every engine keeps its
// generators to one thread at a time, and ThreadSanitizer sees no unordered access.
#include "dsp/foundation/FourCharCode.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/voices/GROVOVoiceManagedDSP.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/synthengines/template/TemplateSynthEngines.h"
#include "tests/support/dsp/DspTestKit.h"
#include "tests/support/dsp/SignalLevels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

/** Grants every voice; counts what it hears with atomics, from either thread. */
class GrantingObserver : public vqObserver
{
public:
    void notify(vqDSP*, int32_t kind, int64_t, void* data, int64_t size, float) override
    {
        // The sender reads its answer from the same memory, so the grant is written only when the
        // payload is exactly one int32_t; other notices are just counted.
        if (kind == kindBudgetRequest && data != nullptr && size == sizeof(int32_t))
            *static_cast<int32_t*>(data) = 1;
        notices.fetch_add(1, std::memory_order_relaxed);
    }
    void resetNotice() override { resets.fetch_add(1, std::memory_order_relaxed); }

    // Relaxed order is enough for plain counters, and it adds no ordering between the two threads
    // that could hide an unordered access from ThreadSanitizer.
    std::atomic<int64_t> notices{0};
    std::atomic<int64_t> resets{0};
};

struct GeneratorCase
{
    const char* engine;
    /** Rows switched on before the threads start, and the row the editing thread toggles. */
    std::vector<const char*> onRows;
    // Null means no row is toggled; the test then keeps −1 as the row and the editing thread skips
    // the write.
    const char* toggled;
};

// Where the toggled row is also an onRows entry, the editing thread switches off and on the very
// row that was set before the start. The last two engines get state changes and resets only.
const GeneratorCase generatorCases[] = {
    {"J106", {"ArpeggiatorOnOff"}, "ArpeggiatorOnOff"},
    {"J106", {"ArpeggiatorOnOff", "ArpeggiatorHold"}, "ChordModeRecord"},
    {"OBSynth", {"ArpeggiatorOn"}, "ArpeggiatorOn"},
    {"OBSynth", {"StepSequencerOn", "StepSequencerPlayback"}, "StepSequencerRecord"},
    {"OBSynth", {"StepSequencerOn", "StepSequencerRecord"}, "StepSequencerPlayback"},
    {"SH101", {"ArpeggiatorUp"}, "ArpeggiatorUpDown"},
    {"SH101", {"StepSequencerPlayback"}, "StepSequencerRecord"},
    {"SH101", {"StepSequencerRecord"}, "StepSequencerTie"},
    {"FMBass", {}, nullptr},
    {"GrovoSynthDemo", {}, nullptr},
};

TarnMidiEvent noteEvent(bool on, int32_t key, int32_t frame)
{
    TarnMidiEvent e;
    e.kind = on ? TarnMidiEvent::noteOn : TarnMidiEvent::noteOff;
    e.key = uint8_t(key);
    e.value = on ? uint8_t(100) : uint8_t(0);
    e.gain = 1.0f;
    e.delay = frame;
    return e;
}

TEST(TemplateEngineGeneratorThreads, StateChangesWhileTheGeneratorsPlay)
{
    registerTemplateSynthEngines();
    constexpr int32_t block = 128;
    for (const GeneratorCase& c : generatorCases)
    {
        SCOPED_TRACE(std::string(c.engine) + (c.toggled != nullptr ? std::string(" ") + c.toggled : ""));
        TestSupport::Dsp::StubParent parent;
        TestSupport::Dsp::StreamDescription stream(48000.0f, block, 140.0);
        stream.setPosition(3.25);
        stream.setTransportRunning(true);
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, c.engine, &parent, stream.get());
        // Takes ownership of the created engine. Being declared after parent and stream, it is
        // destroyed before the objects it was built with.
        const std::unique_ptr<vqDSP> engine(entry.dsp);
        ASSERT_NE(engine, nullptr);
        auto* observer = new GrantingObserver;
        // Installed before prepare, so voice budget requests from that point on are granted. The
        // raw pointer is read again after the join, while the engine still exists.
        engine->setObserver(observer);
        engine->prepare(stream.get());
        for (const char* id : c.onRows)
        {
            const int64_t row = engine->findParameter(id, 0);
            ASSERT_GE(row, 0) << id;
            engine->setParameter(row, 1.0f);
        }
        const int64_t toggled = c.toggled != nullptr ? engine->findParameter(c.toggled, 0) : -1;
        if (c.toggled != nullptr)
        {
            ASSERT_GE(toggled, 0);
        }
        // The engine is held as a vqDSP, and serviceVoices is called through this second
        // interface.
        auto* managed = dynamic_cast<TarnGROVOVoiceManagedInterface*>(engine.get());
        ASSERT_NE(managed, nullptr);

        std::atomic<bool> stop{false};
        std::atomic<int> blocks{0};
        // The audio thread only records a bad sample here; the expectation itself runs on the test
        // thread after the join.
        std::atomic<bool> finite{true};
        std::thread audio(
            [&]
            {
                TestSupport::Dsp::ChannelBuffers out(2, block);
                for (int b = 0; !stop.load(); ++b)
                {
                    // The note-off names the key pressed three blocks earlier, since (b + 21) % 24
                    // equals (b − 3) mod 24: block 3 releases key 48 from block 0. The first three
                    // blocks release keys that are not down. The frames are independent, so an off
                    // can carry an earlier frame than the on sent before it: in block 19 they are
                    // 5 and 19.
                    TarnMidiEvent on = noteEvent(true, 48 + b % 24, b % block);
                    engine->handleMidiMessage(on.bytes(), on.delay);
                    TarnMidiEvent off = noteEvent(false, 48 + (b + 21) % 24, (b * 7) % block);
                    engine->handleMidiMessage(off.bytes(), off.delay);
                    if (b % 5 == 0) engine->tempoChanged(0x20 | 4, 0.0f);
                    managed->serviceVoices(block);
                    // The same buffers serve every block; without the clear, a frame the engine
                    // left unwritten would still hold the previous block's sample.
                    for (int32_t ch = 0; ch < 2; ++ch)
                        std::fill(out.channel(ch).begin(), out.channel(ch).end(), 0.0f);
                    int64_t flags = vqDSP::flagOutputSilent;
                    engine->process(out.inputs(), out.outputs(), block, &flags, 0);
                    if (!TestSupport::Dsp::allFinite(out.channel(0)) || !TestSupport::Dsp::allFinite(out.channel(1)))
                        finite.store(false);
                    // Counted after process returns, so the editing thread waits for finished
                    // blocks.
                    blocks.fetch_add(1);
                }
            });
        for (int change = 0; change < 40; ++change)
        {
            // At least three more blocks must finish before each change, which spreads the 40
            // changes over running audio and accounts for the 120 blocks checked below.
            const int before = blocks.load();
            while (blocks.load() < before + 3)
                std::this_thread::yield();
            ASSERT_TRUE(engine->handleCommand(fourCharCode("opbs"), 0, nullptr));
            // Even changes write 0 and odd ones 1, so a row that began switched on is turned off
            // by the first change. The write and the reset both fall between the two commands.
            if (toggled >= 0) engine->setParameter(toggled, float(change % 2));
            engine->reset();
            ASSERT_TRUE(engine->handleCommand(fourCharCode("opas"), 0, nullptr));
        }
        stop.store(true);
        audio.join();
        EXPECT_TRUE(finite.load());
        EXPECT_GT(blocks.load(), 120);
        // Each change calls reset once, so 40 changes must give exactly 40 notices; a lost or
        // doubled one fails.
        EXPECT_EQ(observer->resets.load(), 40);
    }
}
} // namespace
