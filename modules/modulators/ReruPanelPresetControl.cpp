/*
 * Turns the value of one parameter into the name of a panel preset and has the bound target module
 * load it. readState only notes the saved uid and drops the pointer; refreshParameterCache later
 * looks the uid up and binds the module, so values restored in between load nothing. From then on
 * setParameter either applies a change at once or leaves it in queuedValue for the posted call on
 * the message thread. Hub events keep targetUid in step with renames and unbind the control when
 * its target is deleted.
 */
#include "modules/modulators/ReruPanelPresetControl.h"

#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/PluginEvents.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/UiThread.h"

#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
// The posted call captures no value: it reads queuedValue when it runs, so one call object serves
// every change.
ReruPanelPresetControl::ReruPanelPresetControl(ReruInstrument* owner, const std::string& uid)
    : ReruUtility(owner, uid),
      postedLoad(Vuvazi::PostedCall::create([this] { applyPreset(queuedValue.load()); }))
{
}

ReruPanelPresetControl::~ReruPanelPresetControl()
{
    // A posted load still waiting never reaches this control.
    postedLoad.reset();
}

void ReruPanelPresetControl::stop()
{
    ReruUtility::stop(); // ends every subscription of the module
    // Cleared together with the subscriptions. Left true, it would make the next start return
    // early, and renames and deletions of the target would go unnoticed.
    hubEventsConnected = false;
}

void ReruPanelPresetControl::start()
{
    ReruUtility::start();
    if (hubEventsConnected) return;
    PluginEvents* events = getEvents();
    // Without a hub the flag stays false, so a later start tries to connect again.
    if (events == nullptr) return;
    hubEventsConnected = true;
    events->pluginUidChanged.connectScoped(*this, [this](const std::string& oldUid, const std::string& newUid)
                                           { onPluginUidChanged(oldUid, newUid); });
    events->pluginDeleted.connectScoped(*this, [this](const std::string& uid) { onPluginDeleted(uid); });
}

std::string ReruPanelPresetControl::getParameterName(std::int32_t index)
{
    return index == presetParameter ? "Preset" : ReruUtility::getParameterName(index);
}

float ReruPanelPresetControl::getParameterDefault(std::int32_t index)
{
    return index == presetParameter ? 0.0f : ReruUtility::getParameterDefault(index);
}

std::string ReruPanelPresetControl::presetNameFor(float value) const
{
    if (presetNames.empty()) return {};
    // Rounds to the nearest entry: with 5 names a value of 0.5 gives 0.5 x 4 + 0.5 = 2.5,
    // truncated to index 2, and 0.1 gives 0.9, which is index 0.
    const float x = value * static_cast<float>(presetNames.size() - 1) + 0.5f;
    // A value outside 0..1 names the nearest end of the list.
    const float last = static_cast<float>(presetNames.size() - 1);
    // NaN and infinity select the first name; they are sorted out before the cast because
    // converting them to an integer is undefined.
    const auto i = static_cast<std::size_t>(std::isfinite(x) ? std::clamp(std::trunc(x), 0.0f, last) : 0.0f);
    return presetNames[i];
}

std::string ReruPanelPresetControl::getParameterDisplay(std::int32_t index, float value)
{
    return index == presetParameter ? presetNameFor(value) : ReruUtility::getParameterDisplay(index, value);
}

void ReruPanelPresetControl::setParameter(std::int32_t index, float value)
{
    if (index == presetParameter && target.load() != nullptr)
    {
        ReruInstrument* instrument = getOwnerInstrument();
        if (instrument != nullptr && instrument->restoringState.load() && Vuvazi::isUiThread())
            applyPreset(value);
        else
        {
            // The value is stored before the post so that the call finds it. If 0.2 and then 0.8
            // arrive before the call runs, it loads the preset for 0.8.
            queuedValue.store(value);
            Vuvazi::GlobalEventsQueue* events = getGlobalEventsQueue();
            if (!Vuvazi::UiRunnableQueue::postLambda(events != nullptr ? &events->getQueue() : nullptr,
                                                     *postedLoad, false))
                droppedLoads.fetch_add(1, std::memory_order_relaxed);
        }
    }
    // The load takes its value from the argument or from queuedValue, so it does not depend on the
    // parameter being stored first.
    ReruUtility::setParameter(index, value);
}

FileSystem* ReruPanelPresetControl::mainFileSystem() const
{
    // Listing and loading both use the file system of the project's first content; it is null
    // without a project or content.
    ReruExpansion* content = project != nullptr ? project->getFirstContent() : nullptr;
    return content != nullptr ? content->getFileSystem() : nullptr;
}

void ReruPanelPresetControl::applyPreset(float value)
{
    // The target is read again here because it may have been deleted between the post and this
    // call.
    ReruPlugin* module = target.load();
    if (module == nullptr) return;
    module->loadPanelPreset(presetNameFor(value), mainFileSystem());
}

void ReruPanelPresetControl::bindTarget(ReruPlugin* module, const std::string& uid)
{
    target.store(module);
    targetUid = uid;
    // The old names go even when unbinding, so presetNameFor gives an empty name instead of a
    // preset of the former target.
    presetNames.clear();
    if (module != nullptr)
        presetNames =
            module->getPanelPresetsFromFilesystem(module->getPanelPresetsSubfolder(), mainFileSystem());
}

void ReruPanelPresetControl::onPluginUidChanged(const std::string& oldUid, const std::string& newUid)
{
    // The module itself stays the same, so its pointer and preset list remain valid.
    if (oldUid == targetUid) targetUid = newUid;
}

void ReruPanelPresetControl::onPluginDeleted(const std::string& uid)
{
    if (uid != targetUid) return;
    target.store(nullptr);
    targetUid.clear();
    presetNames.clear();
}

void ReruPanelPresetControl::writeState(picojson::value& state)
{
    ReruUtility::writeState(state);
    // A uid that was read but never bound is not written back. The type check is needed because
    // get on a value that is no object fails.
    if (target.load() != nullptr && state.is<picojson::object>())
        state.get<picojson::object>()["targetPlugin"] = picojson::value(targetUid);
}

bool ReruPanelPresetControl::readState(picojson::value& state)
{
    // Cleared first, so a state without the key does not keep the uid of an earlier one.
    targetUid.clear();
    if (state.is<picojson::object>())
    {
        const auto& object = state.get<picojson::object>();
        const auto found = object.find("targetPlugin");
        if (found != object.end() && found->second.is<std::string>())
            targetUid = found->second.get<std::string>();
    }
    // Has to come before the base reads the values: with a null target, setParameter only stores.
    target.store(nullptr);
    return ReruUtility::readState(state);
}

void ReruPanelPresetControl::refreshParameterCache(bool keepBypass)
{
    ReruUtility::refreshParameterCache(keepBypass);
    if (!keepBypass || targetUid.empty()) return;
    Vuvazi::InternalPlugin* found = getRegistry() != nullptr ? getRegistry()->lookup(targetUid) : nullptr;
    if (found == nullptr)
    {
        bindTarget(nullptr, std::string());
        return;
    }
    if (auto* module = dynamic_cast<ReruPlugin*>(found)) bindTarget(module, targetUid);
}

Vuvazi::IVoiceManager* ReruPanelPresetControl::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruPanelPresetControl::getPluginInfo()
{
    static const ReruPluginInfo none{};
    // Looked up on the first call and kept, a null result included; the empty info then stands in,
    // since a reference cannot be null.
    static const ReruPluginInfo* info = findModuleTypeInfo("lppres");
    return info != nullptr ? *info : none;
}
} // namespace Reru
