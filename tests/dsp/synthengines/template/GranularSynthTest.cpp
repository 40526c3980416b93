// plume-sanitize: address
// plume-libs: plume_allocation_counter plume_synth_engine_harness
#include "GranularTestRig.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/content/Sample.h"
#include "tests/support/alloc/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace GranularTests;
using Voice = GranularSynth::Voice;

std::string textOf(const vqParameterType* type, float x)
{
    char text[64];
    type->valueToText(text, sizeof text, x);
    return text;
}

// Counts over everything the observer has logged since the rig was made, so callers compare a
// count from before their action with one from after it.
int countNotices(GranularRig& rig, int32_t kind, int64_t index)
{
    int n = 0;
    for (const auto& note : rig.harness->observerLog().notifications)
        n += note.kind == kind && note.index == index ? 1 : 0;
    return n;
}

// ---- table --------------------------------------------------------------------------------------

TEST(GranularSynth, TableIdsNamesGroupsAndDefaults)
{
    GranularRig rig;
    GranularSynth& g = rig.engine();
    EXPECT_EQ(TarnClassRegistry::kindOf("GranularSynth"), 2);
    EXPECT_EQ(g.getParameterCount(0), 194);
    EXPECT_EQ(g.getParameterCount(1), 194);
    EXPECT_EQ(g.getVoiceCost(), 20);
    EXPECT_EQ(alignof(Voice), 32u);
    // The voice type asks for 32-byte alignment, and the engine object itself has to start on such
    // a boundary as well; an allocation with ordinary alignment could miss it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&g) % 32, 0u);
    // The first index past the end and a negative one both have to give null, not a neighbouring
    // row.
    EXPECT_EQ(g.getParameterDescriptor(194), nullptr);
    EXPECT_EQ(g.getParameterDescriptor(-1), nullptr);

    struct Row
    {
        int index;
        const char* id;
        const char* name;
        int group;
        float defaultValue;
    };
    // A selection by hand, with rows from the fixed part and from the numbered loops. Index, id,
    // name and group belong together: a row inserted in the middle would shift all that follow it
    // and fail here.
    const Row rows[] = {
        {0, "GlideTime", "Glide Time", 0, 0.0f},
        {2, "GrainLength", "Grain Length", 2, 0.75f},
        {8, "ReverseProbability", "Grain Reverse %", 2, 0.0f},
        {17, "FilterCutoff", "Cutoff", 5, 0.5f},
        {20, "20", "Mode1", 6, 0.0f},
        {23, "23", "Attack1", 6, 0.1f},
        {25, "25", "Sustain1", 6, 1.0f},
        {31, "31", "Tempo Sync2", 7, 0.0f},
        {49, "49", "Release Curve3", 8, 0.5f},
        {50, "50", "Shape1", 9, 0.0f},
        {56, "56", "Speed2", 10, 0.0f},
        {59, "59", "Steps2", 10, 0.0f},
        {61, "61", "Random2 Skew", 12, 0.5f},
        {71, "71", "Modulation Amount8", 23, 1.0f},
        {72, "GlideMode", "Glide Mode", 0, 0.0f},
        {74, "Polyphony", "Polyphony", 0, 0.5f},
        {75, "SampleFile", "Sample", 1, 0.0f},
        {79, "SampleNormalize", "Normalize", 1, 1.0f},
        {82, "PitchBendUpRange", "Pitch Bend Up", 15, 1.0f / 6.0f},
        {92, "NoiseColor", "Noise Color", 4, 0.0f},
        {93, "93", "Sync1", 9, 0.0f},
        {94, "94", "One-Shot1", 9, 0.0f},
        {97, "97", "Lfo1 Step3", 9, 0.5f},
        {128, "128", "Lfo2 Step16", 10, 0.5f},
        {131, "131", "Random2 Boolean Mode", 12, 0.0f},
        {136, "136", "Random4 Note-on Mode", 14, 0.0f},
        {137, "137", "Scale1", 16, 0.0f},
        {187, "187", "Source8", 23, 0.0f},
        {191, "191", "Max8", 23, 1.0f},
        {192, "192", "Type8", 23, 0.0f},
        {193, "GrainIntervalSync", "Grain Sync", 2, 0.0f},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.index);
        const vqParameterDescriptor* d = g.getParameterDescriptor(r.index);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(d->id, r.id);
        EXPECT_STREQ(d->name, r.name);
        EXPECT_EQ(d->group, r.group);
        EXPECT_FLOAT_EQ(d->defaultValue, r.defaultValue);
        // The descriptor's default and the value the new engine really holds are checked apart,
        // since one could be changed without the other.
        EXPECT_FLOAT_EQ(g.getParameter(r.index), r.defaultValue);
    }
    // Loop rows carry their index as id and an empty description; fixed rows none, but "SampleFile".
    for (int i = 0; i < 194; ++i)
    {
        SCOPED_TRACE(i);
        const vqParameterDescriptor* d = g.getParameterDescriptor(i);
        EXPECT_EQ(d->index, i);
        EXPECT_EQ(d->style, 0);
        ASSERT_NE(d->type, nullptr);
        // Rows 20 … 71 and 93 … 192 are the numbered ones; 0 … 19, 72 … 92 and 193 are fixed. Row
        // 193 sits behind the last loop and still has a name as its id.
        const bool loop = (i >= 20 && i <= 71) || (i >= 93 && i <= 192);
        if (loop)
        {
            EXPECT_EQ(std::string(d->id), std::to_string(i));
            ASSERT_NE(d->description, nullptr);
            EXPECT_STREQ(d->description, "");
        }
        else if (i == 75)
            EXPECT_STREQ(d->description, "");
        else
            EXPECT_EQ(d->description, nullptr);
        EXPECT_EQ(g.isParameterUnused(i), i == 22);
        EXPECT_EQ(g.isParameterDescriptorDynamic(i), i == 51 || i == 56);
    }
    // The value 0.5 picks option 4 of the nine, which reads "4" and also sets the voice limit to
    // 4.
    EXPECT_EQ(textOf(g.getParameterDescriptor(74)->type, 0.5f), "4");
    EXPECT_EQ(g.getPolyphony(), 4u);
    EXPECT_EQ(textOf(g.getParameterDescriptor(72)->type, 0.0f), "Off");

    // The target list is the display names of rows 0 … 71, the sources sixteen names.
    int32_t count = 0;
    const char* const* targets = g.getParameterDescriptor(139)->type->getOptions(&count);
    ASSERT_EQ(count, 72);
    for (int i = 0; i < 72; ++i)
        EXPECT_STREQ(targets[i], g.getParameterDescriptor(i)->name) << i;
    g.getParameterDescriptor(138)->type->getOptions(&count);
    EXPECT_EQ(count, 16);
    // The value 1 picks the last of the sixteen, so this fixes the end of the source list as well
    // as its length.
    EXPECT_EQ(textOf(g.getParameterDescriptor(138)->type, 1.0f), "Random4");
}

