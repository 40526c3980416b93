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
    /** Without a readable content or record, `fallback` is the layout declared (the product's own)
        and `standIns` stand-in parameters are the list. */
    ParametersHolder(const std::string& path, const EngineDescriptionHolder& description,
                     const EngineParameters::Layout& fallback, int standIns);
    EngineParameters engineParameters;
    EngineParameters::Layout recordedLayout;
    bool usesRecordedLayout = false;

    static constexpr const char* layoutRecordName = "lastLayout.json";
};

/** The size of a product's editor, in points. */
struct EditorSize
{
    int width = 0;
    int height = 0;
};

/** The engine plug-in on one product's content: an install folder and a content file name. */
class EngineVstWrapper : private EngineDescriptionHolder, private ParametersHolder, public EngineVst
{
public:
    /** fallback and standIns: what the plug-in declares when neither its content nor the record
        of the last layout can be read (see ParametersHolder). editorSize: the editor's size
        without a readable content (none given: the description's default). */
    EngineVstWrapper(audioMasterCallback audioMaster, const std::string& installFolder,
                     const std::string& contentFileName, const EngineParameters::Layout& fallback = {},
                     int standIns = 0, EditorSize editorSize = {});

    /** The install folder, ending with exactly one "/". */
    std::string getBaseFolder() override;
    /** The content file inside the install folder. */
    std::string getProjectPath() override;
    /** The content's version; without content the one it declared last, else the fallback's. */
    VstInt32 getVendorVersion() override;
    /** Without a readable content, what its description's load said (the missing-content alert's
        text), else empty. */
    std::string describeUnusableContent() override;
};
} // namespace Reru
