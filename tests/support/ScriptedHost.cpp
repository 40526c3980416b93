/*
 * Plays the host side of the VST 2.4 callback for tests. A plug-in's call enters through a plain
 * function tied to one slot, finds the ScriptedHost registered there and goes on to handle(),
 * which looks up the scripted answer and may add the call to the record. The script and the record
 * share one mutex, so a test can change answers or read calls while plug-in threads are calling. A
 * host must outlive the plug-in's use of its callback.
 */
#include "tests/support/ScriptedHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace TestSupport
{
namespace
{
// A plain function pointer carries no object: each host owns one of a fixed set of
// callbacks, so a call finds its host on any thread without the plug-in's help.
constexpr int kSlotCount = 32;
// The VST 2.4 number of the host's vendor-specific call, which the shared header leaves unnamed.
constexpr VstInt32 kVendorSpecificOpcode = 35;
// Static storage starts out null, which marks a slot as free; the constructor claims one and the
// destructor gives it back.
std::atomic<ScriptedHost*> slots[kSlotCount];

// Each N makes a separate function with its own address, and that address is all that tells one
// host from another. A call through a slot with no host gets 0.
template <int N>
VstIntPtr slotCallback(AEffect* effect, int opcode, int index, VstIntPtr value, void* ptr, float opt)
{
    ScriptedHost* host = slots[N].load(std::memory_order_acquire);
    return host != nullptr ? host->handle(effect, opcode, index, value, ptr, opt) : 0;
}

template <int... N>
constexpr std::array<audioMasterCallback, sizeof...(N)> makeCallbacks(std::integer_sequence<int, N...>)
{
    return {&slotCallback<N>...};
}

// Entry i is the function that reads slots[i], so one index serves both arrays.
constexpr auto callbacks = makeCallbacks(std::make_integer_sequence<int, kSlotCount>());

// The plug-in reads the time information after the call returns: each calling thread gets
// its own copy, so a test that changes the script never races a reader.
thread_local VstTimeInfo answeredTimeInfo;

void copyString(const std::string& text, void* ptr, size_t capacity)
{
    auto* out = static_cast<char*>(ptr);
    // Keeps one byte for the terminator: with a capacity of 64, a text of 70 characters is cut to
    // 63. A capacity of 0 would wrap around, so callers must pass at least 1.
    const size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), length);
    out[length] = 0;
}
} // namespace

ScriptedHost::ScriptedHost()
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        ScriptedHost* expected = nullptr;
        // The exchange succeeds only on a null slot, so two hosts built at once on different
        // threads cannot claim the same one. A failed try overwrites expected, which is why it is
        // reset on each pass.
        if (slots[i].compare_exchange_strong(expected, this))
        {
            slot = i;
            return;
        }
    }
    throw std::runtime_error("too many ScriptedHost objects alive at once");
}

ScriptedHost::~ScriptedHost()
{
    // Later calls through this callback find null and get 0. Nothing here waits for a call already
    // inside handle(), so those must have ended first.
    slots[slot].store(nullptr, std::memory_order_release);
}

audioMasterCallback ScriptedHost::callback() const
{
    return callbacks[static_cast<size_t>(slot)];
}

ScriptedHost* ScriptedHost::fromCallback(audioMasterCallback callback)
{
    // A callback that matches but whose host has gone also gives null, because its slot was
    // cleared.
    for (int i = 0; i < kSlotCount; ++i)
        if (callbacks[static_cast<size_t>(i)] == callback) return slots[i].load(std::memory_order_acquire);
    return nullptr;
}

void ScriptedHost::setTimeInfo(const VstTimeInfo& info)
{
    std::lock_guard<std::mutex> lock(mutex);
    timeInfo = info;
}

void ScriptedHost::clearTimeInfo()
{
    std::lock_guard<std::mutex> lock(mutex);
    timeInfo.reset();
}

void ScriptedHost::setCanDo(const std::string& text, VstIntPtr answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    canDoAnswers[text] = answer;
}

void ScriptedHost::setProductString(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    productString = text;
}

void ScriptedHost::setVendorString(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex);
    vendorString = text;
}

void ScriptedHost::setAnswer(VstInt32 opcode, VstIntPtr answer)
{
    std::lock_guard<std::mutex> lock(mutex);
    answers[opcode] = answer;
}

