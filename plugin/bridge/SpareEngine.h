#pragma once

#include <memory>
#include <string>

namespace juce
{
class AudioPluginInstance;
}

namespace Reru
{
/** One hosted engine kept open for the next instance: the engine of an instance a host closed
    before changing anything. A host that describes the plug-in makes an instance only to read its
    buses, then closes it; the instance it makes next takes that engine up instead of building an
    engine of its own. Engines are kept only while keeping is allowed (by whoever keeps the runtime
    they need up meanwhile), and serve only an instance made the way they were. */
class SpareEngine
{
public:
    /** How an engine was made: by which entry function, at which rate and block size, and a stamp
        of what it read from disk at its making. */
    struct Origin
    {
        const void* entryFunction = nullptr;
        double sampleRate = 0.0;
        int blockSize = 0;
        std::string contentStamp;
        bool operator==(const Origin& other) const = default;
    };

    /** Keeps `engine` in place of any kept before; closes it at once where keeping is not allowed. */
    static void keep(std::unique_ptr<juce::AudioPluginInstance> engine, Origin origin);
    /** The kept engine when it was made as `origin` says, else null; a kept engine made otherwise
        is closed. */
    static std::unique_ptr<juce::AudioPluginInstance> take(const Origin& origin);
    /** Engines may be kept from now on, until as many endKeeping calls have come. */
    static void allowKeeping();
    /** Closes the kept engine, and takes back one allowKeeping. */
    static void endKeeping();
    /** Whether an engine is kept. */
    static bool isKeeping();
};
} // namespace Reru
