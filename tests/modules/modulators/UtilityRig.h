#pragma once

#include "tests/modules/modulators/ModulatorRig.h"

#include "content/ReruProject.h"
#include "framework/threads/GlobalEventsQueue.h"
#include "framework/threads/UiThread.h"
#include "modules/modulators/ReruModulationMatrixSlot.h"
#include "modules/modulators/ReruPanelPresetControl.h"
#include "tests/support/AlertRecorder.h"
#include "tests/support/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace UtilityTest
{
inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

/** The matrix configuration of the tests: three sources (a one-output modulator "lfo1", output 2
    of the macro control "mac", a second one-output modulator "lfo2") and three targets (parameters
    3 and 4 of the effect "gain", parameter 7 of "mac"). */
constexpr const char* matrixConfig = R"({
    "sources": [{"uid": "lfo1", "output": 0}, {"uid": "mac", "output": 2}, {"uid": "lfo2", "output": 0},
                {"uid": 7, "output": 0}, {"uid": "lfo1", "output": 1.5}, "junk"],
    "targets": [{"uid": "gain", "param": 3}, {"uid": "gain", "param": 4}, {"uid": "mac", "param": 7},
                {"uid": "gain"}]
})";

/** An instrument over a content folder holding the matrix configuration and the panel presets of
    "@Child" ("Bright", "Dark", "Warm"), with the modules the configuration names, the shell's global
    events queue (drained by the test) and the test thread as the message thread. */
struct UtilityRig
{
    explicit UtilityRig(const std::map<std::string, std::string>& files = defaultFiles())
    {
        Vuvazi::setUiThread();
        for (const auto& [name, text] : files)
            writeFile(content.path() / name, text);
        setup.project.loadProject(content.path().string());
        calls.globalEvents = &globalEvents;
        setup.instrument->setThreadCalls(calls);
        // An instrument that has read a state writes one.
        setup.instrument->setState(R"({"path": "@ReruInstrument", "uid": "Kit"})");
        lfo1 = setup.instrument->addModulator("@Lfo", "lfo1");
        lfo2 = setup.instrument->addModulator("@Lfo", "lfo2");
        mac = setup.instrument->addModulator("lMAC", "mac");
        gain = setup.instrument->addEffect("@Child", "gain");
        lfo1->setInstanceName("Lfo One");
        lfo2->setInstanceName("Lfo Two");
        mac->setInstanceName("Macro");
        gain->setInstanceName("Amp");
    }
    ~UtilityRig() { setup.instrument->setThreadCalls({}); }

    static std::map<std::string, std::string> defaultFiles()
    {
        std::map<std::string, std::string> files{{"modulationMatrixConfig.json", matrixConfig}};
        for (const auto& [name, value] : presetValues())
            files["panelPresets/@Child/" + name + ".json"] =
                R"({"programName": ")" + name + R"(", "parameters": [1, 0, 0, )" + value + "]}";
        return files;
    }

    /** Parameter 3 of "gain" as each preset sets it. */
    static std::map<std::string, std::string> presetValues()
    {
        return {{"Bright", "0.25"}, {"Dark", "0.5"}, {"Warm", "0.75"}};
    }

    template <class T> T* addUtility(const std::string& key, const std::string& uid)
    {
        return dynamic_cast<T*>(setup.instrument->addUtility(key, uid));
    }
    Reru::ReruModulationMatrixSlot* addSlot(const std::string& uid = "slot")
    {
        return addUtility<Reru::ReruModulationMatrixSlot>("@ModMatrixSlot", uid);
    }

    TestSupport::TempFolder content;
    TestSupport::AlertRecorder alerts;
    ModulatorTest::Registered registered;
    EngineTest::EngineSetup setup;
    Vuvazi::GlobalEventsQueue globalEvents{nullptr, 64};
    Vuvazi::ThreadCalls calls;
    Reru::ReruPlugin* lfo1 = nullptr;
    Reru::ReruPlugin* lfo2 = nullptr;
    Reru::ReruPlugin* mac = nullptr;
    Reru::ReruPlugin* gain = nullptr;
};

/** Sets a parameter and lets a control tick hand it to the module's voice. */
inline void setAndTick(Reru::ReruPlugin* module, std::int32_t index, float value)
{
    module->setParameter(index, value);
    module->controlTick();
}
} // namespace UtilityTest
