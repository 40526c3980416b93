#pragma once

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <array>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport
{
/** One event a plug-in handed to the host (audioMasterProcessEvents). */
struct HostEvent
{
    int type = 0;
    int deltaFrames = 0;
    std::array<unsigned char, 4> midiData{};
};

/** One call a plug-in made to the host. */
struct HostCall
{
    const AEffect* effect = nullptr;
    VstInt32 opcode = 0;
    VstInt32 index = 0;
    VstIntPtr value = 0;
    float opt = 0.0f;
    bool hadPointer = false;
    /** The text of a can-do question. */
    std::string text;
    /** The events handed over by audioMasterProcessEvents. */
    std::vector<HostEvent> events;
};

/** A host callback for tests: records every call and answers as the test scripted it.
    Answers: audioMasterVersion 2400; audioMasterGetTime the time information set (or null);
    audioMasterCanDo the answer set for the text (else 0); audioMasterGetProductString and
    audioMasterGetVendorString the strings set (else 0); any other opcode the answer set with
    setAnswer (else 0). Calls may come from any thread. */
class ScriptedHost
{
public:
    ScriptedHost();
    ~ScriptedHost();
    ScriptedHost(const ScriptedHost&) = delete;
    ScriptedHost& operator=(const ScriptedHost&) = delete;

    /** The callback to give a plug-in; it leads to this host only. */
    audioMasterCallback callback() const;
    /** The host behind a callback made by callback(); null for any other. */
    static ScriptedHost* fromCallback(audioMasterCallback callback);

    void setTimeInfo(const VstTimeInfo& info);
    void clearTimeInfo();
    void setCanDo(const std::string& text, VstIntPtr answer);
    void setProductString(const std::string& text);
    void setVendorString(const std::string& text);
    void setAnswer(VstInt32 opcode, VstIntPtr answer);
    /** Answers vendor-specific requests (host opcode 35) from now on: the responder gets the
        index, value and pointer of each and gives the answer. It runs outside the host's lock,
        after the call is recorded; none restores the scripted answer. */
    using VendorResponder = std::function<VstIntPtr(VstInt32 index, VstIntPtr value, void* ptr)>;
    void setVendorResponder(VendorResponder responder);

    std::vector<HostCall> calls() const;
    std::vector<HostCall> callsOf(VstInt32 opcode) const;
    size_t countOf(VstInt32 opcode) const;
    void clearCalls();

    /** Off: calls are answered but not recorded, so a test that counts allocations on the
        rendering thread counts the plug-in's and not this host's bookkeeping. On by default. */
    void setRecording(bool on);

    /** Records and answers one call, as the callback does. */
    VstIntPtr handle(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt);

private:
    int slot = -1;
    mutable std::mutex mutex;
    std::vector<HostCall> recorded;
    bool recording = true;
    std::optional<VstTimeInfo> timeInfo;
    std::map<std::string, VstIntPtr> canDoAnswers;
    std::optional<std::string> productString;
    std::optional<std::string> vendorString;
    std::map<VstInt32, VstIntPtr> answers;
    VendorResponder vendorResponder;
};
} // namespace TestSupport