TEST(GranularSynth, SyncSwitchesRetypeTheirRowsOnThisEngineOnly)
{
    GranularRig rig;
    // A second engine in the same process shows that a switch changes the type for its own engine
    // and not in a table shared by both.
    GranularRig other;
    GranularSynth& g = rig.engine();
    struct Case
    {
        int sw;
        int row;
    };
    for (const Case c : {Case{93, 51}, Case{111, 56}, Case{193, 1}})
    {
        SCOPED_TRACE(c.sw);
        // Types are compared by address, so switching back must return the very same type object,
        // not just an equal one.
        const vqParameterType* freeType = g.getParameterDescriptor(c.row)->type;
        const int before = countNotices(rig, vqObserver::kindDescriptor, c.row);
        g.setParameter(c.sw, 1.0f);
        const vqParameterType* synced = g.getParameterDescriptor(c.row)->type;
        EXPECT_NE(synced, freeType);
        EXPECT_EQ(textOf(synced, 1.0f), "32");
        EXPECT_EQ(other.engine().getParameterDescriptor(c.row)->type, freeType);
        g.setParameter(c.sw, 0.0f);
        EXPECT_EQ(g.getParameterDescriptor(c.row)->type, freeType);
        // One notice for switching on and one for switching off; a host showing the row relies on
        // both to redraw its text.
        EXPECT_EQ(countNotices(rig, vqObserver::kindDescriptor, c.row), before + 2);
    }
}

