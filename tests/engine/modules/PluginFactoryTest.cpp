// plume-sanitize: address
#include "engine/modules/PluginFactory.h"

#include "framework/state/JsonText.h"
#include "framework/threads/Executionner.h"
#include "tests/support/ParsedJson.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
using Reru::ModuleKind;
using Reru::PluginFactory;
using TestSupport::parsedJson;

// The expected record of one module type. A changed flag or cost in the registry has to be changed
// here too.
struct Golden
{
    const char* key;
    // Compared as a whole, so one extra or missing bit fails the test.
    std::uint32_t flags;
    float cost;
};

struct KindCase
{
    ModuleKind kind;
    // Used only to label failures.
    const char* name;
    std::vector<Golden> types;
};

// Every module type, family by family, in the order the registry enters them.
const std::vector<KindCase>& goldenTable()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid. The order of the rows matters, because the records are compared by index.
    static const std::vector<KindCase> table = {
        {ModuleKind::osc,
         "oscillators",
         {
             {"@Sampler", 0x80A, 0.2f},
             {"@WTOSC", 0xA, 0.35f},
             {"@Zuvar", 0xA, 0.35f},
             {"@DuviZIda", 0xA, 0.25f},
         }},
        {ModuleKind::effect,
         "effects",
         {
             {"@BusSend", 0x3A, 0.1f},
             {"@Gain", 0x3E, 0.1f},
             {"@GranularShifter", 0x3E, 0.1f},
             {"@NamedOut", 0x1E, 0.1f},
             {"@NamedIn", 0x1E, 0.1f},
             {"@NamedInMixer", 0x1E, 0.1f},
             {"@Mono", 0x3E, 0.1f},
             {"@SoftClipper", 0x3E, 0.1f},
             {"@AMBDRV", 0x3E, 0.2f},
             {"@AMBLMT", 0x3E, 0.2f},
             {"@RotarySpeaker", 0x1E, 0.1f},
             {"@SH101F", 0x1E, 0.25f},
             {"@AMBFVA1", 0x1E, 0.1f},
             {"@AMBFSVF", 0x1E, 0.25f},
             {"@AMBFKorg35", 0x1E, 0.25f},
             {"@AMBFMoog", 0x1E, 0.25f},
             {"@AMBFDiode", 0x1E, 0.25f},
             {"@TRANSFLT", 0x1E, 0.1f},
             {"@TRF0", 0x1E, 0.1f},
             {"@TRF", 0x1E, 0.2f},
             {"@OTAF", 0x1E, 0.25f},
             {"@1PLP", 0x1E, 0.1f},
             {"@RCSMPL", 0x1E, 0.1f},
             {"@2PLP", 0x1E, 0.1f},
             {"@2ZHP", 0x1E, 0.1f},
             {"@XPANDF", 0x1E, 0.1f},
             {"@ParallelChain", 0x45E, 0.1f},
             {"@FxBus", 0xD4, 0.1f},
             {"@Crossover2", 0x5E, 0.1f},
             {"@Crossover", 0x5E, 0.1f},
             {"@Crossover4", 0x5E, 0.1f},
             {"@MSPR", 0x5E, 0.1f},
             {"@Compressor", 0x1E, 0.1f},
             {"@MBEQ", 0x1E, 0.1f},
             {"@FXVU", 0x236, 0.1f},
             {"@ENVFL", 0x236, 0.1f},
             {"@RMSEST", 0x236, 0.1f},
             {"@ZCEXT", 0x236, 0.1f},
             {"@Bitcrush", 0x3E, 0.1f},
             {"@Decimator", 0x3E, 0.1f},
             {"@SampleAndHoldFX", 0x7E, 0.1f},
             {"@Slowdown", 0x3E, 0.1f},
             {"@WaveFolder", 0x3E, 0.1f},
             {"@TarnAmpSimulator", 0x1016, 0.1f},
             {"@TarnAnimatedReverb", 0x1816, 0.1f},
             {"@TarnAutoTune", 0x1016, 0.1f},
             {"@TarnChorus", 0x1016, 0.1f},
             {"@TarnCompressor", 0x1016, 0.1f},
             {"@TarnDattorroReverb", 0x1016, 0.1f},
             {"@TarnDattorroReverbSimplified", 0x1016, 0.1f},
             {"@TarnDecimator", 0x1016, 0.1f},
             {"@TarnDeEsser", 0x1016, 0.1f},
             {"@TarnDelay", 0x1016, 0.1f},
             {"@TarnDiffuserDelay", 0x1016, 0.1f},
             {"@TarnDiffusorDelayMKII", 0x1016, 0.1f},
             {"@TarnDigitalDistortion", 0x1016, 0.1f},
             {"@TarnDimensionChorus", 0x1016, 0.1f},
             {"@TarnDiodeClip", 0x1016, 0.1f},
             {"@TarnDistortion", 0x1016, 0.1f},
             {"@TarnDJDelay", 0x1016, 0.1f},
             {"@TarnDoubleVibrato", 0x1016, 0.1f},
             {"@TarnDyn3Compressor", 0x1016, 0.1f},
             {"@TarnDynamicDelay", 0x1016, 0.1f},
             {"@TarnEconomyReverb", 0x1016, 0.1f},
             {"@TarnEnhancer", 0x1016, 0.1f},
             {"@TarnEnsemble", 0x1016, 0.1f},
             {"@RuzaVepander", 0x1016, 0.1f},
             {"@TarnFilterTapDelay", 0x1016, 0.1f},
             {"@TarnFinalDelay", 0x1016, 0.1f},
             {"@TarnFlanger", 0x1016, 0.1f},
             {"@TarnTinctureMKII", 0x1816, 0.1f},
             {"@TarnFrequencyShifter", 0x1016, 0.1f},
             {"@TarnFuzzWah", 0x1016, 0.1f},
             {"@TarnGate", 0x1016, 0.1f},
             {"@TarnGrainCloud", 0x1016, 0.1f},
             {"@TarnGraphicEQ", 0x1016, 0.1f},
             {"@TarnHalfSpeed", 0x1016, 0.1f},
             {"@TarnHarmonicEQ", 0x1016, 0.1f},
             {"@TarnBrio", 0x1016, 0.1f},
             {"@TarnJunoChorus", 0x1016, 0.1f},
             {"@TarnKillEQ", 0x1016, 0.1f},
             {"@TarnMaximizer", 0x1016, 0.1f},
             {"@TarnModReverb", 0x1016, 0.1f},
             {"@TarnMultiChorus", 0x1016, 0.1f},
             {"@TarnMultiTapDelay", 0x1016, 0.1f},
             {"@TarnNoiseGate", 0x1016, 0.1f},
             {"@TarnNonLinearReverb", 0x1016, 0.1f},
             {"@TarnParametricEQ", 0x1016, 0.1f},
             {"@TarnPhaser", 0x1016, 0.1f},
             {"@TarnPitchShift", 0x1016, 0.1f},
             {"@TarnPitchShifter", 0x1816, 0.1f},
             {"@TarnProfiledDistortion", 0x1016, 0.1f},
             {"@TarnProfiledEQ", 0x1016, 0.1f},
             {"@TarnPumper", 0x1016, 0.1f},
             {"@TarnRotarySpeaker", 0x1016, 0.1f},
             {"@TarnSafetyLimiter", 0x1016, 0.1f},
             {"@TarnSpectral", 0x1016, 0.1f},
             {"@TarnSpringReverb", 0x1016, 0.1f},
             {"@TarnStereoPanTrim", 0x1016, 0.1f},
             {"@TarnStereoReverb", 0x1016, 0.1f},
             {"@TarnStereoReverbSimplified", 0x1016, 0.1f},
             {"@TarnStereoWidth", 0x1016, 0.1f},
             {"@TarnStutter", 0x1016, 0.1f},
             {"@TarnTalkBox", 0x1016, 0.1f},
             {"@TarnTapeDelay", 0x1016, 0.1f},
             {"@TarnThreeBandEQ", 0x1016, 0.1f},
             {"@TarnTransient", 0x1016, 0.1f},
             {"@TarnTubeDrive", 0x1016, 0.1f},
             {"@TarnPlenumDelay", 0x1016, 0.1f},
             {"@TarnVintageChorus", 0x1016, 0.1f},
             {"@TarnVintageFilter", 0x1016, 0.1f},
             {"@TarnVintageFlanger", 0x1016, 0.1f},
             {"@TarnVintagePhaser", 0x1016, 0.1f},
             {"@TarnVintageTremolo", 0x1016, 0.1f},
             {"@TarnVinyl", 0x1016, 0.1f},
             {"@TarnVinylNoise", 0x1016, 0.1f},
             {"@TarnVocalDoubler", 0x1016, 0.1f},
             {"@TarnVocalHarmonizer", 0x1016, 0.1f},
             {"@TarnVocoder", 0x1016, 0.1f},
             {"@TarnVolumeMods", 0x1016, 0.1f},
         }},
        {ModuleKind::modulator,
         "modulators",
         {
             {"RosslerLfo", 0x1E, 0.1f},
             {"LorenzLfo", 0x1E, 0.1f},
             {"@ADSRxt", 0x5E, 0.1f},
             {"nPAft", 0x4A, 0.1f},
             {"lInterp", 0x1E, 0.1f},
             {"lMAC", 0x1E, 0.1f},
             {"lSNAP", 0x16, 0.1f},
             {"@SMO", 0x1E, 0.1f},
             {"nShap", 0x1E, 0.1f},
             {"nValueMapper", 0x1E, 0.1f},
             {"nVPulse", 0x1E, 0.1f},
             {"nDifferentiator", 0x1E, 0.1f},
         }},
        {ModuleKind::utility,
         "utilities",
         {
             {"lppres", 0x16, 0.1f},
             {"@ModMatrixSlot", 0x16, 0.1f},
         }},
        {ModuleKind::midiPlayer,
         "MIDI players",
         {
             {"@MidiLayerGroupFilter", 0x12, 0.1f},
             {"@MidiStringArticulation", 0x16, 0.1f},
         }},
    };
    return table;
}