std::vector<HostCall> ScriptedHost::calls() const
{
    // Returns a copy, so the caller can go through it without the lock while other threads add
    // calls.
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
}

std::vector<HostCall> ScriptedHost::callsOf(VstInt32 opcode) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<HostCall> matching;
    for (const auto& call : recorded)
        if (call.opcode == opcode) matching.push_back(call);
    return matching;
}

size_t ScriptedHost::countOf(VstInt32 opcode) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<size_t>(std::count_if(recorded.begin(), recorded.end(),
                                             [&](const HostCall& call) { return call.opcode == opcode; }));
}

void ScriptedHost::clearCalls()
{
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
}

void ScriptedHost::setRecording(bool on)
{
    std::lock_guard<std::mutex> lock(mutex);
    recording = on;
}

void ScriptedHost::setVendorResponder(VendorResponder responder)
{
    std::lock_guard<std::mutex> lock(mutex);
    vendorResponder = std::move(responder);
}

VstIntPtr ScriptedHost::handle(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                               float opt)
{
    HostCall call;
    call.effect = effect;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.opt = opt;
    call.hadPointer = ptr != nullptr;

    if (opcode == kVendorSpecificOpcode)
    {
        // The responder is copied under the lock and run after its release. The mutex is not
        // recursive, so a responder that calls back into this host, for example to read calls(),
        // would otherwise deadlock. With no responder set, the request falls through to the
        // general path below.
        VendorResponder responder;
        {
            std::lock_guard<std::mutex> lock(mutex);
            responder = vendorResponder;
            if (responder) recorded.push_back(call);
        }
        if (responder) return responder(index, value, ptr);
    }

    std::lock_guard<std::mutex> lock(mutex);
    VstIntPtr answer = 0;
    // This is only the starting value: the time and string cases below replace it, and so does a
    // can-do question that comes with a text.
    if (auto scripted = answers.find(opcode); scripted != answers.end()) answer = scripted->second;

    switch (opcode)
    {
    case audioMasterVersion:
        // Tests for an entry and not for a zero answer, so a test can script version 0 and have it
        // returned instead of 2400.
        if (answers.count(opcode) == 0) answer = 2400;
        break;
    case audioMasterGetTime:
        if (timeInfo)
        {
            // The pointer given back stays good until the same thread asks again, when this copy
            // is overwritten.
            answeredTimeInfo = *timeInfo;
            answer = reinterpret_cast<VstIntPtr>(&answeredTimeInfo);
        }
        else
            answer = 0;
        break;
    case audioMasterCanDo:
        if (ptr != nullptr)
        {
            call.text = static_cast<const char*>(ptr);
            auto found = canDoAnswers.find(call.text);
            answer = found != canDoAnswers.end() ? found->second : 0;
        }
        break;
    case audioMasterGetProductString:
    case audioMasterGetVendorString:
    {
        const auto& text = opcode == audioMasterGetProductString ? productString : vendorString;
        if (text && ptr != nullptr)
        {
            copyString(*text, ptr, kVstMaxProductStrLen);
            answer = 1;
        }
        else
            answer = 0;
        break;
    }
    case audioMasterProcessEvents:
        // The events are copied out because the list belongs to the plug-in and need not outlive
        // the call. Skipping this while recording is off also avoids the vector's allocations.
        if (auto* events = static_cast<VstEvents*>(ptr); events != nullptr && recording)
        {
            VstEvent* const* list = events->events;
            for (int i = 0; i < events->numEvents; ++i)
            {
                if (list[i] == nullptr) continue;
                HostEvent event;
                event.type = list[i]->type;
                event.deltaFrames = list[i]->deltaFrames;
                // Only MIDI events have these four bytes; other types keep the zeros and are
                // recorded by type and offset alone.
                if (list[i]->type == kVstMidiType)
                    std::memcpy(event.midiData.data(), reinterpret_cast<VstMidiEvent*>(list[i])->midiData, 4);
                call.events.push_back(event);
            }
        }
        break;
    default:
        break;
    }
    // Comes after the switch so that the record includes the text or events gathered there.
    if (recording) recorded.push_back(std::move(call));
    return answer;
}
} // namespace TestSupport
