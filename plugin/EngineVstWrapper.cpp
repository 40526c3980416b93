/*
 * Builds the engine plug-in for one install folder and content file, and keeps it presentable to a
 * host when that content cannot be read. The base classes are constructed in order: the
 * description is read first, the parameter list is built with its help, and the engine then
 * receives pointers to both. An empty name in the description is the sign of unreadable content
 * throughout; a recorded or fallback layout then replaces what the content would have declared.
 */
#include "plugin/EngineVstWrapper.h"

#include <picojson.h>

#include <algorithm>
#include <cstdint>

namespace Reru
{
namespace
{
std::string contentPath(const std::string& installFolder, const std::string& contentFileName)
{
    return installFolder + "/" + contentFileName;
}
} // namespace

// The description is built from the constructor's arguments, not from the members, because it is
// declared first and the two strings do not exist yet at that point.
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
        // A record may lack a version or an id, stored as 0. Only those gaps are filled, so
        // recorded values win over the fallback.
        if (recordedLayout.vendorVersion == 0) recordedLayout.vendorVersion = fallback.vendorVersion;
        if (recordedLayout.uniqueId == 0) recordedLayout.uniqueId = fallback.uniqueId;
    }
    else if (engineParameters.count() > 0)
        engineParameters.saveLayoutRecord(
            record, {read.getNumInputs(), read.getNumOutputs(), read.isSynth(), read.getVendorVersion(),
                     Vuvazi::PluginDescription::makeUniqueId(read.getVstId())});
}

// Base classes are constructed in the order the class declares them, so the engine must stay last
// there: it is given pointers into the other two. Destruction runs in reverse, so they also
// outlive it.
EngineVstWrapper::EngineVstWrapper(audioMasterCallback audioMaster, const std::string& installFolder,
                                   const std::string& contentFileName,
                                   const EngineParameters::Layout& fallback, int standIns,
                                   EditorSize editorSize)
    : EngineDescriptionHolder(installFolder, contentFileName),
      ParametersHolder(contentPath(installFolder, contentFileName), *this, fallback, standIns),
      EngineVst(audioMaster, &(EngineDescriptionHolder::pluginDescription), &engineParameters)
{
    if (usesRecordedLayout)
    {
        // The counts may come from a file on disk, so they are held within 0 to 64: -1 becomes 0
        // and 100 becomes 64. An id of 0 means none is known and keeps the one the engine already
        // has.
        setNumInputs(std::clamp(recordedLayout.numInputs, 0, 64));
        setNumOutputs(std::clamp(recordedLayout.numOutputs, 0, 64));
        isSynth(recordedLayout.synth);
        if (recordedLayout.uniqueId != 0) setUniqueID(recordedLayout.uniqueId);
    }
    // A description that could not be read is empty: the editor that says so opens at the
    // product's own size, as a host laid out its window for.
    if (EngineDescriptionHolder::pluginDescription.getName().empty() && editorSize.width > 0 &&
        editorSize.height > 0)
    {
        picojson::object size;
        // The cast selects picojson's integer constructor; a plain int would be ambiguous. The
        // object holds no name, which matters because the methods below recognise unreadable
        // content by the empty name.
        size["editorWidth"] = picojson::value(static_cast<std::int64_t>(editorSize.width));
        size["editorHeight"] = picojson::value(static_cast<std::int64_t>(editorSize.height));
        EngineDescriptionHolder::pluginDescription.setJson(picojson::value(size));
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

// An empty result means the content is usable. Otherwise the load's own failure text takes
// precedence, and the general message covers a file that loaded but names no plug-in.
std::string EngineVstWrapper::describeUnusableContent()
{
    const VelmorPluginDescription& read = EngineDescriptionHolder::pluginDescription;
    if (!read.getName().empty()) return {};
    if (!read.getLoadFailure().empty()) return read.getLoadFailure();
    return "The content file " + contentPath(installFolder, contentFileName) +
           " does not describe this plug-in. Install the content again and load the plug-in again; until "
           "then it plays silence.";
}

std::string EngineVstWrapper::getProjectPath()
{
    return Vuvazi::VstPlugin::getResourcePath(contentFileName);
}
} // namespace Reru