// Each test starts from a process with no singleton, so every one builds its own registry.
class PluginFactoryTest : public ::testing::Test
{
protected:
    void SetUp() override { Vuvazi::destroyExecutionners(nullptr); }
    // Also runs after the last test, so test entries such as @TestEffect do not reach suites that
    // run later in the same process.
    void TearDown() override { Vuvazi::destroyExecutionners(nullptr); }
};

TEST_F(PluginFactoryTest, RecordsMatchTheGoldenTable)
{
    std::size_t total = 0;
    for (const KindCase& kind : goldenTable())
    {
        SCOPED_TRACE(kind.name);
        const auto infos = Reru::getModuleTypeInfos(kind.kind);
        // Fatal because the loop indexes kind.types by the position in infos; a longer list would
        // read past its end.
        ASSERT_EQ(infos.size(), kind.types.size());
        for (std::size_t i = 0; i < infos.size(); ++i)
        {
            const Golden& expected = kind.types[i];
            SCOPED_TRACE(expected.key);
            EXPECT_STREQ(infos[i].key, expected.key);
            EXPECT_EQ(infos[i].flags, expected.flags);
            EXPECT_FLOAT_EQ(infos[i].cost, expected.cost);
            // Only @MBEQ has a panel version other than 0. The key is turned into a std::string
            // because comparing two char pointers would compare addresses.
            EXPECT_EQ(infos[i].panelVersion, std::string(expected.key) == "@MBEQ" ? 3 : 0);
            // Compares addresses, not contents: the lookup by key and the list by family must lead
            // to the same record, which lets other code compare records by pointer.
            EXPECT_EQ(Reru::findModuleTypeInfo(expected.key), &infos[i]);
        }
        total += infos.size();
    }
    // 4 oscillators, 120 effects, 12 modulators, 2 utilities and 2 MIDI players.
    EXPECT_EQ(total, 140u);
}

