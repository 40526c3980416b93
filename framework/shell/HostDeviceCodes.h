#pragma once

#include <cstdint>

namespace Vuvazi
{
/** The four-character codes of the conversation with a host that owns the audio and MIDI devices.
    Each is the integer whose bytes in memory (lowest first) spell the code. */
namespace HostDeviceCodes
{
constexpr std::int32_t fromCharacters(const char (&text)[5])
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24);
}

/** The index of every vendor-specific call of the conversation, both ways. */
inline constexpr std::int32_t marker = fromCharacters("?VLM");
/** The answer that says the data is there. */
inline constexpr std::int32_t answered = fromCharacters("!VLM");
/** Host to engine: copy the plug-in folder's path into the buffer given. */
inline constexpr std::int32_t pluginFolderQuery = fromCharacters("0vlm");
/** Engine to host: the MIDI input device list. */
inline constexpr std::int32_t midiInDevicesRequest = fromCharacters("1vlm");
/** Engine to host: the audio device list. */
inline constexpr std::int32_t audioDevicesRequest = fromCharacters("3vlm");
/** Engine to host: the settings document. */
inline constexpr std::int32_t settingsQuery = fromCharacters("4vlm");
/** Host to engine, as the call's index (not after the marker): the display text of host
    parameter `value` at the value `opt`, into the buffer given (256 bytes), answered with
    `answered`. The bridge asks it for values other than the current one. */
inline constexpr std::int32_t parameterTextQuery = fromCharacters("6vlm");
/** Host to engine, as the call's index: the host value that a typed text stands for, read by
    host parameter `value`'s own display law. `ptr` is a ParameterTextReading; answered with
    `answered` and the value filled in, or 0 when the text cannot be read. */
inline constexpr std::int32_t parameterReadingQuery = fromCharacters("7vlm");
/** What the bridge hands over with parameterReadingQuery. */
struct ParameterTextReading
{
    const char* text = nullptr;
    float value = 0.0f;
};
/** Engine to host: the whole settings document to apply. */
inline constexpr std::int32_t settingsWriteBack = fromCharacters("5vlm");
} // namespace HostDeviceCodes
} // namespace Vuvazi
