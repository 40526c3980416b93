#pragma once

#include "tests/support/AlertRecorder.h"
#include "tests/support/ScriptedHost.h"
#include "tests/support/TempFolder.h"
#include "tools/ContentPacker/ContentPacker.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace EngineTests
{
inline void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

/** The small product content the engine tests open: a description, three host parameters and
    one engine script. */
inline std::map<std::string, std::string> defaultContent()
{
    return {
        {"pluginDescription.json",
         R"({"name":"Plume Darur","vstid":"PlDr","vendorName":"Fenwright","productName":"Plume Darur",)"
         R"("numInputs":0,"numOutputs":2,"isSynth":true,"hasMidiOut":true,)"
         R"("canDo":["receiveVstMidiEvent","receiveVstEvents"]})"},
        {"parameters.json",
         R"({"p":[{"n":"Volume","id":"volume"},{"n":"Tone","id":"tone"},)"
         R"({"n":"Drive","id":"drive"},{"n":"Pan","id":"pan"},{"n":"Hidden","id":"hid","cba":false}]})"},
        {"contentDescription.json", R"({"expansionID":"PLDR","name":"Factory"})"},
        {"scripts/main.js", "var contentScriptRan = 1;\n"},
        {"presets/Kits/Big Room.velmp", "{}"},
    };
}

/** XDG_DATA_HOME pointed at a temporary folder holding the product's install folder with its
    content packed as "data.zodod". Restores the environment when it goes. */
class InstalledContent
{
public:
    explicit InstalledContent(const std::map<std::string, std::string>& files = defaultContent())
    {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous = old;
        setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        const auto source = home.path() / "source";
        for (const auto& [name, bytes] : files)
            writeFile(source / name, bytes);
        std::filesystem::create_directories(installFolder());
        Reru::ContentPacker::Options options;
        options.maskWord = 4242u;
        packed =
            Reru::ContentPacker::pack(source.string(), (installFolder() / "data.zodod").string(), options).ok;
    }
    ~InstalledContent()
    {
        if (previous)
            setenv("XDG_DATA_HOME", previous->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }
    InstalledContent(const InstalledContent&) = delete;
    InstalledContent& operator=(const InstalledContent&) = delete;

    std::filesystem::path installFolder() const { return home.path() / "Fenwright" / "Plume Darur"; }
    bool isPacked() const { return packed; }

private:
    TestSupport::TempFolder home;
    std::optional<std::string> previous;
    bool packed = false;
};

inline VstIntPtr dispatch(AEffect* effect, VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0,
                          void* ptr = nullptr, float opt = 0.0f)
{
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

/** The calls JUCE's VST2 hosting makes when it creates and initialises an instance. */
inline void replayHostStartup(AEffect* effect, VstInt32 blockSize = 512)
{
    dispatch(effect, effIdentify);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effect, effSetBlockSize, 0, 512);
    dispatch(effect, effOpen);
    dispatch(effect, effIdentify);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    dispatch(effect, effSetBlockSize, 0, blockSize < 32 ? 32 : blockSize);
    dispatch(effect, effOpen);
    dispatch(effect, effSetProgram, 0, 0);
    dispatch(effect, effConnectInput, 0, 1);
    dispatch(effect, effConnectOutput, 0, 1);
    dispatch(effect, effConnectOutput, 1, 1);
    dispatch(effect, effGetPlugCategory);
    dispatch(effect, effCanDo, 0, 0, const_cast<char*>("receiveVstMidiEvent"));
}

/** Closes and frees the engine the way a host does. */
inline void closeEffect(AEffect*& effect)
{
    if (effect != nullptr) dispatch(effect, effClose);
    effect = nullptr;
}

/** Takes an instance just created to processing at the rate and block size, with the calls
    JUCE's VST2 hosting makes (its startup at that block size). */
inline void startProcessing(AEffect* effect, float sampleRate, VstInt32 blockSize)
{
    replayHostStartup(effect, blockSize);
    dispatch(effect, effSetSampleRate, 0, 0, nullptr, sampleRate);
    dispatch(effect, effSetBlockSize, 0, blockSize);
    dispatch(effect, effMainsChanged, 0, 1);
    dispatch(effect, effStartProcess);
}

/** Stops a processing instance, then closes and frees it the way a host does; nothing without
    one. */
inline void stopAndClose(AEffect*& effect)
{
    if (effect == nullptr) return;
    dispatch(effect, effStopProcess);
    dispatch(effect, effMainsChanged, 0, 0);
    closeEffect(effect);
}
} // namespace EngineTests