TEST(GranularSynth, PolyphonyOptionsAndControllers)
{
    GranularRig rig;
    GranularSynth& g = rig.engine();
    struct Case
    {
        float value;
        size_t voices;
    };
    // The value · 8 gives the option: 0.25 is option 2 for 2 voices and 0.875 option 7 for 7. The
    // ends break the pattern, as options 0 and 1 both allow one voice and option 8 allows 32.
    for (const Case c : {Case{0.0f, 1}, Case{0.125f, 1}, Case{0.25f, 2}, Case{0.875f, 7}, Case{1.0f, 32}})
    {
        g.setParameter(GranularSynth::pPolyphony, c.value);
        EXPECT_EQ(g.getPolyphony(), c.voices) << c.value;
    }
    // Lowering the polyphony below the voices sounding cuts the ones whose keys are up at once.
    rig.harness->controller(64, 127);
    // The loop above ended at 32 voices, so all six notes fit without stealing. They start on
    // successive frames, on keys 50 to 55.
    for (int k = 0; k < 6; ++k)
        ASSERT_TRUE(rig.harness->noteOn(50 + k, 100, k));
    rig.harness->processBlock();
    // Keys 50 to 53 go up while the pedal is down, which leaves 54 and 55 as the two whose keys
    // are still held.
    for (int k = 0; k < 4; ++k)
        rig.harness->noteOff(50 + k);
    rig.harness->processBlock();
    EXPECT_EQ(g.getActiveVoiceCount(), 6u) << "held by the pedal";
    // The limit drops from 32 to 2, so 6 − 2 = 4 voices have to go, exactly as many as have their
    // keys up.
    g.setParameter(GranularSynth::pPolyphony, 0.25f);
    int unreleased = 0;
    for (size_t i = 0; i < g.getActiveVoiceCount(); ++i)
        unreleased += g.getActiveVoice(i)->releasedFast ? 0 : 1;
    EXPECT_EQ(unreleased, 2) << "cut at once";
    // A fast release lasts 50 ms.
    rig.harness->render(int64_t(0.045 * 44100));
    // 1984 frames have passed and the fast release takes about 2205, so the cut voices are still
    // fading and still counted.
    EXPECT_EQ(g.getActiveVoiceCount(), 6u);
    // Another 1685 frames bring the total to 3669, well past the 2205 of the release, with room
    // for a voice that is only removed at the end of a block.
    rig.harness->render(int64_t(0.015 * 44100) + 1024);
    EXPECT_EQ(g.getActiveVoiceCount(), 2u);
    rig.harness->controller(64, 0);

    rig.harness->controller(1, 127);
    rig.harness->pitchBend(0.5f, 0, 4, 2);
    rig.harness->processBlock();
    EXPECT_FLOAT_EQ(g.getParameter(GranularSynth::pModWheel), 1.0f);
    EXPECT_FLOAT_EQ(g.modWheel, 1.0f);
    // Half a bend comes to 2 semitones, 0.5 times the 4 passed along with it, and so to a ratio of
    // 2^(2/12) ≈ 1.1225.
    EXPECT_FLOAT_EQ(g.bendSemitones, 2.0f);
    EXPECT_NEAR(g.bendRatio, std::pow(2.0, 2.0 / 12.0), 1e-6);
    EXPECT_FLOAT_EQ(g.bendRaw, 0.5f);

    // Channel pressure reaches every voice, key pressure the voices of its key.
    TarnMidiEvent pressure;
    // The kind sits in the upper four bits. Channel pressure carries its amount in the key field,
    // while key pressure, below, uses that field for the key and has the amount in value.
    pressure.kind = 5 << 4;
    pressure.key = 127;
    rig.harness->send(pressure, 0);
    TarnMidiEvent key;
    key.kind = 6 << 4;
    key.key = 54;
    key.value = 0;
    // Later in the block: on one frame the key-pressure ring would go first.
    rig.harness->send(key, 10);
    rig.harness->processBlock();
    for (size_t i = 0; i < g.getActiveVoiceCount(); ++i)
    {
        const auto* v = static_cast<const Voice*>(g.getActiveVoice(i));
        // The voices left are those of keys 54 and 55, so both outcomes occur: 54 first gets the
        // channel's 1 and then its own 0 ten frames later, and 55 keeps the 1.
        EXPECT_FLOAT_EQ(v->source(Granular::ModulationTargetHandler::sourceAftertouch),
                        v->note.key == 54 ? 0.0f : 1.0f);
    }
    // Controller 121 resets the controllers, which brings the bend ratio back to exactly 1 and the
    // wheel to 0.
    rig.harness->controller(121, 0);
    rig.harness->processBlock();
    EXPECT_EQ(g.bendRatio, 1.0f);
    EXPECT_EQ(g.modWheel, 0.0f);
}

