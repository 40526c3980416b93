#pragma once

#include "tests/engine/AudioPathFixture.h"
#include "tests/engine/EngineFixture.h"
#include "tests/engine/ModuleControl.h"

#include "engine/modules/ReruEffect.h"
#include "framework/modules/VoiceManager.h"
#include "modules/effects/EffectModules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace EffectTest
{
/** Registers the engine's own effects before the engine fixture registers its test types (the
    fixture's stand-in "@Gain" must not take the key first). */
struct Registered
{
    Registered() { Reru::registerEffectModules(); }
};

/** Two channels of frames samples. */
using AudioPathTest::Stereo;

/** An instrument whose global effect rack the tests fill by type key. */
struct EffectRig
{
    template <class T = Reru::ReruEffect> T* add(const std::string& key)
    {
        return dynamic_cast<T*>(setup.instrument->addEffect(key, ""));
    }

    Registered registered;
    EngineTest::EngineSetup setup;
};

using EngineTest::applySettings;
using EngineTest::setAndApply;

/** Runs the effect in place, as a rack does. */
inline void process(Reru::ReruEffect* effect, Stereo& audio)
{
    effect->processReplacing(audio.channels(), audio.channels(), 0, audio.frames());
}

/** The first active voice of the module, cast to its voice type. */
template <class V> V* activeVoice(Reru::ReruPlugin* module)
{
    Vuvazi::IVoiceManager* manager = module->voiceManager.load();
    return manager != nullptr ? dynamic_cast<V*>(manager->getActiveVoice(0)) : nullptr;
}
/** Runs the effect in a rack over a piece of frames 1 to 61 (seven eight-frame steps and a tail
    of five) of a 64-frame block of level, with a NaN or an infinity in the right channel at each
    place of a table, in the steps, the tail or outside the piece. An effect that spares the rack's
    check where it knows its output finite (at rest on zeros) must still, for a sample that is not
    finite, silence the piece, stop and be named once per load (reported says whether it was
    named before, and is kept); a finite piece plays and leaves the frames around it alone. */
inline void expectRackStopsForNonFinite(Reru::ReruEffect* effect, Vuvazi::NonFiniteReport& report,
                                        float level, bool& reported)
{
    constexpr std::int32_t first = 1;
    constexpr std::int32_t piece = 61;
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        std::int32_t at; // where the fault goes in the right channel, -1 for nowhere
        float fault;
        bool spoils;
    };
    const Case cases[] = {{-1, nan, false}, {0, nan, false},  {1, nan, true},
                          {13, -inf, true}, {56, nan, true},  {57, inf, true},
                          {61, nan, true},  {62, inf, false}, {-1, nan, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.at);
        effect->controlTick(); // resets an effect stopped by the case before
        Stereo audio(64, level);
        if (c.at >= 0) audio.right[static_cast<std::size_t>(c.at)] = c.fault;
        effect->processInRack(audio.channels(), first, piece);
        EXPECT_EQ(effect->isStoppedForNonFinite(), c.spoils);
        bool silent = true, finite = true;
        for (std::int32_t i = first; i < first + piece; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            silent = silent && audio.left[k] == 0.0f && audio.right[k] == 0.0f;
            finite = finite && std::isfinite(audio.left[k]) && std::isfinite(audio.right[k]);
        }
        EXPECT_TRUE(finite);
        if (c.spoils || level == 0.0f)
            EXPECT_TRUE(silent);
        else
            EXPECT_FALSE(silent);
        EXPECT_EQ(audio.left[0], level) << "outside the piece";
        EXPECT_EQ(audio.left[63], level) << "outside the piece";
        std::string text;
        EXPECT_EQ(report.takeReport(text), c.spoils && !reported) << "once per load";
        reported = reported || c.spoils;
    }
}
} // namespace EffectTest
