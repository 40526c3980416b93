#include "dsp/patch/content/SampleMapHalion.h"

#include "dsp/patch/io/ReplacingFile.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace Duzar::Ruzave
{
namespace
{
// Programs are looked up one zone after another, and a library keeps all its samples in one
// layout: the candidate path that worked last is the first tried for the next zone of any map.
std::atomic<int> lastCandidate{0};

// From this version on the ranges sit at the end of the entry and the other fields right after
// the two texts.
constexpr int32_t laterLayoutVersion = 4111;
// Entries are read while they start this far before the end of the file.
constexpr uint64_t entryTailRoom = 1000;

struct Layout
{
    int64_t lowKey, highKey, lowVelocity, highVelocity;       // from B
    int64_t rootWord, rootByte, octave, semitone, fine, gain; // from E
};
constexpr Layout earlierLayout{687, 691, 695, 699, 764, 715, 700, 772, 616, 584};
constexpr Layout laterLayout{1157, 1161, 1165, 1169, 52, 39, 40, 44, 48, 0};

uint32_t readBig32(const uint8_t* at)
{
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

/** The bytes of one entry's payload: every field is read through here, so nothing outside the
    entry, and therefore nothing outside the file, is ever touched. */
struct Payload
{
    const uint8_t* bytes; // the file
    int64_t begin;        // first payload byte
    int64_t end;          // one past its last byte inside the file

    bool holds(int64_t at, int64_t length) const { return at >= begin && at <= end - length; }
    uint32_t big32(int64_t at) const { return readBig32(bytes + at); }
    float bigFloat(int64_t at) const
    {
        const uint32_t bits = big32(at);
        float value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    double bigDouble(int64_t at) const
    {
        const uint64_t bits = uint64_t(big32(at)) << 32 | big32(at + 4);
        double value;
        std::memcpy(&value, &bits, 8);
        return value;
    }
    /** One past the zero that ends the text at at, or -1 when the payload does not end it. */
    int64_t textEnd(int64_t at) const
    {
        if (at < begin || at >= end) return -1;
        const void* zero = std::memchr(bytes + at, 0, size_t(end - at));
        return zero == nullptr ? -1 : static_cast<const uint8_t*>(zero) - bytes + 1;
    }
};

/** The last count components of a slash-separated path, or all of it when it has fewer. */
std::string_view lastComponents(std::string_view path, int count)
{
    size_t cut = path.size();
    for (int i = 0; i < count; ++i)
    {
        if (cut == 0) return path;
        cut = path.find_last_of('/', cut - 1);
        if (cut == std::string_view::npos) return path;
    }
    return path.substr(cut + 1);
}
/** value as a float, false when it is not finite or beyond the float's range. */
bool toFiniteFloat(double value, float& out)
{
    if (!(std::fabs(value) <= double(FLT_MAX))) return false;
    out = float(value);
    return true;
}
} // namespace

SampleMapHalion::SampleMapHalion(const char* path, const uint8_t* bytes, size_t size, content* manager)
    : ZoneListMap(path)
{
    if (bytes == nullptr || size < 68 || std::memcmp(bytes + 60, "HaPa", 4) != 0) return;
    const std::string folder = folderOf(path);
    const uint64_t fileSize = size;

    auto loadCandidates = [&](std::string_view samplePath) -> Sample*
    {
        std::string slashed(samplePath);
        std::replace(slashed.begin(), slashed.end(), '\\', '/');
        std::string_view lastTwo = lastComponents(slashed, 2);
        if (lastTwo.starts_with("samples/") || lastTwo.starts_with("Samples/")) lastTwo.remove_prefix(8);
        const std::string_view name = lastComponents(slashed, 1);
        const std::string candidates[4] = {std::string(lastTwo), "samples/" + std::string(lastTwo),
                                           std::string(name), "samples/" + std::string(name)};
        const int first = lastCandidate.load(std::memory_order_relaxed) & 3;
        for (int i = 0; i < 4; ++i)
        {
            const int k = (first + i) & 3;
            if (Sample* sample = loadZoneSample(manager, folder, candidates[k]))
            {
                lastCandidate.store(k, std::memory_order_relaxed);
                return sample;
            }
        }
        return nullptr;
    };

    auto readZone = [&](const Payload& entry, uint32_t entrySize)
    {
        if (!entry.holds(entry.begin, 4)) return;
        const auto version = int32_t(entry.big32(entry.begin));
        const int64_t pathStart = entry.begin + 8;
        const int64_t pathEnd = entry.textEnd(pathStart);
        if (pathEnd < 0) return;
        const int64_t e = entry.textEnd(pathEnd);
        if (e < 0) return;
        const bool later = version >= laterLayoutVersion;
        const Layout& at = later ? laterLayout : earlierLayout;
        const int64_t b = later ? entry.begin + int16_t(uint16_t(entrySize & 0xFFFF)) - 1312 : e;

        if (!entry.holds(b + at.lowKey, 1) || !entry.holds(b + at.highKey, 1) ||
            !entry.holds(b + at.lowVelocity, 1) || !entry.holds(b + at.highVelocity, 1) ||
            !entry.holds(e + at.rootWord, 4) || !entry.holds(e + at.rootByte, 1) ||
            !entry.holds(e + at.octave, 4) || !entry.holds(e + at.semitone, 4) ||
            !entry.holds(e + at.fine, 4) || !entry.holds(e + at.gain, 8))
            return;

        auto zone = std::make_unique<Zone>();
        zone->lowKey = bytes[b + at.lowKey];
        zone->highKey = bytes[b + at.highKey];
        zone->lowVelocity = bytes[b + at.lowVelocity];
        zone->highVelocity = bytes[b + at.highVelocity];
        zone->rootKey = entry.big32(e + at.rootWord) == 0 ? int32_t(int8_t(bytes[e + at.rootByte])) : 0;
        const double octave = int32_t(entry.big32(e + at.octave));
        const double semitone = int32_t(entry.big32(e + at.semitone));
        const double tune =
            semitone + 12.0 * (octave - 5.0) + 2.0 * double(entry.bigFloat(e + at.fine)) - 1.0;
        // A silent or unplayable zone is left out before its sample is looked for.
        if (zone->highVelocity == 0 || !toFiniteFloat(tune, zone->tune) ||
            !toFiniteFloat(entry.bigDouble(e + at.gain), zone->gain) || !(zone->gain > 0.0f))
            return;
        const std::string_view samplePath(reinterpret_cast<const char*>(bytes + pathStart),
                                          size_t(pathEnd - 1 - pathStart));
        zone->sample = loadCandidates(samplePath);
        if (zone->sample == nullptr) return;
        addZone(std::move(zone));
    };

    // Sizes are unsigned and every step moves forward by at least the entry's header, so the walk
    // ends on any file.
    uint64_t offset = uint64_t(readBig32(bytes + 64)) + 68;
    while (fileSize > entryTailRoom && offset < fileSize - entryTailRoom)
    {
        const uint32_t entrySize = readBig32(bytes + offset + 4);
        const uint64_t payload = offset + 8;
        if (std::memcmp(bytes + offset, "HaSm", 4) == 0)
            readZone(
                Payload{bytes, int64_t(payload), int64_t(std::min<uint64_t>(payload + entrySize, fileSize))},
                entrySize);
        offset = payload + entrySize;
    }
    linkZones();
}

bool SampleMapHalion::write(const char* path) const
{
    static_assert(sizeof(Zone) == 40, "a zone's record is 40 bytes in the file");
    if (getZones() == nullptr || path == nullptr) return false;
    // Written beside the target first: a failed write must not leave a cut map in its place.
    ReplacingFile output;
    if (!output.open(path)) return false;
    TarnFile* file = output.get();
    const int32_t count = countZones();
    if (!file->write(&count, 4)) return false;
    for (const Zone* zone = getZones(); zone != nullptr; zone = zone->next)
    {
        // The record as it lies in memory, but its two links are addresses, which mean nothing
        // in a file, and its padding is written as zeros.
        uint8_t record[sizeof(Zone)] = {};
        std::memcpy(record + offsetof(Zone, rootKey), &zone->rootKey, 4);
        std::memcpy(record + offsetof(Zone, tune), &zone->tune, 4);
        std::memcpy(record + offsetof(Zone, gain), &zone->gain, 4);
        std::memcpy(record + offsetof(Zone, reserved), &zone->reserved, 4);
        record[offsetof(Zone, lowKey)] = zone->lowKey;
        record[offsetof(Zone, highKey)] = zone->highKey;
        record[offsetof(Zone, lowVelocity)] = zone->lowVelocity;
        record[offsetof(Zone, highVelocity)] = zone->highVelocity;
        if (!file->write(record, sizeof(record))) return false;
    }
    for (const Zone* zone = getZones(); zone != nullptr; zone = zone->next)
        if (zone->sample->getSize() > 0 && zone->sample->getData() != nullptr &&
            !file->write(zone->sample->getData(), zone->sample->getSize()))
            return false;
    return output.commit(file->getPosition());
}
} // namespace Duzar::Ruzave
