#pragma once

#include "tests/engine/LayerFixture.h"

#include "engine/modules/ReruEffect.h"
#include "engine/modules/ReruVoice.h"
#include "modules/filters/FilterModules.h"
#include "modules/filters/ReruFilter.h"

#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

namespace FilterTest
{
/** A layer (44100 Hz unless told) whose effect rack makes filter modules by key, with helpers
    that drive one voice of a module directly. */
struct Rig
{
    explicit Rig(float rate = 44100.0f) : layer(rate) { Reru::registerFilterModules(); }

    /** A module of the key in the layer's rack, with one voice per note unless told. */
    template <class T = Reru::ReruFilter>
    T* add(const std::string& key, const std::string& uid = "", bool perNote = true)
    {
        auto* module = dynamic_cast<T*>(layer.layer->addEffect(key, uid));
        if (module != nullptr && perNote)
        {
            module->changeProcessingLevel(0);
            layer.layer->redistributeEffects();
        }
        return module;
    }

    /** A voice of the module, started as a free-standing voice starts. */
    static Reru::ReruPlugin::ReruVoice* startVoice(Reru::ReruPlugin* module)
    {
        auto* manager = module->voiceManager.load();
        if (manager == nullptr) return nullptr;
        auto* voice = dynamic_cast<Reru::ReruPlugin::ReruVoice*>(manager->noteOn(60, 100, 0, nullptr));
        if (voice != nullptr) voice->startWithoutParent();
        return voice;
    }

    /** Renders the two inputs through the voice (in separate output buffers). */
    static void render(Vuvazi::IVoice* voice, const std::vector<float>& left, const std::vector<float>& right,
                       std::vector<float>& outLeft, std::vector<float>& outRight)
    {
        std::vector<float> l = left, r = right;
        outLeft.assign(left.size(), 0.0f);
        outRight.assign(left.size(), 0.0f);
        float* in[2] = {l.data(), r.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        voice->render(in, out, 0, static_cast<std::int32_t>(left.size()));
    }

    /** The module's program state through text and back into a fresh read. */
    static picojson::value programState(Reru::ReruPlugin* module)
    {
        picojson::object program;
        module->getProgramState(program, false);
        return picojson::value(program);
    }

    LayerTest::LayerSetup layer;
};

inline std::vector<float> sine(std::size_t n, float w, float amplitude = 0.5f)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin(w * static_cast<float>(i));
    return x;
}

/** A fixed test signal: a decaying chirp with a few steps, the same in every run. */
inline std::vector<float> goldenInput(std::size_t n = 256)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i);
        x[i] = static_cast<float>(0.6 * std::sin(0.002 * t * t) * std::exp(-t / 300.0) +
                                  (i % 64 < 8 ? 0.3 : 0.0));
    }
    return x;
}
} // namespace FilterTest
