/*
 * Supplies what band-split tests share: two small stereo effects with known behaviour, a rig that
 * makes modules by key, and helpers that drive an effect and measure the result. The two effects
 * can be made by key only once registerTestEffects has entered their creators in the effect
 * factory's registry. A test gets a module from Rig::add, sends samples through it with run or
 * impulseResponse, and reads a level at one frequency by passing the response through transformAt
 * and decibels.
 */
#pragma once

#include "tests/modules/effects/EffectRig.h"

#include "engine/effects/ParallelEffectChain.h"
#include "engine/modules/ReruPluginInfo.h"
#include "modules/effects/BandSplitEffect.h"
#include "modules/effects/GainEffect.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace BandSplitTest
{
/** An effect that counts the renders of its voices and passes the signal. */
class CountingEffect : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            // In place, input and output are the same pointer and the samples already stand where
            // they belong; std::copy must not be given a destination inside its own source range.
            for (int c = 0; c < 2; ++c)
                if (inputs[c] != outputs[c])
                    std::copy(inputs[c] + offset, inputs[c] + offset + frames, outputs[c] + offset);
            // The cast holds because createVoiceManager makes these voices for a CountingEffect.
            // The count rises by one per render call, whatever the number of frames.
            static_cast<CountingEffect*>(getModule())->renders.fetch_add(1);
            return true;
        }
    };

    using ReruEffect::ReruEffect;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    const Reru::ReruPluginInfo& getPluginInfo() override { return info(); }
    static const Reru::ReruPluginInfo& info()
    {
        static const Reru::ReruPluginInfo record{
            "@CountRenders", "Count Renders", "", (1u << 3) | (1u << 4), 0, 0.1f};
        return record;
    }

    // Nothing here sets it back to zero, so the count over a stretch is the difference of two
    // reads.
    std::atomic<int> renders{0};
};

/** An effect that silences its right channel and passes its left one. */
class RightMutingEffect : public Reru::ReruEffect
{
public:
    class Voice : public Reru::ReruPlugin::ReruVoice
    {
    public:
        using ReruVoice::ReruVoice;
        std::int32_t getNumChannels() override { return 2; }
        bool render(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames) override
        {
            if (inputs[0] != outputs[0])
                std::copy(inputs[0] + offset, inputs[0] + offset + frames, outputs[0] + offset);
            // Written in place too, so a caller that shares its buffers loses its right input.
            std::fill(outputs[1] + offset, outputs[1] + offset + frames, 0.0f);
            return true;
        }
    };

    using ReruEffect::ReruEffect;
    Vuvazi::IVoiceManager* createVoiceManager() override { return new Vuvazi::VoiceManager<Voice>(this); }
    const Reru::ReruPluginInfo& getPluginInfo() override { return info(); }
    static const Reru::ReruPluginInfo& info()
    {
        static const Reru::ReruPluginInfo record{"@MuteRight", "Mute Right", "", (1u << 3) | (1u << 4), 0,
                                                 0.1f};
        return record;
    }
};

// Call it before asking a rig for either key. The info records are function-local statics, so the
// pointers handed over stay valid until the program ends.
inline void registerTestEffects()
{
    ::getEffectFactory().getRegistry().registerCreator(
        "@MuteRight",
        [](Reru::ReruInstrument* owner, const std::string& uid) -> Reru::ReruEffect*
        { return new RightMutingEffect(owner, uid); },
        &RightMutingEffect::info());

    ::getEffectFactory().getRegistry().registerCreator(
        "@CountRenders",
        [](Reru::ReruInstrument* owner, const std::string& uid) -> Reru::ReruEffect*
        { return new CountingEffect(owner, uid); },
        &CountingEffect::info());
}

/** An instrument whose rack holds band-split modules made by key. */
struct Rig
{
    template <class T = Reru::BandSplitEffect> T* add(const std::string& key, const std::string& uid = "")
    {
        // Null if no effect was made or if it is not a T, so check the result before use.
        return dynamic_cast<T*>(rig.setup.instrument->addEffect(key, uid));
    }

    /** A gain effect in the band processor, its level taking effect at once. */
    static Reru::GainEffect* addGain(Reru::BandSplitEffect* module, std::int32_t band, float value)
    {
        auto* gain = dynamic_cast<Reru::GainEffect*>(module->getBandProcessor(band)->addEffect("@Gain", ""));
        // The glide time goes to zero before the levels are set; a glide still running would
        // falsify the first samples measured.
        EffectTest::applySettings(gain, R"({"dryWetDezipperTime": 0.0})");
        gain->setParameter(Reru::ReruEffect::dryWetParameter, 1.0f);
        gain->setParameter(Reru::GainEffect::gainParameter, value);
        tick(module);
        return gain;
    }

    /** A control tick of the module (which reaches its band processors). */
    static void tick(Reru::ReruPlugin* module) { module->controlTick(); }

    EffectTest::EffectRig rig;
};

/** Runs both channels through the effect in place, blocks of 256 frames. */
inline void run(Reru::ReruEffect* effect, std::vector<float>& left, std::vector<float>& right)
{
    // The length comes from left alone, so right must hold at least as many samples.
    const auto frames = static_cast<std::int32_t>(left.size());
    float* channels[2] = {left.data(), right.data()};
    for (std::int32_t done = 0; done < frames; done += 256)
    {
        effect->controlTick();
        // The channel pointers stay at the buffer start and done moves: 600 frames run as 256, 256
        // and 88.
        effect->processReplacing(channels, channels, done, std::min<std::int32_t>(256, frames - done));
    }
}

/** The module's left response to a unit impulse over frames samples. */
inline std::vector<float> impulseResponse(Reru::ReruEffect* effect, std::int32_t frames)
{
    std::vector<float> left(static_cast<std::size_t>(frames), 0.0f);
    std::vector<float> right(static_cast<std::size_t>(frames), 0.0f);
    // Needs at least one frame, as sample 0 is written unconditionally.
    left[0] = right[0] = 1.0f;
    run(effect, left, right);
    return left;
}

/** The response's transform at hz. */
inline std::complex<double> transformAt(const std::vector<float>& response, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    // The angle per sample at hz, which need not fall on a bin; at 0 Hz the sum is simply that of
    // the samples.
    const double w = 2.0 * 3.141592653589793 * hz / rate;
    for (std::size_t n = 0; n < response.size(); ++n)
        sum += static_cast<double>(response[n]) * std::polar(1.0, -w * static_cast<double>(n));
    return sum;
}

inline double decibels(std::complex<double> h)
{
    // A magnitude of 1 gives 0 dB, 0.5 about -6 dB, and 0 minus infinity.
    return 20.0 * std::log10(std::abs(h));
}

/** A stereo test signal: two sines, different on each side. */
inline void fillSignal(std::vector<float>& left, std::vector<float>& right, std::int32_t frames)
{
    left.resize(static_cast<std::size_t>(frames));
    right.resize(static_cast<std::size_t>(frames));
    for (std::int32_t i = 0; i < frames; ++i)
    {
        // The peaks stay within 0.75 on the left and 0.7 on the right, and swapped or mixed sides
        // show up as a difference.
        left[static_cast<std::size_t>(i)] =
            0.5f * std::sin(0.031f * static_cast<float>(i)) + 0.25f * std::sin(0.71f * static_cast<float>(i));
        right[static_cast<std::size_t>(i)] = 0.4f * std::sin(0.013f * static_cast<float>(i) + 1.0f) -
                                             0.3f * std::sin(1.3f * static_cast<float>(i));
    }
}
} // namespace BandSplitTest
