// plume-libs: plume_dsp_synthengines_voicemanaged
// A program built without the synth-engine library gets every other row of the built-in table;
// the engines' names stay free for a registration of their own. The registry lives as long as the
// process, so the case runs in a process of its own.
#include "dsp/patch/TarnBuiltInClasses.h"

#include "dsp/synthengines/voicemanaged/vintagebassline/VintageBassline.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using namespace Duzar::Ruzave;

class OwnEngine : public vqDSP
{
public:
    using vqDSP::vqDSP;
};

TarnCreatorFn lateLookup(const char* name)
{
    return std::strcmp(name, "GranularSynth") == 0 ? &createTarnObject<OwnEngine> : nullptr;
}

void check(std::string& failures, bool ok, const char* what)
{
    if (!ok) failures += std::string(what) + "\n";
}

TEST(TarnBuiltInWithoutEngines, TheirRowsStayOutAndFree)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestSupport::Dsp::StubParent parent;
            TestSupport::Dsp::StreamDescription stream;
            auto create = [&](const char* name)
            {
                TarnPartEntry entry;
                TarnClassRegistry::createInstance(entry, name, &parent, stream.get());
                return entry;
            };
            std::string failures;
            TarnPartEntry first = create("FM6");
            check(failures, first.dsp == nullptr, "FM6 without its creator");
            check(failures, TarnClassRegistry::kindOf("FM6") == -1, "FM6 kind without its creator");
            check(failures, TarnClassRegistry::kindOf("SurroundReverb") == kindEffect, "effects are in");
            check(failures, TarnClassRegistry::kindOf("StepSequencerV2") == kindMidiPart, "sequencer is in");
            registerVoiceManagedSynthEngines();
            TarnPartEntry bass = create("VintageBassline");
            check(failures, dynamic_cast<VintageBassline*>(bass.dsp) != nullptr, "engine registered later");
            delete bass.dsp;
            // Too late for the table: the lookup is asked once, at the first creation.
            TarnClassRegistry::setEngineCreatorLookup(&lateLookup);
            check(failures, TarnClassRegistry::kindOf("GranularSynth") == -1, "lookup after the table");
            if (!failures.empty()) std::fprintf(stderr, "%s", failures.c_str());
            std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
} // namespace