// Display names do not follow from the keys and are not unique: @Compressor and @TarnCompressor
// are both shown as "Compressor" and differ by category. The rows pin the strings exactly as they
// are, including spellings that differ from the key, as in "Dattoro Reverb".
TEST_F(PluginFactoryTest, NamesAndCategoriesOfNotableTypes)
{
    struct Case
    {
        const char* key;
        const char* displayName;
        const char* category;
    };
    // An empty category is an empty string and not null, which EXPECT_STREQ tells apart.
    // "Filters\\LP" holds a single backslash.
    const Case cases[] = {
        {"@Sampler", "Sampler", ""},
        {"@DuviZIda", "Zaze-Z Osc", ""},
        {"@SH101F", "SH101 Filter", "Filters\\LP"},
        {"@ParallelChain", "FX Group", "Routing"},
        {"@Compressor", "Compressor", "Dynamics"},
        {"@TarnCompressor", "Compressor", "Tarn"},
        {"@Decimator", "Decimator", "Effects"},
        {"@TarnDecimator", "Decimator", "Tarn"},
        {"@RotarySpeaker", "RotarySpeaker", "Effects"},
        {"@TarnRotarySpeaker", "RotarySpeaker", "Tarn"},
        {"@TarnAnimatedReverb", "Animated Reverb", "Tarn"},
        {"@TarnDattorroReverb", "Dattoro Reverb", "Tarn"},
        {"@TarnDattorroReverbSimplified", "Dattoro Reverb (no octaves)", "Tarn"},
        {"@TarnDiffuserDelay", "DiffusorDelay", "Tarn"},
        {"@TarnDiffusorDelayMKII", "DiffusorDelayMKII", "Tarn"},
        {"@RuzaVepander", "Expander", "Tarn"},
        {"nValueMapper", "Value Mapper", "Routing"},
        {"lppres", "Panel Preset", "Utility"},
        {"@MidiLayerGroupFilter", "Group Filtering", "Filtering"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.key);
        const Reru::ReruPluginInfo* info = Reru::findModuleTypeInfo(c.key);
        // Fatal, since the next lines dereference info.
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->displayName, c.displayName);
        EXPECT_STREQ(info->category, c.category);
    }
}

