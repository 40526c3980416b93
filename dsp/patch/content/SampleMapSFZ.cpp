#include "dsp/patch/content/SampleMapSFZ.h"

#include "dsp/foundation/TarnLog.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

namespace Duzar::Ruzave
{
namespace
{
// Numbers beyond these are saturated: no opcode means anything near them, and a hostile text
// must not overflow into undefined or infinite values.
constexpr int64_t wholeLimit = INT32_MAX;
constexpr double decimalLimit = FLT_MAX;
// Every gain the map hands out stays finite.
constexpr float volumeLimit = 144.0f;

struct Record
{
    std::string sample;
    int32_t lowKey = 0;
    int32_t highKey = 127;
    int32_t lowVelocity = 0;
    int32_t highVelocity = 127;
    int32_t keyCentre = 60;
    int32_t transpose = 0;
    float keyTrack = 100.0f;
    float tune = 0.0f;
    float volume = 0.0f;
};

enum class Opcode
{
    key,
    lowKey,
    highKey,
    lowVelocity,
    highVelocity,
    keyCentre,
    transpose,
    tune,
    volume,
    keyTrack,
    sample,
    unknown,
};

Opcode opcodeNamed(std::string_view name)
{
    struct Entry
    {
        std::string_view name;
        Opcode opcode;
    };
    static constexpr Entry table[] = {
        {"key", Opcode::key},
        {"lokey", Opcode::lowKey},
        {"hikey", Opcode::highKey},
        {"lovel", Opcode::lowVelocity},
        {"hivel", Opcode::highVelocity},
        {"pitch_keycenter", Opcode::keyCentre},
        {"transpose", Opcode::transpose},
        {"tune", Opcode::tune},
        {"volume", Opcode::volume},
        {"pitch_keytrack", Opcode::keyTrack},
        {"sample", Opcode::sample},
    };
    if (name.size() < 3 || name.size() > 15) return Opcode::unknown;
    for (const Entry& entry : table)
        if (entry.name == name) return entry.opcode;
    return Opcode::unknown;
}

bool isDigit(uint8_t c)
{
    return c >= '0' && c <= '9';
}

/** Digits with a '-' anywhere among them turning the sign, saturated; at ends past them. */
int64_t readWhole(const uint8_t*& at, const uint8_t* end)
{
    int64_t magnitude = 0;
    bool negative = false;
    for (; at < end && (isDigit(*at) || *at == '-'); ++at)
    {
        if (*at == '-')
            negative = !negative;
        else
            magnitude = std::min(magnitude * 10 + (*at - '0'), wholeLimit);
    }
    return negative ? -magnitude : magnitude;
}

/** A whole number or a note name ("c#4", "Bb-1", "c-1" = 0). */
int32_t readNote(const uint8_t*& at, const uint8_t* end)
{
    static constexpr int8_t letterSemitones[7] = {9, 11, 0, 2, 4, 5, 7}; // a to g
    if (at < end)
    {
        const int letter = std::tolower(*at);
        if (letter >= 'a' && letter <= 'g')
        {
            int semitone = letterSemitones[letter - 'a'];
            ++at;
            if (at < end && *at == '#')
            {
                ++semitone;
                ++at;
            }
            else if (at < end && *at == 'b')
            {
                semitone = semitone == 0 ? 11 : semitone - 1;
                ++at;
            }
            const int64_t octave = readWhole(at, end);
            return int32_t(std::clamp<int64_t>(semitone + 12 * octave + 12, INT32_MIN, INT32_MAX));
        }
    }
    return int32_t(readWhole(at, end));
}

/** Digits with at most one '.', a '-' anywhere turning the sign, saturated. */
float readDecimal(const uint8_t*& at, const uint8_t* end)
{
    double value = 0.0;
    double scale = 1.0;
    bool fraction = false;
    bool negative = false;
    for (; at < end; ++at)
    {
        if (*at == '-')
            negative = !negative;
        else if (*at == '.' && !fraction)
            fraction = true;
        else if (isDigit(*at))
        {
            if (fraction)
            {
                scale *= 0.1;
                value += (*at - '0') * scale;
            }
            else
                value = std::min(value * 10.0 + (*at - '0'), decimalLimit);
        }
        else
            break;
    }
    return float(negative ? -value : value);
}

/** The sample text starting at at: up to a tab, line end or the end; when an '=' follows a
    space, up to the word in front of it. Trailing spaces are not part of the name. at moves to
    where scanning goes on. */
std::string readSampleText(const uint8_t*& at, const uint8_t* end)
{
    const uint8_t* stop = at;
    while (stop < end && *stop != '\t' && *stop != '\n' && *stop != '\r')
        ++stop;
    const uint8_t* space = std::find(at, stop, uint8_t(' '));
    if (space != stop)
    {
        const uint8_t* equals = std::find(space, stop, uint8_t('='));
        if (equals != stop)
        {
            // Back to the space in front of the opcode's name.
            const uint8_t* wordStart = equals;
            while (wordStart > space && wordStart[-1] != ' ')
                --wordStart;
            stop = wordStart - 1;
        }
    }
    const uint8_t* last = stop;
    while (last > at && last[-1] == ' ')
        --last;
    std::string text(reinterpret_cast<const char*>(at), size_t(last - at));
    at = stop;
    return text;
}

/** A key or velocity as a zone holds it: 0 … 127, or false when the text asks for another. */
bool readMidiValue(const uint8_t*& at, const uint8_t* end, int32_t& out)
{
    const int32_t value = readNote(at, end);
    if (value < 0 || value > 127) return false;
    out = value;
    return true;
}

/** Reads the opcode's value into record; false when the value is out of its range and nothing
    was set. */
bool apply(Opcode opcode, Record& record, const uint8_t*& at, const uint8_t* end)
{
    switch (opcode)
    {
    case Opcode::key:
    {
        int32_t key = 0;
        if (!readMidiValue(at, end, key)) return false;
        record.lowKey = record.highKey = record.keyCentre = key;
        return true;
    }
    case Opcode::lowKey:
        return readMidiValue(at, end, record.lowKey);
    case Opcode::highKey:
        return readMidiValue(at, end, record.highKey);
    case Opcode::lowVelocity:
        return readMidiValue(at, end, record.lowVelocity);
    case Opcode::highVelocity:
        return readMidiValue(at, end, record.highVelocity);
    case Opcode::keyCentre:
        record.keyCentre = readNote(at, end);
        break;
    case Opcode::transpose:
        record.transpose = readNote(at, end);
        break;
    case Opcode::tune:
        record.tune = readDecimal(at, end);
        break;
    case Opcode::volume:
        record.volume = readDecimal(at, end);
        break;
    case Opcode::keyTrack:
        record.keyTrack = readDecimal(at, end);
        break;
    case Opcode::sample:
        record.sample = readSampleText(at, end);
        break;
    case Opcode::unknown:
        break;
    }
    return true;
}

bool isSeparator(uint8_t c)
{
    return c <= ' ' || c >= 0x80;
}
} // namespace

SampleMapSFZ::SampleMapSFZ(const char* path, const uint8_t* bytes, size_t size, content* manager)
    : ZoneListMap(path)
{
    if (bytes == nullptr) return;
    const std::string folder = folderOf(path);
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(bytes, 0, size));
    const uint8_t* end = zero != nullptr ? zero : bytes + size;

