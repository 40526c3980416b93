// plume-libs: plume_dsp_synthengines
// When the library's own classes join the registry: at the first creation or lookup by name, once
// per process, after whatever was registered before and before whatever comes later. The registry
// lives as long as the process, so every case runs in a process of its own.
#include "dsp/patch/TarnBuiltInClasses.h"

#include "dsp/effects/modulation/Chorus.h"
#include "dsp/effects/reverbs/SurroundReverb.h"
#include "dsp/synthengines/SynthEngineCreators.h"
#include "dsp/synthengines/voicemanaged/fm6/FM6.h"
#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

class OwnChorus : public vqDSP
{
public:
    using vqDSP::vqDSP;
};

class FreshProcess : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

    /** Creates name and hands the entry back; the object is deleted by the caller. */
    TarnPartEntry create(const char* name)
    {
        TarnPartEntry entry;
        TarnClassRegistry::createInstance(entry, name, &parent, stream.get());
        return entry;
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
};

/** Ends the child process: code 0 when nothing failed, else the failures on stderr. */
[[noreturn]] void finish(const std::string& failures)
{
    if (!failures.empty()) std::fprintf(stderr, "%s", failures.c_str());
    std::exit(failures.empty() ? 0 : 1);
}

void check(std::string& failures, bool ok, const char* what)
{
    if (!ok) failures += std::string(what) + "\n";
}

TEST_F(FreshProcess, BuiltInKindsAreThereFromTheFirstLookup)
{
    EXPECT_EXIT(
        {
            std::string failures;
            // The first lookup registers the table, engine rows included, with no call before it
            // and no creation.
            check(failures, TarnClassRegistry::kindOf("SurroundReverb") == kindEffect,
                  "SurroundReverb at the first lookup");
            check(failures, TarnClassRegistry::kindOf("FM6") == kindInstrument, "FM6 at the first lookup");
            check(failures, TarnClassRegistry::kindOf("GranularSynth") == kindInstrument,
                  "GranularSynth at the first lookup");
            TarnPartEntry none = create("NoSuchClass");
            check(failures, none.dsp == nullptr, "NoSuchClass made something");
            check(failures, TarnClassRegistry::kindOf("FM6") == kindInstrument, "FM6 after");
            TarnPartEntry reverb = create("SurroundReverb");
            check(failures, dynamic_cast<SurroundReverb*>(reverb.dsp) != nullptr, "SurroundReverb type");
            delete reverb.dsp;
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, AChorusRegisteredBeforeTheFirstCreationIsTheOneUsed)
{
    EXPECT_EXIT(
        {
            registerSynthEngineCreators();
            static const char name[] = "Chorus";
            TarnClassRegistry::registerClass(name, &createTarnObject<OwnChorus>, kindInstrument);
            std::string failures;
            TarnPartEntry entry = create("Chorus");
            check(failures, dynamic_cast<OwnChorus*>(entry.dsp) != nullptr, "own class used");
            check(failures, entry.typeName == name, "own name text kept");
            check(failures, entry.kind == kindInstrument && entry.receivesNotes, "own kind kept");
            check(failures, TarnClassRegistry::kindOf("Chorus") == kindInstrument, "kindOf own kind");
            // The rest of the table is there all the same.
            check(failures, TarnClassRegistry::kindOf("DimensionChorus") == kindEffect, "next row");
            delete entry.dsp;
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshProcess, AChorusRegisteredAfterTheBuiltInsChangesNothing)
{
    EXPECT_EXIT(
        {
            registerSynthEngineCreators();
            std::string failures;
            TarnPartEntry first = create("TarnPart");
            delete first.dsp;
            TarnClassRegistry::registerClass("Chorus", &createTarnObject<OwnChorus>, kindInstrument);
            TarnPartEntry entry = create("Chorus");
            check(failures, dynamic_cast<Chorus*>(entry.dsp) != nullptr, "built-in class used");
            check(failures, entry.kind == kindEffect && !entry.receivesNotes, "built-in kind");
            check(failures, TarnClassRegistry::kindOf("Chorus") == kindEffect, "kindOf built-in kind");
            delete entry.dsp;
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// No registration call at all: linking the engines is enough, whatever the table is asked first.
TEST_F(FreshProcess, EngineRowsAreThereWithoutARegistrationCall)
{
    EXPECT_EXIT(
        {
            std::string failures;
            TarnPartEntry first = create("SurroundReverb");
            delete first.dsp;
            check(failures, TarnClassRegistry::kindOf("FM6") == kindInstrument, "FM6 kind");
            TarnPartEntry fm = create("FM6");
            check(failures, dynamic_cast<FM6::FM6*>(fm.dsp) != nullptr, "FM6 type");
            delete fm.dsp;
            // A late registration hands in the same creators: nothing changes.
            registerSynthEngineCreators();
            TarnPartEntry bass = create("VintageBassline");
            check(failures, dynamic_cast<VintageBassline*>(bass.dsp) != nullptr, "VintageBassline type");
            delete bass.dsp;
            finish(failures);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
