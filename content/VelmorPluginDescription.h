#pragma once

#include "framework/state/JsonPluginDescription.h"

namespace Reru
{
class FileSystem;

/** The product's plug-in description, read from "pluginDescription.json" at the root of its
    content file or folder, with the members of "pluginDescription.json.mac" laid over it. */
class VelmorPluginDescription : public Vuvazi::JsonPluginDescription
{
public:
    /** The empty description. */
    VelmorPluginDescription();
    /** Loads from an operating-system path at once; failures leave the empty description. */
    explicit VelmorPluginDescription(const std::string& path);

    /** Replaces the description with the one of the content file or folder at path. Every
        failure shows an alert titled "Velmor Engine" and answers false. */
    bool loadFromPath(const std::string& path);
    /** Reads the description and its overlay from an open file system. */
    bool readFromFileSystem(FileSystem& fileSystem);

    static constexpr const char* fileName = "pluginDescription.json";
    static constexpr const char* overlaySuffix = ".mac";
};
} // namespace Reru
