// Parse and write of a state document of about 200 KB, the size of a large kit's state.
#include "framework/state/JsonText.h"
#include "framework/state/Serializable.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
/** A state shaped like an instrument's: layers of modules, each with parameters, links and names. */
picojson::value makeState(size_t targetBytes)
{
    // root and the other get<>() references point into their value, so a write through root
    // changes state itself. They stay usable because that value is not reassigned while they are
    // in use.
    picojson::value state(picojson::object_type, false);
    auto& root = state.get<picojson::object>();
    root["version"] = picojson::value(int64_t(3));
    // The quotes and the slash make the writer and the parser go through their handling of special
    // characters.
    root["name"] = picojson::value(std::string("Studio Kit / Room \"A\""));
    picojson::array layers;
    // The whole state is written out again before each layer to measure it, which is slow but runs
    // outside the timing. The loop stops at the first layer that reaches the target, so the text
    // is a little longer than asked, not shorter.
    for (int layer = 0; Vuvazi::toJsonText(state).size() < targetBytes; ++layer)
    {
        picojson::value l(picojson::object_type, false);
        auto& lo = l.get<picojson::object>();
        lo["uid"] = picojson::value("layer" + std::to_string(layer));
        lo["type"] = picojson::value(std::string("@ReruLayer"));
        picojson::array modules;
        for (int m = 0; m < 8; ++m)
        {
            picojson::value mod(picojson::object_type, false);
            auto& mo = mod.get<picojson::object>();
            mo["uid"] = picojson::value("mod" + std::to_string(layer) + "_" + std::to_string(m));
            mo["type"] = picojson::value(std::string("@ReruFilter"));
            picojson::array params;
            // Dividing by 997 gives fractions with long decimals, so number text is costly. With p
            // = 2, m = 1, layer = 0 the value is 85 / 997 = 0.0853 approximately.
            for (int p = 0; p < 24; ++p)
                params.push_back(Vuvazi::makeJsonFloat((p * 37 + m * 11 + layer) % 1000 / 997.0));
            mo["params"] = picojson::value(params);
            // True for modules 0, 3 and 6 of the eight.
            mo["bypass"] = picojson::value(m % 3 == 0);
            mo["voices"] = picojson::value(int64_t(64));
            modules.push_back(mod);
        }
        lo["modules"] = picojson::value(modules);
        layers.push_back(l);
        // The array is copied into the root on every pass, because the size test in the loop
        // header must see the layer just added.
        root["layers"] = picojson::value(layers);
    }
    return state;
}

// The text is built on the first call and kept for the life of the program, so the benchmarks
// share one input and the returned reference stays valid. Callers fetch it before their timing
// loop, which keeps the building out of the result.
const std::string& stateText()
{
    static const std::string text = Vuvazi::toJsonText(makeState(200 * 1024));
    return text;
}

// Each iteration parses into a fresh value, so building and freeing the tree are part of the time.
void BM_ParseState(benchmark::State& s)
{
    const std::string& text = stateText();
    for (auto _ : s)
    {
        picojson::value v;
        std::string error;
        benchmark::DoNotOptimize(Vuvazi::parseJson(text, v, error));
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * text.size()));
}

// The tree is parsed once before the loop; the time covers writing it and freeing the resulting
// string.
void BM_WriteState(benchmark::State& s)
{
    picojson::value v;
    std::string error;
    Vuvazi::parseJson(stateText(), v, error);
    for (auto _ : s)
        benchmark::DoNotOptimize(Vuvazi::toJsonText(v));
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations() * stateText().size()));
}

// Covers parse, write and the release of both results. The text size is reported as a plain
// counter, not as a rate.
void BM_RoundTripState(benchmark::State& s)
{
    const std::string& text = stateText();
    for (auto _ : s)
    {
        picojson::value v;
        std::string error;
        Vuvazi::parseJson(text, v, error);
        benchmark::DoNotOptimize(Vuvazi::toJsonText(v));
    }
    s.counters["bytes"] = static_cast<double>(text.size());
}

// Same prepared tree as the plain write, but sent through Serializable::toText with its second
// argument true.
void BM_WriteCompressedState(benchmark::State& s)
{
    picojson::value v;
    std::string error;
    Vuvazi::parseJson(stateText(), v, error);
    for (auto _ : s)
    {
        const std::string packed = Vuvazi::Serializable::toText(v, true);
        benchmark::DoNotOptimize(packed.data());
    }
}
} // namespace

BENCHMARK(BM_ParseState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundTripState)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteCompressedState)->Unit(benchmark::kMicrosecond);
