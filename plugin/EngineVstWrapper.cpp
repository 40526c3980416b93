#include "plugin/EngineVstWrapper.h"

namespace Reru
{
namespace
{
std::string contentPath(const std::string& installFolder, const std::string& contentFileName)
{
    return installFolder + "/" + contentFileName;
}
} // namespace

EngineDescriptionHolder::EngineDescriptionHolder(const std::string& folder, const std::string& fileName)
    : pluginDescription(contentPath(folder, fileName)), contentFileName(fileName), installFolder(folder)
{
    pluginDescription.setContentFolder(folder);
}

EngineVstWrapper::EngineVstWrapper(audioMasterCallback audioMaster, const std::string& installFolder,
                                   const std::string& contentFileName)
    : EngineDescriptionHolder(installFolder, contentFileName),
      ParametersHolder(contentPath(installFolder, contentFileName)),
      EngineVst(audioMaster, &(EngineDescriptionHolder::pluginDescription), &engineParameters)
{
}

std::string EngineVstWrapper::getBaseFolder()
{
    if (!installFolder.empty() && installFolder.back() == '/') return installFolder;
    return installFolder + "/";
}

std::string EngineVstWrapper::getProjectPath()
{
    return Vuvazi::VstPlugin::getResourcePath(contentFileName);
}
} // namespace Reru