    auto addRegion = [&](const Record& record)
    {
        if (record.sample.empty()) return;
        Sample* sample = loadZoneSample(manager, folder, record.sample);
        if (sample == nullptr) return;
        auto zone = std::make_unique<Zone>();
        zone->sample = sample;
        zone->rootKey = record.keyTrack != 0.0f ? record.keyCentre : 0;
        zone->tune = record.tune * 0.01f + float(record.transpose);
        zone->gain = std::pow(10.0f, std::clamp(record.volume, -volumeLimit, volumeLimit) * 0.05f);
        zone->lowKey = uint8_t(record.lowKey);
        zone->highKey = uint8_t(record.highKey);
        zone->lowVelocity = uint8_t(record.lowVelocity);
        zone->highVelocity = uint8_t(record.highVelocity);
        addZone(std::move(zone));
    };

    Record group;
    Record region;
    Record* target = &region;
    const uint8_t* word = bytes;
    const uint8_t* at = bytes;
    int64_t line = 1;
    while (at < end)
    {
        const uint8_t c = *at;
        if (isSeparator(c))
        {
            if (c == '\n') ++line;
            word = ++at;
        }
        else if (c == '>')
        {
            const std::string_view header(reinterpret_cast<const char*>(word), size_t(at + 1 - word));
            if (header == "<region>")
            {
                addRegion(region);
                region = group;
                target = &region;
            }
            else if (header == "<group>")
            {
                addRegion(region);
                group = Record();
                region = Record();
                target = &group;
            }
            word = ++at;
        }
        else if (c == '=')
        {
            const Opcode opcode =
                opcodeNamed(std::string_view(reinterpret_cast<const char*>(word), size_t(at - word)));
            ++at;
            // Keys and velocities out of range would wrap to other notes: the value is refused.
            if (!apply(opcode, *target, at, end))
                tarnLog(tarnLogAlways, "%s, line %lld: %.*s is out of range (0 to 127) and ignored",
                        path != nullptr ? path : "SFZ map", static_cast<long long>(line), int(at - word),
                        reinterpret_cast<const char*>(word));
            word = at;
        }
        else if (c == '/')
        {
            while (at < end && !((*at < ' ' && *at != '\t') || *at >= 0x80))
                ++at;
        }
        else
            ++at;
    }
    addRegion(region);
    linkZones();
}
} // namespace Duzar::Ruzave
