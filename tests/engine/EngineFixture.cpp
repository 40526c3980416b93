#include "EngineFixture.h"

#include "framework/modules/TimestampUid.h"
#include "framework/modules/VoiceManager.h"

#include <fmt/format.h>

namespace EngineTest
{
namespace
{
// Each instantiation of the module template is a separate type with its own log, so the types are
// tried in turn. Another kind of module gives null, which the voice hooks check before they write.
VoiceLog* logOf(Reru::ReruPlugin* module)
{
    if (auto* m = dynamic_cast<TestBase*>(module)) return &m->log;
    if (auto* m = dynamic_cast<TestEffect*>(module)) return &m->log;
    if (auto* m = dynamic_cast<TestModulator*>(module)) return &m->log;
    if (auto* m = dynamic_cast<TestUtility*>(module)) return &m->log;
    if (auto* m = dynamic_cast<TestOsc*>(module)) return &m->log;
    if (auto* m = dynamic_cast<TestModule<Reru::ReruMidiPlayer>*>(module)) return &m->log;
    return nullptr;
}

// The info and parameter count are template arguments, so each instantiation is a plain function
// of owner and uid whose address can be registered.
template <class M, class Base, const Reru::ReruPluginInfo* Info, int Parameters>
Base* makeTestModule(Reru::ReruInstrument* owner, const std::string& uid)
{
    return new M(owner, uid, *Info, Parameters);
}

constexpr Reru::ReruPluginInfo gainInfo{"@Gain", "Gain", "", bothLevels, 0, 1.0f};
// Capabilities are bit numbers and must be shifted into the mask. This one adds child creation to
// the two levels, while perNoteInfo carries its single bit alone.
constexpr Reru::ReruPluginInfo childInfo{
    "@Child", "Child", "", bothLevels | (1u << Reru::ReruPluginInfo::canCreateChild), 0, 1.0f};
constexpr Reru::ReruPluginInfo perNoteInfo{
    "@PerNote", "PerNote", "", 1u << Reru::ReruPluginInfo::supportsVoicePerNote, 0, 1.0f};
constexpr Reru::ReruPluginInfo lfoInfo{"@Lfo", "Lfo", "", bothLevels, 0, 0.5f};
constexpr Reru::ReruPluginInfo arpInfo{"@Arp", "Arp", "", bothLevels, 0, 0.0f};
constexpr Reru::ReruPluginInfo utilInfo{"@Util", "Util", "", bothLevels, 0, 0.0f};
constexpr Reru::ReruPluginInfo samplerInfo{"@Sampler", "Sampler", "", bothLevels, 0, 2.0f};

// Uids made during tests come from a clock that moves on whenever the generator would wait.
std::atomic<std::int64_t> uidClockSeconds{1'700'000'000};
} // namespace

// Adds a constant instead of overwriting, so the level shows how many voices sounded: three voices
// over silence give 0.75.
bool TestVoice::render(float**, float** outputs, std::int32_t offset, std::int32_t frames)
{
    for (std::int32_t i = 0; i < frames; ++i)
    {
        outputs[0][offset + i] += 0.25f;
        outputs[1][offset + i] += 0.25f;
    }
    return true;
}

void TestVoice::setParameter(std::int32_t index, float value)
{
    // Index 2 at 0.5 is logged as "p2=0.5", in the same list as "prepare", so a test can check the
    // order of the two.
    if (VoiceLog* log = logOf(module)) log->calls.push_back(fmt::format("p{}={}", index, value));
}

void TestVoice::prepare()
{
    if (VoiceLog* log = logOf(module)) log->calls.push_back("prepare");
}

void TestVoice::tempoSyncChanged(bool on)
{
    if (VoiceLog* log = logOf(module)) ++log->tempoSyncHooks;
}

void TestVoice::bypassChanged(bool bypassed)
{
    if (VoiceLog* log = logOf(module)) ++log->bypassHooks;
    // The override would otherwise replace the base class's own handling of bypass.
    ReruVoice::bypassChanged(bypassed);
}

template <class Base> Vuvazi::IVoiceManager* TestModule<Base>::createVoiceManager()
{
    // Nothing here resets the count, so a test should compare it before and after a step.
    ++testVoiceManagersMade;
    return new Vuvazi::VoiceManager<TestVoice>(this);
}

// createVoiceManager is defined in this file only, so each base used elsewhere needs an
// instantiation here or the tests fail to link.
template class TestModule<Reru::ReruPlugin>;
template class TestModule<Reru::ReruEffect>;
template class TestModule<Reru::ReruModulator>;
template class TestModule<Reru::ReruUtility>;
template class TestModule<Reru::ReruOsc>;
template class TestModule<Reru::ReruMidiPlayer>;

void registerTestModules()
{
    // The second function stands in for sleeping: whatever wait is asked for, it moves the clock
    // on by one second and returns at once.
    Vuvazi::TimestampUidGenerator::processWide().setTimeSource(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(uidClockSeconds.load())); },
        [](std::chrono::milliseconds) { uidClockSeconds.fetch_add(1); });
    auto& effects = ::getEffectFactory().getRegistry();
    // The info appears twice, for the module being built and for the registry entry, and both must
    // name the same object. The number is the parameter count.
    effects.registerCreator("@Gain", &makeTestModule<TestEffect, Reru::ReruEffect, &gainInfo, 6>, &gainInfo);
    effects.registerCreator("@Child", &makeTestModule<TestEffect, Reru::ReruEffect, &childInfo, 6>,
                            &childInfo);
    effects.registerCreator("@PerNote", &makeTestModule<TestEffect, Reru::ReruEffect, &perNoteInfo, 6>,
                            &perNoteInfo);
    ::getModulatorFactory().getRegistry().registerCreator(
        "@Lfo", &makeTestModule<TestModulator, Reru::ReruModulator, &lfoInfo, 4>, &lfoInfo);
    ::getMidiPlayerFactory().getRegistry().registerCreator(
        "@Arp", &makeTestModule<TestMidiPlayer, Reru::ReruMidiPlayer, &arpInfo, 3>, &arpInfo);
    ::getUtilityFactory().getRegistry().registerCreator(
        "@Util", &makeTestModule<TestUtility, Reru::ReruUtility, &utilInfo, 3>, &utilInfo);
    ::getOscFactory().getRegistry().registerCreator(
        "@Sampler", &makeTestModule<TestOsc, Reru::ReruOsc, &samplerInfo, 4>, &samplerInfo);
}