// ---- resources ----------------------------------------------------------------------------------

namespace
{
// Kept at namespace scope because the log sink is a plain function and can't capture a local
// counter.
int listLoads = 0;
void countListLoads(const char* message)
{
    // Both parts have to match, so loads of other content and other messages about the list don't
    // count.
    if (std::strstr(message, "content::load") != nullptr && std::strstr(message, "list.txt") != nullptr)
        ++listLoads;
}
} // namespace

TEST(GranularSynth, EnginesShareOneSampleListReadOnce)
{
    // The list belongs to the process, so an earlier test may have had it read already. In that
    // case no load is expected below, and the test passes alone as well as after others.
    const bool builtBefore = GranularSynth::sampleListType().getOptions(nullptr) != nullptr;
    listLoads = 0;
    setTarnLogLevel(tarnLogContentLoading);
    setTarnLogSink(&countListLoads);
    GranularRig first;
    GranularRig second;
    // Whatever the second engine's folder says, the list stays the first one read.
    second.writeText("list.txt", "x|y|z|w");
    EXPECT_TRUE(first.command(GranularSynth::commandContentFolder, first.contentFolder().string()));
    EXPECT_TRUE(second.command(GranularSynth::commandContentFolder, second.contentFolder().string()));
    // The sink is taken out before the checks, so a failing assertion can't leave it in place for
    // the tests that follow.
    setTarnLogSink(nullptr);
    setTarnLogLevel(0);
    EXPECT_EQ(listLoads, builtBefore ? 0 : 1);

    const vqParameterType* a = first.engine().getParameterDescriptor(75)->type;
    EXPECT_EQ(a, second.engine().getParameterDescriptor(75)->type);
    int32_t count = 0;
    const char* const* options = a->getOptions(&count);
    // Three entries, although the second engine's folder holds a list of four.
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(options[0], "a");
    EXPECT_EQ(first.engine().getParameterDescriptor(139)->type,
              second.engine().getParameterDescriptor(139)->type);

    // Choosing from the list names the file with its line end trimmed.
    first.engine().setParameter(75, 1.0f);
    EXPECT_EQ(first.engine().getSampleFileName(), "silent.wav");
    // Choosing an entry just records the name and marks the sample; the loading is left to the
    // next reset.
    EXPECT_TRUE(first.engine().isSampleDirty());
}

