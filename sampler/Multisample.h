#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Reru
{
/** One zone of a multisample: the keys and velocities it answers, its root key, and the samples
    that take turns on successive notes (round robin). */
struct MultisampleRegion
{
    int keyLow = 0;
    int keyHigh = 127;
    int velocityLow = 1;
    int velocityHigh = 127;
    /** The key at which the samples play at their own pitch; -1 takes each sample's own. */
    int rootKey = -1;
    /** Sample descriptions (".vuduv") or audio files (".wav", ".flac"), relative to the content. */
    std::vector<std::string> roundRobin;

    bool contains(int key, int velocity) const
    {
        return key >= keyLow && key <= keyHigh && velocity >= velocityLow && velocity <= velocityHigh;
    }
};

/** The multisample file (".velmm", under "multisamples/"): a name and a list of regions.

        {"name": "Kit", "regions": [{"keyLow": 36, "keyHigh": 36, "velocityLow": 1,
          "velocityHigh": 127, "k": 36, "roundRobin": ["kick_rr1.vuduv", "kick_rr2.vuduv"]}]} */
class Multisample
{
public:
    static constexpr const char* extension = ".velmm";
    static constexpr const char* folder = "multisamples/";
    /** Bounds that keep a damaged or hostile file from taking the memory. */
    static constexpr std::size_t maxRegions = 16384;
    static constexpr std::size_t maxRoundRobin = 128;

    /** Replaces out with the multisample of text; on failure answers false with the reason in
        error and leaves out as it was. A region whose sample path leaves the content is left out
        and listed in problems. */
    static bool read(std::string_view text, Multisample& out, std::string& error);

    /** The multisample in the engine's JSON layout. */
    std::string write() const;

    /** The first region that holds the key and velocity, or -1. */
    int findRegion(int key, int velocity) const;

    std::string name;
    std::vector<MultisampleRegion> regions;
    /** Regions read and left out (a sample path that leaves the content), one reason each; they
        cost only themselves. Not written. */
    std::vector<std::string> problems;
};
} // namespace Reru