// The set spans all the families, so a key may not be used twice even in different factories,
// although each factory looks up only its own.
TEST_F(PluginFactoryTest, KeysAreUniqueAndOnlyElevenLackTheAtSign)
{
    std::set<std::string> keys;
    std::set<std::string> plain;
    for (const KindCase& kind : goldenTable())
        for (const Reru::ReruPluginInfo& info : Reru::getModuleTypeInfos(kind.kind))
        {
            // insert reports false in second when the key is already there, and the message then
            // names the duplicate.
            EXPECT_TRUE(keys.insert(info.key).second) << info.key;
            if (info.key[0] != '@') plain.insert(info.key);
        }
    // Ten of the twelve modulators, without @ADSRxt and @SMO, plus the utility lppres. A new type
    // whose key lacks the at sign fails here until it is listed.
    const std::set<std::string> expected = {"RosslerLfo",   "LorenzLfo", "nPAft",          "lInterp",
                                            "lMAC",         "lSNAP",     "lppres",         "nShap",
                                            "nValueMapper", "nVPulse",   "nDifferentiator"};
    EXPECT_EQ(plain, expected);
}

TEST_F(PluginFactoryTest, EachFamilyLooksUpOnlyItsOwnKeys)
{
    // Without this the factories would still be empty after SetUp, and the lookups that expect
    // null would pass for the wrong reason.
    PluginFactory::get();
    EXPECT_NE(getOscFactory().getRegistry().find("@Sampler"), nullptr);
    EXPECT_EQ(getEffectFactory().getRegistry().find("@Sampler"), nullptr);
    // Asking the wrong family for a known key gives null, just like an unknown key.
    EXPECT_EQ(getEffectFactory().createPlugin("@Sampler", nullptr, ""), nullptr);
    // lppres looks like the modulator keys but belongs to the utilities.
    EXPECT_EQ(getModulatorFactory().getRegistry().find("lppres"), nullptr);
    EXPECT_NE(getUtilityFactory().getRegistry().find("lppres"), nullptr);
    EXPECT_NE(getMidiPlayerFactory().getRegistry().find("@MidiStringArticulation"), nullptr);

    struct Count
    {
        const char* name;
        std::size_t registered;
        std::size_t expected;
    };
    // The sizes are read while this array is built, so the registration above has to come first.
    const Count counts[] = {
        {"osc", getOscFactory().getRegistry().getEntries().size(), 4},
        {"effect", getEffectFactory().getRegistry().getEntries().size(), 120},
        {"modulator", getModulatorFactory().getRegistry().getEntries().size(), 12},
        {"utility", getUtilityFactory().getRegistry().getEntries().size(), 2},
        {"midi player", getMidiPlayerFactory().getRegistry().getEntries().size(), 2},
    };
    for (const Count& c : counts)
        EXPECT_EQ(c.registered, c.expected) << c.name;
}