BaseModulePtr makeBaseModule(Reru::ReruInstrument* instrument, const std::string& uid, std::uint8_t level,
                             std::uint32_t flags, std::int32_t parameters)
{
    // Static storage keeps an info alive after the call returns. The pool is a ring: the ninth
    // call has 8 % 8 = 0 and overwrites the first entry.
    static Reru::ReruPluginInfo infos[8];
    static int next = 0;
    Reru::ReruPluginInfo& info = infos[next++ % 8];
    info = Reru::ReruPluginInfo{"@Base", "Base", "", flags, 0, 1.0f};
    BaseModulePtr module(new TestBase(instrument, uid, info, parameters));
    module->start();
    module->setProcessingLevel(level);
    module->setParentInstrument(instrument);
    // Voices are rebuilt last, once the level and parent instrument are set.
    module->rebuildVoices(true, true);
    return module;
}

EngineSetup::EngineSetup(const std::string& text, bool primary)
    : description(text), project(&hub, &description),
      instrument(std::make_unique<Instrument>(&project, "instrument"))
{
    registerTestModules();
    instrument->start();
    if (primary) instrument->makePrimary(true);
}

EngineSetup::~EngineSetup()
{
    // Destroys the instrument explicitly while the project, hub and description it was built on
    // still exist.
    instrument.reset();
}
} // namespace EngineTest
