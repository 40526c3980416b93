#pragma once

#include "dsp/foundation/Random.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePoly.h"
#include "dsp/synthengines/voicemanaged/analoguepoly/AnaloguePolyVoice.h"
#include "tests/support/dsp/SynthEngineHarness.h"

#include <string>
#include <vector>

// An AnaloguePoly inside a real patch whose pool has room for its voices.
namespace AnaloguePolyTests
{
using namespace Duzar::Ruzave;
using P = AnaloguePoly::Parameter;
using TestSupport::Dsp::SynthEngineHarness;

inline SynthEngineHarness::InPatch poolForVoices()
{
    // The registry is filled once, whichever thread builds the first rig.
    static const bool registered = (registerAnaloguePoly(), true);
    (void)registered;
    return SynthEngineHarness::InPatch{AnaloguePoly::voiceSize()};
}

struct Rig
{
    explicit Rig(float rate = SynthEngineHarness::defaultRate,
                 int32_t block = SynthEngineHarness::defaultBlock)
        : harness("AnaloguePoly", poolForVoices(), rate, block)
    {
    }
    AnaloguePoly& engine() { return *dynamic_cast<AnaloguePoly*>(harness.engine()); }
    std::vector<TarnVoice*> voices()
    {
        std::vector<TarnVoice*> out;
        for (TarnVoice* v = engine().getFirstVoice(); v != nullptr; v = v->nextInUser)
            out.push_back(v);
        return out;
    }
    AnaloguePoly::Voice& voice(size_t i = 0) { return *AnaloguePoly::voiceState(voices().at(i)); }
    std::string text(int index, float x)
    {
        char buffer[64] = {};
        harness.engine()->getParameterDescriptor(index)->type->valueToText(buffer, sizeof buffer, x);
        return buffer;
    }
    /** Option position of index i in a list of count options. */
    static float option(int i, int count) { return float(i) / float(count - 1); }
    TestSupport::StereoRender seeded(int64_t frames)
    {
        seedRandomForThisThread(7);
        return harness.render(frames);
    }

    SynthEngineHarness harness;
};
} // namespace AnaloguePolyTests