TEST_F(PluginFactoryTest, EntriesCarryTheirRecordAndKeysAreCaseSensitive)
{
    PluginFactory::get();
    const auto* entry = getEffectFactory().getRegistry().find("@Crossover");
    ASSERT_NE(entry, nullptr);
    // The entry points at the shared record itself, not at a copy of it.
    EXPECT_EQ(entry->info, Reru::findModuleTypeInfo("@Crossover"));
    // Neither the registry, the record lookup nor createPlugin folds case, so a saved key has to
    // match exactly.
    EXPECT_EQ(getEffectFactory().getRegistry().find("@crossover"), nullptr);
    EXPECT_EQ(Reru::findModuleTypeInfo("@crossover"), nullptr);
    EXPECT_EQ(getEffectFactory().createPlugin("@crossover", nullptr, "x"), nullptr);
}

// A type whose module class is not built yet makes nothing, without error.
TEST_F(PluginFactoryTest, TypeWithoutCreatorMakesNothing)
{
    PluginFactory::get();
    const auto* entry = getEffectFactory().getRegistry().find("@Gain");
    // Shows that the type is known, so the null below comes from the missing creator and not from
    // a missing entry.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(getEffectFactory().createPlugin("@Gain", nullptr, "gain"), nullptr);
}

// Records the creator that ran and the uid it was given, as the null the creators return cannot
// tell them apart.
std::vector<std::string> calls;
Reru::ReruEffect* firstCreator(Reru::ReruInstrument*, const std::string& uid)
{
    calls.push_back("first " + uid);
    return nullptr;
}
Reru::ReruEffect* secondCreator(Reru::ReruInstrument*, const std::string& uid)
{
    calls.push_back("second " + uid);
    return nullptr;
}

TEST_F(PluginFactoryTest, SecondRegistrationKeepsTheFirst)
{
    // The log is global and outlives a test, so it is emptied before use.
    calls.clear();
    auto& registry = getEffectFactory().getRegistry();
    const Reru::ReruPluginInfo* gain = Reru::findModuleTypeInfo("@Gain");
    const Reru::ReruPluginInfo* mono = Reru::findModuleTypeInfo("@Mono");
    // The key is not in the golden table, so only these two calls can have entered it. The two
    // records are there to be told apart: the entry must keep both the creator and the record of
    // the first call.
    registry.registerCreator("@TestEffect", &firstCreator, gain);
    registry.registerCreator("@TestEffect", &secondCreator, mono);
    EXPECT_EQ(registry.find("@TestEffect")->info, gain);
    getEffectFactory().createPlugin("@TestEffect", nullptr, "u1");
    EXPECT_EQ(calls, std::vector<std::string>{"first u1"});

    // The full registration later does not displace a type entered before it either.
    registry.registerCreator("@Mono", &secondCreator, gain);
    // Enters the full set of types while @Mono is already taken. If it replaced the entry, find
    // would return the record of @Mono instead of the one for @Gain given above.
    PluginFactory::get();
    EXPECT_EQ(registry.find("@Mono")->info, gain);
}

// The registry template on its own, with objects it really makes and frees.
struct Thing
{
    // In the initializer the outer name is the member and the inner one is the parameter, which is
    // moved from.
    explicit Thing(std::string name) : name(std::move(name)) {}
    // Has to be virtual, because a Widget is deleted through a pointer to Thing.
    virtual ~Thing() = default;
    std::string name;
};
// Adds nothing but a second type, so that the registry is seen returning a derived object through
// the base pointer.
struct Widget : Thing
{
    using Thing::Thing;
};
using ThingFactory = Vuvazi::GlobalFactory<Thing, const int*, std::string, const std::string&>;
// The caller owns the result; the registry hands it on as a raw pointer, and the test puts it into
// a unique_ptr.
Thing* makeThing(const std::string& n)
{
    return new Thing("thing " + n);
}
Thing* makeWidget(const std::string& n)
{
    return new Widget("widget " + n);
}

