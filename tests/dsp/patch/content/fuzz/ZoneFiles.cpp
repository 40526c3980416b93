/*
 * Serves files from memory to the map fuzzers and checks the zones that a map ends up with.
 * installZoneFiles keeps the fuzz bytes in one shared buffer and registers a factory whose
 * handlers answer each path with a built WAV, those bytes or nothing. checkZones then walks the
 * finished map's linked list and traps on the first broken rule.
 */
#include "tests/dsp/patch/content/MemoryTarnFile.h"
#include "tests/dsp/patch/content/fuzz/ZoneFiles.h"

#include "dsp/patch/io/TarnFile.h"
#include "dsp/patch/io/TarnPathHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace ZoneFuzz
{
namespace
{
using namespace Duzar::Ruzave;

// Shared because the factory lambda captures nothing and so cannot carry the bytes; each install
// overwrites them.
std::vector<uint8_t> input;

using MemoryFile = ContentTests::MemoryTarnFile;

/** A 16-bit mono WAV file of four frames. */
std::vector<uint8_t> smallWave()
{
    std::vector<uint8_t> b;
    auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    auto le = [&](uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    text("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk, 8 for
    // the data header and 8 for the samples.
    le(36 + 8, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(1, 2);
    le(44100, 4);
    le(88200, 4);
    le(2, 2);
    le(16, 2);
    text("data");
    le(8, 4);
    for (int i = 0; i < 4; ++i)
        le(uint32_t(i * 1000), 2);
    return b;
}

class ZoneFiles : public TarnPathHandler
{
public:
    int resolvePath(char*, unsigned) override { return 0; }
    std::unique_ptr<TarnFile> openForReading(const char* path) override
    {
        const std::string_view p(path);
        // Tested before the extension, so "gone.wav" opens nothing.
        if (p.find("gone") != std::string_view::npos) return nullptr;
        // The length check comes first because size() - 4 would wrap around on a shorter path and
        // substr would throw.
        if (p.size() >= 4 && p.substr(p.size() - 4) == ".wav")
            return std::make_unique<MemoryFile>(smallWave());
        return std::make_unique<MemoryFile>(input);
    }
    const char* extraQuery(const char*) override { return nullptr; }
};
} // namespace

void installZoneFiles(const uint8_t* data, size_t size)
{
    input.assign(data, data + size);
    setPathHandlerFactory([](void*, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) -> TarnPathHandler*
                          { return new ZoneFiles; });
}

void checkZones(ZoneListMap& map)
{
    int previous = -1;
    for (SampleMap::Zone* z = map.getZones(); z != nullptr; z = z->next)
    {
        // Orders by key, then velocity: key 60 at velocity 100 is 7780. Equal values may follow
        // each other.
        const int key = z->lowKey * 128 + z->lowVelocity;
        if (key < previous) __builtin_trap();
        previous = key;
        if (z->sample == nullptr || !z->sample->isSample()) __builtin_trap();
        if (!std::isfinite(z->gain) || !(z->gain > 0.0f) || !std::isfinite(z->tune)) __builtin_trap();
        // A zone with crossed bounds holds no note, so no lookup is demanded for it. Where zones
        // overlap, any zone may answer.
        const bool playable = z->lowKey <= z->highKey && z->lowVelocity <= z->highVelocity;
        if (playable && map.findZone(z->lowKey, z->lowVelocity) == nullptr) __builtin_trap();
    }
    // Finding no zone is fine here; a zone that does not hold the probed note is not.
    for (int key : {0, 60, 127})
        if (SampleMap::Zone* z = map.findZone(key, 100))
            if (key < z->lowKey || key > z->highKey || 100 < z->lowVelocity || 100 > z->highVelocity)
                __builtin_trap();
}
} // namespace ZoneFuzz
