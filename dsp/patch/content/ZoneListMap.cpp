/*
 * Keeps a map's zones in an owned linked list and turns the sample names found in map files into
 * paths. A reader hands over zones with addZone, which only collects them; linkZones then merges
 * them into the list, so findZone and countZones see none of them before that. A zone's sample
 * reference is given back in the destructor, whether the zone was linked or not.
 */
#include "dsp/patch/content/ZoneListMap.h"

#include "dsp/foundation/TarnLog.h"
#include "dsp/patch/content/Content.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Duzar::Ruzave
{
namespace
{
// With velocities below 128 the key decides first: key 60, velocity 10 gives 7690, less than the
// 7808 of key 61, velocity 0.
int32_t sortKey(const SampleMap::Zone& zone)
{
    return int32_t(zone.lowKey) * 128 + int32_t(zone.lowVelocity);
}
} // namespace

ZoneListMap::ZoneListMap(const char* path) : SampleMap(path, nullptr, 0, nullptr) {}

ZoneListMap::~ZoneListMap()
{
    // Zones remain here when linkZones has not run since they were added; the vector frees them
    // after their samples are released.
    for (auto& zone : pending)
        if (zone->sample != nullptr) zone->sample->release();
    while (zones != nullptr)
    {
        Zone* zone = zones;
        zones = zone->next;
        if (zone->sample != nullptr) zone->sample->release();
        delete zone;
    }
}

SampleMap::Zone* ZoneListMap::findZone(int key, int velocity)
{
    for (Zone* zone = zones; zone != nullptr; zone = zone->next)
        if (zone->lowKey <= key && key <= zone->highKey && zone->lowVelocity <= velocity &&
            velocity <= zone->highVelocity)
            return zone;
    return nullptr;
}

int ZoneListMap::countZones() const
{
    int count = 0;
    for (const Zone* zone = zones; zone != nullptr; zone = zone->next)
        ++count;
    return count;
}

std::string ZoneListMap::folderOf(const char* path)
{
    if (path == nullptr) return {};
    const std::string_view text(path);
    const size_t slash = text.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(text.substr(0, slash + 1));
}

bool ZoneListMap::resolveZonePath(const std::string& folder, std::string_view relative, std::string& out)
{
    if (relative.empty()) return false;
    if (relative[0] == '/' || relative[0] == '\\' ||
        (relative.size() > 1 && uint8_t(relative[0]) >= 'A' && relative[1] == ':'))
        return false;
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= relative.size())
    {
        size_t stop = relative.find_first_of("/\\", start);
        if (stop == std::string_view::npos) stop = relative.size();
        const std::string_view part = relative.substr(start, stop - start);
        start = stop + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..")
        {
            // "a/../b.wav" becomes "b.wav", but a ".." with nothing left to pop is refused, even
            // if later parts would lead back into the folder.
            if (parts.empty()) return false;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    // A path whose last component is empty, "." or ".." names a folder, not a file.
    const size_t lastSlash = relative.find_last_of("/\\");
    const std::string_view name =
        lastSlash == std::string_view::npos ? relative : relative.substr(lastSlash + 1);
    // The loop drops such parts, so "kit/." would otherwise pass as the file "kit".
    if (parts.empty() || name.empty() || name == "." || name == "..") return false;
    out = folder;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (i > 0) out += '/';
        out.append(parts[i]);
    }
    return true;
}

Sample* ZoneListMap::loadZoneSample(content* manager, const std::string& folder, std::string_view relative)
{
    if (manager == nullptr) return nullptr;
    std::string path;
    if (!resolveZonePath(folder, relative, path))
    {
        // The view need not end in a zero byte, which %s relies on.
        const std::string shown(relative);
        tarnLog(tarnLogContentLoading, "Zone path refused: %s", shown.c_str());
        return nullptr;
    }
    return manager->loadZoneSample(path.c_str());
}

void ZoneListMap::addZone(std::unique_ptr<Zone> zone)
{
    zone->next = nullptr;
    pending.push_back(std::move(zone));
}

void ZoneListMap::linkZones()
{
    // Stable: zones that sort equal keep the order in which they were read, after any already
    // listed.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const auto& a, const auto& b) { return sortKey(*a) < sortKey(*b); });
    // Both sequences are sorted, so link only moves forward: listed keys 10 and 30 with pending 10
    // and 20 merge to 10, 10, 20, 30, the listed 10 first.
    Zone** link = &zones;
    for (auto& zone : pending)
    {
        while (*link != nullptr && sortKey(**link) <= sortKey(*zone))
            link = &(*link)->next;
        zone->next = *link;
        *link = zone.release();
        link = &(*link)->next;
    }
    // The entries are null after release(), and the destructor would dereference them.
    pending.clear();
}
} // namespace Duzar::Ruzave
