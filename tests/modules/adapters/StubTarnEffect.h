/*
 * Supplies an effect that records how it is called, and wraps it in the real module template so
 * that tests can watch the adapter from the inside. Each override writes to the stub's log and,
 * where the base class has work to do, passes the call on. The stub types have to be registered
 * before a module can be made by key; AdapterSetup does this once its engine exists, and its add()
 * then makes the modules.
 */
#pragma once

#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "engine/modules/PluginFactory.h"
#include "modules/adapters/ReruTarnEffect.h"
#include "tests/engine/EngineFixture.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace AdapterTest
{
/** What a stub effect saw. Fixed arrays, so that logging never allocates. */
struct StubLog
{
    // The arrays are used as rings: the counters keep rising and the slot is the count modulo 256.
    // The 257th call therefore overwrites slot 0, and a test that reads by call number has to stay
    // within 256 calls.
    static constexpr int capacity = 256;

    int prepares = 0;
    int tempoNotices = 0;
    std::int32_t lastTempoFlags = 0;
    double lastTempo = 0.0;
    int processCalls = 0;
    std::array<std::int64_t, capacity> frames{};
    std::array<std::int64_t, capacity> flagsSeen{};
    std::array<double, capacity> positions{};
    std::array<double, capacity> barStarts{};
    int parameterWrites = 0;
    std::array<std::int64_t, capacity> writtenIndices{};
    std::array<float, capacity> writtenValues{};
    // Atomic because reset() can run on a thread other than the one where the test reads the
    // count.
    std::atomic<int> idles{0};
    std::atomic<bool> idleOffAudioThread{false};
};

/** A stub effect of 11 visible and 23 total parameters; entry 7 has no descriptor. Its process
    scales the input by 1 + parameter 0 and logs the call. */
class StubEffect : public Duzar::Ruzave::TarnEffect
{
public:
    static constexpr std::int64_t visible = 11;
    static constexpr std::int64_t total = 23;
    // Lies below the visible count, so a walk over the visible parameters meets the gap.
    static constexpr std::int64_t missingDescriptor = 7;

    StubEffect(Duzar::Ruzave::vqDSP_Parent* parent, Duzar::Ruzave::vqStreamInfo* info)
        : TarnEffect(parent, info)
    {
        setParameterTable(table(), visible, total);
    }

    bool prepare(Duzar::Ruzave::vqStreamInfo* info) override
    {
        ++log.prepares;
        return TarnEffect::prepare(info);
    }
    // The tempo argument is ignored; the log takes the tempo from the stream info, or 0.0 when
    // there is none.
    void tempoChanged(std::int32_t flags, float) override
    {
        ++log.tempoNotices;
        log.lastTempoFlags = flags;
        log.lastTempo = streamInfo != nullptr ? streamInfo->tempo : 0.0;
    }
    std::int64_t process(const float* const* inputs, float* const* outputs, std::int64_t frames,
                         std::int64_t* flags, std::int64_t offset) override
    {
        // Everything is logged before the flags are changed below, so flagsSeen holds what the
        // caller passed in. A -1 stands for a null flags pointer or missing stream info.
        const int n = log.processCalls++ % StubLog::capacity;
        log.frames[n] = frames;
        log.flagsSeen[n] = flags != nullptr ? *flags : -1;
        log.positions[n] = streamInfo != nullptr ? streamInfo->position : -1.0;
        log.barStarts[n] = streamInfo != nullptr ? streamInfo->phaseOrigin : -1.0;
        if (sleepsOnSilence && flags != nullptr && (*flags & flagInputSilent) != 0)
        {
            // Asleep: it reports a silent output and writes nothing.
            *flags |= flagOutputSilent;
            return 0;
        }
        // Lowers a silent mark left over from an earlier call. This comes before the pass-through
        // exit, so that path reports sound too.
        if (flags != nullptr) *flags &= ~flagOutputSilent;
        // Writes nothing, so the input comes through only when input and output are the same
        // buffers.
        if (passThrough) return 0;
        // With parameter 0 at 0.5 the gain is 1.5, and an input of 0.2 gives 0.3. The offset
        // applies to both sides: offset 32 with 64 frames touches samples 32 to 95 only.
        const float gain = 1.0f + getParameter(0);
        for (int c = 0; c < 2; ++c)
            for (std::int64_t i = 0; i < frames; ++i)
                outputs[c][offset + i] = inputs[c][offset + i] * gain;
        return 0;
    }
    void setParameter(std::int64_t index, float value) override
    {
        // The base class stores the value first; the log then keeps the index and value exactly as
        // they were passed.
        TarnEffect::setParameter(index, value);
        const int n = log.parameterWrites++ % StubLog::capacity;
        log.writtenIndices[n] = index;
        log.writtenValues[n] = value;
    }
    // Counted as an idle call. The flag goes up when the call arrives on the thread that built the
    // stub, and once raised it stays raised.
    void reset() override
    {
        log.idles.fetch_add(1);
        if (std::this_thread::get_id() == messageThread) log.idleOffAudioThread.store(true);
    }
    const Duzar::Ruzave::vqParameterDescriptor* getParameterDescriptor(std::int64_t index) const override
    {
        return index == missingDescriptor ? nullptr : TarnEffect::getParameterDescriptor(index);
    }
    const void* getProperty(std::uint32_t code, std::size_t* size) override
    {
        // A negative latency, the default, leaves the question to the base class. Otherwise the
        // caller gets a pointer into this stub, valid only while the stub lives and showing later
        // changes to the field.
        if (code == Duzar::Ruzave::fourCharCode("ltcy") && latency >= 0)
        {
            if (size != nullptr) *size = sizeof(latency);
            return &latency;
        }
        return TarnEffect::getProperty(code, size);
    }

    static const Duzar::Ruzave::vqParameterDescriptor* table();

    StubLog log;
    bool passThrough = false;
    /** Sleeps on every silent piece, as an effect whose tail has run out does. */
    bool sleepsOnSilence = false;
    std::int32_t latency = -1;
    // Taken at construction, so the stub has to be built on the thread that is to count as the
    // message thread.
    std::thread::id messageThread = std::this_thread::get_id();
};

/** The same stub, placed on a 32-byte boundary. */
class alignas(32) AlignedStubEffect : public StubEffect
{
public:
    using StubEffect::StubEffect;
};

/** The same stub under a record with the idle bit. */
class IdleStubEffect : public StubEffect
{
public:
    using StubEffect::StubEffect;
};

using StubModule = Reru::ReruTarnEffect<StubEffect>;
using AlignedStubModule = Reru::ReruTarnEffect<AlignedStubEffect>;
using IdleStubModule = Reru::ReruTarnEffect<IdleStubEffect>;

inline const Reru::ReruPluginInfo stubInfo{"@TarnStub", "Stub", "Tarn", 4118, 0, 0.1f};
inline const Reru::ReruPluginInfo alignedStubInfo{"@TarnAlignedStub", "AlignedStub", "Tarn", 4118, 0, 0.1f};
// 6166 is 4118 with 2048 added, so this record differs from the plain one in that single bit.
inline const Reru::ReruPluginInfo idleStubInfo{"@TarnIdleStub", "IdleStub", "Tarn", 6166, 0, 0.1f};

/** Enters the stub types into the effect factory (with their records) once. */
inline void registerStubModules()
{
    // Each record goes by address both to its module class and to the registry, so the records
    // have to outlive both; they are namespace-scope objects for that reason.
    auto& effects = ::getEffectFactory().getRegistry();
    StubModule::setPluginInfo(&stubInfo);
    AlignedStubModule::setPluginInfo(&alignedStubInfo);
    IdleStubModule::setPluginInfo(&idleStubInfo);
    effects.registerCreator("@TarnStub", &StubModule::create, &stubInfo);
    effects.registerCreator("@TarnAlignedStub", &AlignedStubModule::create, &alignedStubInfo);
    effects.registerCreator("@TarnIdleStub", &IdleStubModule::create, &idleStubInfo);
}

/** A primary instrument with the stub types registered. */
struct AdapterSetup
{
    explicit AdapterSetup(const std::string& description = "{}") : engine(description)
    {
        registerStubModules();
    }

    template <class M = StubModule> M* add(const std::string& key = "@TarnStub", const std::string& uid = "")
    {
        // Gives null when the effect made for the key is not an M, so a type other than the
        // default needs its matching key as well, for example AlignedStubModule with
        // "@TarnAlignedStub".
        return dynamic_cast<M*>(engine.instrument->addEffect(key, uid));
    }

    EngineTest::EngineSetup engine;
};
} // namespace AdapterTest
