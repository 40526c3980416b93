#pragma once

#include "content/EngineParameters.h"
#include "content/VelmorPluginDescription.h"
#include "plugin/EngineVst.h"

#include <string>

namespace Reru
{
/** The plug-in description of the product and where its content lies; complete before the engine
    plug-in that reads it is constructed. */
struct EngineDescriptionHolder
{
    EngineDescriptionHolder(const std::string& installFolder, const std::string& contentFileName);
    VelmorPluginDescription pluginDescription;
    std::string contentFileName;
    std::string installFolder;
};

/** The host parameter list of the product's content. Without a readable content, the list and
    bus layout the host was last shown (kept in a record in the install folder) stand in. */
struct ParametersHolder
{
    ParametersHolder(const std::string& path, const EngineDescriptionHolder& description);
    EngineParameters engineParameters;
    EngineParameters::Layout recordedLayout;
    bool usesRecordedLayout = false;

    static constexpr const char* layoutRecordName = "lastLayout.json";
};

/** The engine plug-in on one product's content: an install folder and a content file name. */
class EngineVstWrapper : private EngineDescriptionHolder, private ParametersHolder, public EngineVst
{
public:
    EngineVstWrapper(audioMasterCallback audioMaster, const std::string& installFolder,
                     const std::string& contentFileName);

    /** The install folder, ending with exactly one "/". */
    std::string getBaseFolder() override;
    /** The content file inside the install folder. */
    std::string getProjectPath() override;
};
} // namespace Reru