TEST(GranularSynth, CommandsTakeTextAndIgnoreEmptyOnes)
{
    GranularRig rig;
    GranularSynth& g = rig.engine();
    EXPECT_TRUE(rig.command(GranularSynth::commandSample, "a.wav"));
    EXPECT_TRUE(g.isSampleDirty());
    g.reset();
    // The mark is cleared although this rig has no content folder and nothing could be loaded. A
    // failed load is therefore not tried again until the name changes.
    EXPECT_FALSE(g.isSampleDirty());
    EXPECT_TRUE(rig.command(GranularSynth::commandSample, "a.wav"));
    EXPECT_FALSE(g.isSampleDirty()) << "the current name again loads nothing";
    for (uint32_t code : {GranularSynth::commandSample, GranularSynth::commandContentFolder})
    {
        // Four shapes of an empty text: no pointer and no size, a size without a pointer, a
        // pointer with size 0, and a lone terminator. Each is accepted as a known command and
        // leaves the name and folder as they were.
        EXPECT_TRUE(g.handleCommand(code, 0, nullptr));
        EXPECT_TRUE(g.handleCommand(code, 6, nullptr));
        EXPECT_TRUE(g.handleCommand(code, 0, const_cast<char*>("b.wav")));
        EXPECT_TRUE(g.handleCommand(code, 1, const_cast<char*>("")));
    }
    EXPECT_EQ(g.getSampleFileName(), "a.wav");
    EXPECT_EQ(g.getContentFolder(), "");
    size_t size = 0;
    const void* p = g.getProperty(GranularSynth::commandSample, &size);
    ASSERT_NE(p, nullptr);
    // The reported size leaves out the terminator: 5 for "a.wav".
    EXPECT_EQ(std::string(static_cast<const char*>(p), size), "a.wav");
    EXPECT_EQ(g.getProperty(fourCharCode("xxxx"), &size), nullptr);
    // The size was 5 from the call before, so an unknown code has to write the 0 itself.
    EXPECT_EQ(size, 0u);
}