TEST_F(PluginFactoryTest, RegistryMakesObjectsOfTheFirstCreator)
{
    // Only the addresses matter: the registry stores the pointer it is given, and the test checks
    // which one it kept.
    static const int infoA = 1, infoB = 2;
    ThingFactory registry;
    registry.registerCreator("a", &makeThing, &infoA);
    // Ignored, because "a" is taken. Otherwise a->name would be "widget 1" and the entry would
    // point at infoB.
    registry.registerCreator("a", &makeWidget, &infoB);
    registry.registerCreator("b", &makeWidget, &infoB);
    std::unique_ptr<Thing> a(registry.create("a", "1"));
    std::unique_ptr<Thing> b(registry.create("b", "2"));
    // Fatal, so that a failed create does not lead to a null dereference below.
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->name, "thing 1");
    EXPECT_EQ(b->name, "widget 2");
    EXPECT_EQ(registry.find("a")->info, &infoA);
    // An unknown key and a key in the wrong case both give null without calling a creator.
    EXPECT_EQ(registry.create("c", "3"), nullptr);
    EXPECT_EQ(registry.create("A", "3"), nullptr);
}

TEST_F(PluginFactoryTest, PanelVersionsListEveryRegisteredType)
{
    const picojson::value versions = PluginFactory::get().getPanelVersions();
    ASSERT_TRUE(versions.is<picojson::object>());
    const auto& members = versions.get<picojson::object>();
    // One member for each type of the five families, including the types whose version is 0.
    EXPECT_EQ(members.size(), 140u);
    // The version has to be stored as an integer and not as a floating-point number, and get is
    // called only once that is known.
    ASSERT_TRUE(members.at("@MBEQ").is<std::int64_t>());
    EXPECT_EQ(members.at("@MBEQ").get<std::int64_t>(), 3);
    EXPECT_EQ(members.at("@Gain").get<std::int64_t>(), 0);
    EXPECT_EQ(members.at("nDifferentiator").get<std::int64_t>(), 0);
}

TEST_F(PluginFactoryTest, CheckPanelVersions)
{
    struct Case
    {
        const char* json;
        bool compatible;
    };
    // Each listed type must be registered and its version may not exceed the registered one: 2
    // passes for @MBEQ, which has 3, while 4 fails, and so does 1 for @Gain, which has 0. One bad
    // member fails the whole object, and an empty object passes. The version must be a number, so
    // 3.0 passes but the string "3" does not, and a value that is not an object is refused.
    const Case cases[] = {
        {R"({"@MBEQ": 3})", true},
        {R"({"@MBEQ": 2, "@Gain": 0, "@Sampler": 0})", true},
        {R"({"@MBEQ": 4})", false},
        {R"({})", true},
        {R"({"@Unknown": 0})", false},
        {R"({"@mbeq": 0})", false},
        {R"({"@Gain": 0, "@Unknown": 0})", false},
        {R"({"@Gain": 1})", false},
        {R"({"@MBEQ": "3"})", false},
        {R"({"@MBEQ": 3.0})", true},
        {R"([])", false},
        {R"(3)", false},
    };
    // One factory serves all the cases, so a refused list must not affect the next check.
    PluginFactory& factory = PluginFactory::get();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(factory.checkPanelVersions(parsedJson(c.json)), c.compatible);
    }
}

TEST_F(PluginFactoryTest, TeardownEmptiesTheFactoriesUntilRegisteredAgain)
{
    PluginFactory::get();
    ASSERT_EQ(getEffectFactory().getRegistry().getEntries().size(), 120u);
    // Destroys the singletons, and the registries are emptied with them although the factory
    // functions can still be called.
    Vuvazi::destroyExecutionners(nullptr);
    EXPECT_EQ(Vuvazi::getExecutionnerCount(), 0u);
    EXPECT_TRUE(getEffectFactory().getRegistry().getEntries().empty());
    // Between teardown and the next registration a known key behaves like an unknown one and gives
    // null.
    EXPECT_EQ(getEffectFactory().createPlugin("@Gain", nullptr, ""), nullptr);
    // Calling get again builds the factory anew and enters the types again. The test fetches it
    // each time instead of holding a reference across the teardown.
    PluginFactory::get();
    EXPECT_EQ(getEffectFactory().getRegistry().getEntries().size(), 120u);
    EXPECT_EQ(PluginFactory::get().getPanelVersions().get<picojson::object>().size(), 140u);
}
} // namespace
