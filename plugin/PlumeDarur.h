#pragma once

#include "plugin/EngineVstWrapper.h"

#include <string>

namespace Reru
{
/** The product: the engine on the content of the "Plume Darur" install folder, with its own host
    labels for its switch-like parameters. */
class PlumeDarur : public EngineVstWrapper
{
public:
    static constexpr const char* versionText = "1.1.5.bc040bf";
    static constexpr const char* contentFileName = "data.zodod";

    explicit PlumeDarur(audioMasterCallback audioMaster);

    /** The install folder: "Fenwright/Plume Darur" in the Application Support folder. */
    static std::string installFolder();

    void getParameterDisplay(VstInt32 index, char* text) override;
};

/** The engine's entry function: builds the product and answers its AEffect, or null. */
AEffect* entryPoint_detailsFromJsonFiles(audioMasterCallback audioMaster);
} // namespace Reru
