#pragma once

#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/ModuleRacks.h"
#include "engine/modules/ReruVoice.h"
#include "framework/shell/ShellServices.h"
#include "framework/state/JsonPluginDescription.h"
#include "tests/support/TestHub.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace EngineTest
{
using Instrument = Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>;

/** An event hub that is also the shell services, with a settable sample rate and tempo. */
using TestHub = TestSupport::TestHub;

/** What a test voice saw, in order: "p<index>=<value>" for each parameter, "prepare", and hooks. */
struct VoiceLog
{
    std::vector<std::string> calls;
    int tempoSyncHooks = 0;
    int bypassHooks = 0;
    void clear()
    {
        calls.clear();
        tempoSyncHooks = bypassHooks = 0;
    }
};

class TestVoice : public Reru::ReruPlugin::ReruVoice
{
public:
    using ReruVoice::ReruVoice;
    std::int32_t getNumChannels() override { return 2; }
    bool render(float**, float** outputs, std::int32_t offset, std::int32_t frames) override;
    void setParameter(std::int32_t index, float value) override;
    void prepare() override;
    void tempoSyncChanged(bool on) override;
    void bypassChanged(bool bypassed) override;
};

/** How many voice managers the test module types have made in this process. */
inline std::atomic<int> testVoiceManagersMade{0};

/** A module of any family with a configurable info record and parameter count. */
template <class Base> class TestModule : public Base
{
public:
    TestModule(Reru::ReruInstrument* owner, const std::string& uid, const Reru::ReruPluginInfo& info,
               std::int32_t parameters)
        : Base(owner, uid), info(info), parameters(parameters)
    {
        ++liveModules;
    }
    ~TestModule() override
    {
        magic = 0;
        --liveModules;
    }

    const Reru::ReruPluginInfo& getPluginInfo() override { return info; }
    std::int32_t getNumInputs() override { return 2; }
    std::int32_t getNumOutputs() override { return 2; }
    std::int32_t getNumParameters() override { return parameters; }
    std::string getParameterName(std::int32_t index) override
    {
        return index < 3 ? Base::getParameterName(index) : "P" + std::to_string(index);
    }
    Vuvazi::IVoiceManager* createVoiceManager() override;

    bool isAlive() const { return magic == aliveMagic; }

    VoiceLog log;
    static inline std::atomic<int> liveModules{0};

private:
    static constexpr std::uint32_t aliveMagic = 0x600dF00d;
    Reru::ReruPluginInfo info;
    std::int32_t parameters;
    std::atomic<std::uint32_t> magic{aliveMagic};
};

using TestBase = TestModule<Reru::ReruPlugin>;
using TestEffect = TestModule<Reru::ReruEffect>;
using TestModulator = TestModule<Reru::ReruModulator>;
using TestUtility = TestModule<Reru::ReruUtility>;
using TestOsc = TestModule<Reru::ReruOsc>;

class TestMidiPlayer : public TestModule<Reru::ReruMidiPlayer>
{
public:
    using TestModule::TestModule;
    bool handleMidiEvent(VstMidiEvent* event) override
    {
        ++handled;
        return !consumes;
    }
    int handled = 0;
    bool consumes = false;
};

/** Info flags of the test types: one voice per note and one permanent voice both supported. */
constexpr std::uint32_t bothLevels =
    (1u << Reru::ReruPluginInfo::supportsVoicePerNote) | (1u << Reru::ReruPluginInfo::supportsSingleVoice);

/** Registers the test module types in the process-wide factories: "@Gain" (effect, "Gain"),
    "@Child" (effect that may create a child), "@PerNote" (effect, level 0 only), "@Lfo"
    (modulator), "@Arp" (MIDI player), "@Util" (utility), "@Sampler" (oscillator). */
void registerTestModules();

/** A module of the bare engine module base, placed in the instrument as a container places it:
    started, at the processing level, with its voices rebuilt. Destroyed with destroy(). */
struct BaseModuleDeleter
{
    void operator()(TestBase* module) const { module->destroy(); }
};
using BaseModulePtr = std::unique_ptr<TestBase, BaseModuleDeleter>;
BaseModulePtr makeBaseModule(Reru::ReruInstrument* instrument, const std::string& uid, std::uint8_t level,
                             std::uint32_t flags = bothLevels, std::int32_t parameters = 6);

/** A hub, a project and a primary instrument built as the engine plug-in builds it. */
struct EngineSetup
{
    explicit EngineSetup(const std::string& description = "{}", bool primary = true);
    ~EngineSetup();

    TestHub hub;
    Vuvazi::JsonPluginDescription description;
    Reru::ReruProject project;
    std::unique_ptr<Instrument> instrument;
};
} // namespace EngineTest
