#pragma once

#include "dsp/patch/content/Sample.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Duzar::Ruzave
{
class content;

/** A sample map read from a file: an owned list of zones sorted by low key, then low velocity,
    each zone holding one reference to its sample. The map keeps none of the file's bytes. */
class ZoneListMap : public SampleMap
{
public:
    /** Releases every zone's sample. */
    ~ZoneListMap() override;

    /** The first zone in list order whose key and velocity ranges hold both values, or null. */
    Zone* findZone(int key, int velocity) override;
    /** The first zone of the list, or null for a map without zones. */
    Zone* getZones() const { return zones; }
    int countZones() const;

    /** A map file's folder: its path up to and including the last slash or backslash, or ""
        when it has neither. */
    static std::string folderOf(const char* path);
    /** folder + relative, with backslashes as slashes and "." and ".." resolved, when relative
        names a file inside the folder. False for an absolute path (a leading slash or
        backslash, or a drive letter and colon), one that climbs out of the folder, or one that
        names no file. */
    static bool resolveZonePath(const std::string& folder, std::string_view relative, std::string& out);

protected:
    /** An empty map named path. */
    explicit ZoneListMap(const char* path);

    /** The sample of a zone that names relative inside folder, through manager; null (and a
        log line for a path that leaves the folder) when none loads. */
    static Sample* loadZoneSample(content* manager, const std::string& folder, std::string_view relative);
    /** Takes a zone for the list; it goes after every zone that sorts at or before it once
        linkZones runs. */
    void addZone(std::unique_ptr<Zone> zone);
    /** Sorts the zones taken so far into the list; a reader calls it when it is done. */
    void linkZones();

private:
    Zone* zones = nullptr;
    /** Zones read but not yet listed: sorted once at the end, not one walk per zone. */
    std::vector<std::unique_ptr<Zone>> pending;
};
} // namespace Duzar::Ruzave
