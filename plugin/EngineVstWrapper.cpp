#include "plugin/EngineVstWrapper.h"

#include <algorithm>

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

ParametersHolder::ParametersHolder(const std::string& path, const EngineDescriptionHolder& description,
                                   const EngineParameters::Layout& fallback, int standIns)
    : engineParameters(path)
{
    const std::string record = description.installFolder + "/" + layoutRecordName;
    const VelmorPluginDescription& read = description.pluginDescription;
    if (read.getName().empty())
    {
        usesRecordedLayout = engineParameters.loadLayoutRecord(record, recordedLayout);
        if (!usesRecordedLayout)
        {
            // Nothing says what the content declares: the product's own layout, and stand-ins
            // that keep every index a session's automation may name.
            recordedLayout = fallback;
            engineParameters.declareStandIns(standIns);
            usesRecordedLayout = true;
        }
        if (recordedLayout.vendorVersion == 0) recordedLayout.vendorVersion = fallback.vendorVersion;
        if (recordedLayout.uniqueId == 0) recordedLayout.uniqueId = fallback.uniqueId;
    }
    else if (engineParameters.count() > 0)
        engineParameters.saveLayoutRecord(
            record, {read.getNumInputs(), read.getNumOutputs(), read.isSynth(), read.getVendorVersion(),
                     Vuvazi::PluginDescription::makeUniqueId(read.getVstId())});
}

EngineVstWrapper::EngineVstWrapper(audioMasterCallback audioMaster, const std::string& installFolder,
                                   const std::string& contentFileName,
                                   const EngineParameters::Layout& fallback, int standIns)
    : EngineDescriptionHolder(installFolder, contentFileName),
      ParametersHolder(contentPath(installFolder, contentFileName), *this, fallback, standIns),
      EngineVst(audioMaster, &(EngineDescriptionHolder::pluginDescription), &engineParameters)
{
    if (usesRecordedLayout)
    {
        setNumInputs(std::clamp(recordedLayout.numInputs, 0, 64));
        setNumOutputs(std::clamp(recordedLayout.numOutputs, 0, 64));
        isSynth(recordedLayout.synth);
        if (recordedLayout.uniqueId != 0) setUniqueID(recordedLayout.uniqueId);
    }
}

std::string EngineVstWrapper::getBaseFolder()
{
    if (!installFolder.empty() && installFolder.back() == '/') return installFolder;
    return installFolder + "/";
}

VstInt32 EngineVstWrapper::getVendorVersion()
{
    if (!EngineDescriptionHolder::pluginDescription.getName().empty()) return EngineVst::getVendorVersion();
    return recordedLayout.vendorVersion != 0 ? recordedLayout.vendorVersion : EngineVst::getVendorVersion();
}

std::string EngineVstWrapper::getProjectPath()
{
    return Vuvazi::VstPlugin::getResourcePath(contentFileName);
}
} // namespace Reru
