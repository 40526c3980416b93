#pragma once

#include "framework/state/JsonPluginDescription.h"

#include <string>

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
    /** The text of the last alert a load gave (what is missing or wrong, and what to do), or
        empty when the last load gave none. */
    const std::string& getLoadFailure() const { return loadFailure; }

    static constexpr const char* fileName = "pluginDescription.json";
    static constexpr const char* overlaySuffix = ".mac";

private:
    /** Shows text and keeps it as the load's failure. */
    void alertLoadFailure(const std::string& text);
    /** Reads text into description; a refused text is reported, since it leaves the plug-in
        without its identity (or without its overlay). */
    bool readReported(Vuvazi::JsonPluginDescription& description, const std::string& text,
                      const std::string& name);

    std::string loadFailure;
};
} // namespace Reru