TEST(GranularSynth, SampleLoadsNormalisedOrLeavesNone)
{
    GranularRig rig;
    // The largest magnitude is 0.5, in the second channel of the first frame, so the gain is 1 /
    // 0.5 = 2. Looking at the first channel alone would give 4.
    rig.writeWav("loud.wav", 2, {0.25f, -0.5f, 0.125f, 0.0f});
    rig.writeWav("silent.wav", 1, std::vector<float>(64, 0.0f));
    rig.writeText("text.wav", "not a sample at all");
    // Outside the content folder: a name that climbs out of it would find these.
    rig.writeWav("../x.wav", 1, {0.5f, 0.5f});
    {
        // 8-bit data, offset binary: its peak is (200 − 128) / 128.
        const uint8_t header[44] = {'R', 'I', 'F',  'F',  40,  0,   0,    0,    'W', 'A', 'V',
                                    'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                    1,   0,   0x44, 0xAC, 0,   0,   0x44, 0xAC, 0,   0,   1,
                                    0,   8,   0,    'd',  'a', 't', 'a',  4,    0,   0,   0};
        // 60 lies 68 below the centre and 200 lies 72 above it, so the peak is 72/128 and the gain
        // 128/72 ≈ 1.78.
        const uint8_t data[4] = {128, 200, 60, 128};
        std::ofstream f(rig.contentFolder() / "eight.wav", std::ios::binary);
        f.write(reinterpret_cast<const char*>(header), sizeof header);
        f.write(reinterpret_cast<const char*>(data), sizeof data);
    }
    {
        // Float data with values no grain may play.
        WavFileWriter w;
        ASSERT_TRUE(w.open((rig.contentFolder() / "damaged.wav").string().c_str(), 44100, 32, 1));
        // The NaN and the infinity must not enter the peak: the finite values alone give 0.5 and
        // so a gain of 2. They must not reach the loaded frames either, which the loop below
        // checks.
        const float v[4] = {0.25f, std::nanf(""), -0.5f, INFINITY};
        w.writeData32(v, 4);
        w.close();
    }
    // The files behind the names with a path really exist, so their refusal in the table comes
    // from the name and not from a failed open.
    std::filesystem::create_directories(rig.contentFolder() / "a");
    rig.writeWav("a/b.wav", 1, {0.5f, 0.5f});
    GranularSynth& g = rig.engine();

    struct Case
    {
        const char* name;
        bool loads;
        float gain;
    };
    // A gain of 1 stands for two situations: nothing loaded, and a silent sample, whose peak of 0
    // can't be divided by. Spaces and line ends around a name are trimmed before it is looked up.
    const Case cases[] = {
        {"loud.wav", true, 2.0f},      {"silent.wav", true, 1.0f},
        {" loud.wav\r\n", true, 2.0f}, {"missing.wav", false, 1.0f},
        {"text.wav", false, 1.0f},     {"../x.wav", false, 1.0f},
        {"a/b.wav", false, 1.0f},      {"a\\b.wav", false, 1.0f},
        {"..", false, 1.0f},           {"eight.wav", true, 128.0f / 72.0f},
        {"damaged.wav", true, 2.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A loaded sample in between, so that "none" is an answer and not what was there.
        rig.loadSample("silent.wav");
        ASSERT_NE(g.currentSample(), nullptr);
        rig.loadSample(c.name);
        EXPECT_EQ(g.currentSample() != nullptr, c.loads);
        EXPECT_NEAR(g.computedGain, c.gain, 1e-4f);
        // computedGain is what the sample asks for, normalizeGain what is applied. They agree here
        // because Normalize is on by default.
        EXPECT_NEAR(g.normalizeGain.load(), c.gain, 1e-4f);
        if (c.loads)
        {
            ASSERT_NE(g.currentSample()->getFloats(), nullptr) << "read as float frames";
            const Sample* s = g.currentSample();
            // Frames are interleaved, so the range to check is frames · channels values long.
            EXPECT_TRUE(std::all_of(s->getFloats(), s->getFloats() + s->frames * s->channels,
                                    [](float v) { return std::isfinite(v); }));
        }
    }
    rig.loadSample("loud.wav");
    g.setParameter(GranularSynth::pSampleNormalize, 0.0f);
    // Switching Normalize off and on works without a reset in between: the computed gain is kept,
    // so 2 comes back without reading the file again.
    EXPECT_EQ(g.normalizeGain.load(), 1.0f);
    g.setParameter(GranularSynth::pSampleNormalize, 1.0f);
    EXPECT_NEAR(g.normalizeGain.load(), 2.0f, 1e-4f);

    // Without a content folder nothing is looked for, not even at the file system's root.
    GranularRig bare;
    bare.command(GranularSynth::commandSample, "loud.wav");
    bare.engine().reset();
    EXPECT_EQ(bare.engine().currentSample(), nullptr);
}

TEST(GranularSynth, WindowFollowsItsClosedForm)
{
    GranularRig rig;
    GranularSynth& g = rig.engine();
    EXPECT_TRUE(g.isWindowDirty());
    ASSERT_NE(g.currentWindow(), nullptr);
    // Before the first reset a table exists but is all zero, so a reader gets silence and not a
    // null pointer.
    EXPECT_EQ(*std::max_element(g.currentWindow(), g.currentWindow() + 1024), 0.0f) << "silent until reset";

    struct Case
    {
        float attack, decay, curve;
    };
    // The cases include both ends of attack and decay, with and without curve, since very short
    // and very long ramps are where an index is easily off by one.
    for (const Case c : {Case{0.1f, 0.1f, 0.0f}, Case{1.0f, 1.0f, 0.0f}, Case{0.0f, 0.0f, 0.0f},
                         Case{0.3f, 0.7f, 1.0f}, Case{0.0f, 1.0f, 0.4f}})
    {
        SCOPED_TRACE(testing::Message() << c.attack << " " << c.decay << " " << c.curve);
        g.setParameter(GranularSynth::pGrainShapeAttack, c.attack);
        g.setParameter(GranularSynth::pGrainShapeDecay, c.decay);
        g.setParameter(GranularSynth::pGrainShapeCurve, c.curve);
        EXPECT_TRUE(g.isWindowDirty());
        // Parameter changes only mark the window; the table is rebuilt in reset, so it is read
        // after that call.
        g.reset();
        EXPECT_FALSE(g.isWindowDirty());
        const float* w = g.currentWindow();
        for (int i = 0; i < 1024; ++i)
            ASSERT_NEAR(w[i], windowModel(i, c.attack, c.decay, c.curve), 1e-5) << i;
    }

    std::vector<float> t(1024);
    GranularSynth::buildWindow(t.data(), 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(std::count(t.begin(), t.end(), 1.0f), 0) << "each ramp covers half: no flat top";
    GranularSynth::buildWindow(t.data(), 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[1023], 0.0f);
    // Even at attack 0 the ramp is two entries long, 0 and then about 0.9775, and the decay
    // mirrors it at 1022 and 1023. That leaves entries 2 … 1021, 1020 in all, at exactly 1.
    EXPECT_NEAR(t[1], 0.9775f, 1e-4f);
    EXPECT_NEAR(t[1022], 0.9775f, 1e-4f);
    EXPECT_TRUE(std::all_of(t.begin() + 2, t.begin() + 1022, [](float v) { return v == 1.0f; }));
}

TEST(GranularSynth, ReplacedSampleLivesUntilItsLastVoiceEnds)
{
    GranularRig rig;
    rig.writeWav("one.wav", 1, {0.5f, -0.25f, 0.125f});
    rig.writeWav("two.wav", 1, {0.25f, 0.25f});
    GranularSynth& g = rig.engine();
    rig.loadSample("one.wav");
    Sample* one = g.currentSample();
    ASSERT_NE(one, nullptr);
    ASSERT_TRUE(rig.harness->noteOn(60, 100));
    // The note has to go through a block before the sample is swapped, so that its voice has
    // started and taken hold of the first sample.
    rig.harness->processBlock();
    ASSERT_EQ(g.getActiveVoiceCount(), 1u);
    const auto* holder = static_cast<const Voice*>(g.getActiveVoice(0));
    EXPECT_EQ(holder->sample, one);

    rig.loadSample("two.wav");
    EXPECT_NE(g.currentSample(), one);
    for (int b = 0; b < 4; ++b)
    {
        rig.harness->processBlock();
        // Twice the grace passes in every round is more than enough to unload a sample nobody
        // holds, so its survival is due to the voice alone.
        rig.maintain(2 * content::gracePasses);
    }
    // Still readable by the voice that started with it (AddressSanitizer watches this read).
    EXPECT_EQ(rig.contentLog.count(ContentObserver::unloaded, "one.wav"), 0);
    ASSERT_EQ(holder->sample, one);
    // The frame still reads 0.5 although the gain for this file is 2: normalising is applied on
    // playback and not written into the data.
    EXPECT_NEAR(holder->sample->getFloats()[0], 0.5f, 1e-4f);

    // A new note plays the new sample; the old one goes once its last voice has ended.
    ASSERT_TRUE(rig.harness->noteOn(64, 100));
    rig.harness->processBlock();
    rig.harness->noteOff(60);
    // One second lets the released voice finish, and the block after it gives the engine a chance
    // to hand the old sample back before the maintenance passes look for unused content.
    rig.harness->render(44100);
    rig.harness->processBlock();
    rig.maintain(2 * content::gracePasses);
    EXPECT_EQ(rig.contentLog.count(ContentObserver::unloaded, "one.wav"), 1);
    EXPECT_EQ(rig.contentLog.count(ContentObserver::unloaded, "two.wav"), 0);
    // The first voice is gone, so index 0 is now the note started after the swap.
    EXPECT_EQ(static_cast<const Voice*>(g.getActiveVoice(0))->sample, g.currentSample());
}

TEST(GranularSynth, SteadyRenderingAllocatesNothing)
{
    GranularRig rig;
    rig.writeWav("a.wav", 1, std::vector<float>(4096, 0.25f));
    rig.loadSample("a.wav");
    // Raising the polyphony and loading the sample happen before the counting starts, so what is
    // measured is playing with up to 32 voices and not the setup.
    rig.engine().setParameter(GranularSynth::pPolyphony, 1.0f);
    ASSERT_NE(rig.engine().currentSample(), nullptr);
    EXPECT_EQ(TestSupport::Dsp::allocationsWhilePlaying(*rig.harness, 64), 0);
}
} // namespace
