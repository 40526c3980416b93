/*
 * Turns a mono sample that holds equally long waveforms end to end into a set of band-limited rows
 * and hands that set to the playing voices. setWavetable looks a name up in a shared registry and
 * otherwise loads the audio, builds one definition per row, registers the set and publishes it.
 * Voices read the published set under a reader count, so publishing swaps the pointer, waits until
 * the count is zero and then lets the old set go. The player settings fix the row count and
 * length, which decide whether a sample is accepted.
 */
#include "modules/oscillators/WavetableOsc.h"

#include "content/FileSystem.h"
#include "content/ReruExpansion.h"
#include "content/ReruProject.h"
#include "engine/modules/OscSettings.h"
#include "engine/modules/PluginFactory.h"
#include "framework/SampleProvider.h"
#include "framework/modules/IBlockSizeBuffers.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ShellServices.h"
#include "framework/shell/SystemAlerts.h"
#include "framework/state/JsonText.h"
#include "framework/threads/Executionner.h"
#include "modules/oscillators/WavetableDefinition.h"
#include "modules/oscillators/WavetableOscVoice.h"
#include "platform/os/MessageBox.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleDescription.h"
#include "sampler/SampleFile.h"
#include "sampler/SampleMetaData.h"
#include "sampler/SampleRegistries.h"

#include <picojson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fmt/format.h>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Reru::Osc
{
namespace
{
// Indexed by the tablesPerOctave setting, which is a position from 0 to 5 and not a count:
// position 5 means 12 tables per octave.
constexpr std::array<int, 6> tablesPerOctaveValues{1, 2, 3, 4, 6, 12};
constexpr std::int64_t harmonicCount = 1024;

// One entry per parameter that this module adds after those of ReruOsc. The entry for parameter
// index sits at index - numOscParameters.
struct OwnParameter
{
    const char* name;
    float defaultValue;
};

// The order must match the parameter indices in the header, since names and defaults are found by
// position alone. A detune of 0.5 is the neutral middle. The XFade default squares to 0.1, which
// the crossfade curve turns into 0.1 * 100 * 0.001 = 0.01 s, or 10 ms.
constexpr std::array<OwnParameter, 19> ownParameters{{
    {"Index", 0.0f},   {"Detune1", 0.5f},      {"Detune2", 0.25f},
    {"Detune3", 0.4f}, {"Detune4", 0.75f},     {"Pan1", 0.5f},
    {"Pan2", 0.5f},    {"Pan3", 0.5f},         {"Pan4", 0.5f},
    {"Volume1", 1.0f}, {"Volume2", 0.0f},      {"Volume3", 0.0f},
    {"Volume4", 0.0f}, {"XFade", 0.31622776f}, {"WavetableSelect", 0.0f},
    {"Phase1", 0.0f},  {"Phase2", 0.0f},       {"Phase3", 0.0f},
    {"Phase4", 0.0f},
}};

// The lookup runs once, on the first call, and its result is kept. If the type is not registered
// at that moment, the built-in description is used from then on.
const ReruPluginInfo& wavetableInfo()
{
    static const ReruPluginInfo* info = findModuleTypeInfo("@WTOSC");
    static const ReruPluginInfo fallback{"@WTOSC", "Wavetable Osc", "", 0xA, 0, 0.35f};
    return info != nullptr ? *info : fallback;
}

/** Nearest integer, ties to even. */
std::int64_t nearest(double x)
{
    return static_cast<std::int64_t>(std::nearbyint(x));
}

// The extension with its dot, or an empty string. A dot that belongs to a folder does not count:
// "kits.v2/saw" has no extension, "kits.v2/saw.wav" gives ".wav".
std::string extensionOf(const std::string& name)
{
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return name.substr(dot);
}

/** A content path that stays inside its content: no parent steps and not absolute. */
bool isContainedPath(const std::string& path)
{
    // A colon in second place marks a drive letter, as in "C:/x". Backslashes are not looked at
    // here, so callers convert them to slashes first.
    if (path.empty() || path.front() == '/' || path.find(':') == 1) return false;
    std::size_t start = 0;
    while (start <= path.size())
    {
        // Compares whole path segments, so "a/../b" is refused while "a..b" passes. Without a
        // further slash, find gives npos and min turns it into the end of the path, which makes
        // the last segment count too.
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Takes an integer as it is and cuts a floating-point number towards zero, so 2.9 reads as 2. A
// missing key, another type or a number that is not finite gives the fallback.
std::int64_t readInteger(const picojson::object& object, const char* key, std::int64_t fallback)
{
    const auto found = object.find(key);
    if (found == object.end()) return fallback;
    if (found->second.is<std::int64_t>()) return found->second.get<std::int64_t>();
    if (found->second.is<double>())
    {
        const double value = found->second.get<double>();
        if (!std::isfinite(value)) return fallback;
        // Limited before the cast, because converting a double that does not fit the integer type
        // is undefined. Callers then clamp to their own range.
        return static_cast<std::int64_t>(std::clamp(value, -1.0e9, 1.0e9));
    }
    return fallback;
}

/** The waveform of the current row, L points of its table for note 0. */
class RowProvider : public Vuvazi::SampleProvider
{
public:
    // Keeps a reference and looks the row up again for each point, so the display follows the
    // Index parameter. The module must outlive the provider.
    explicit RowProvider(WavetableOsc& module) : module(module) {}
    std::uint64_t size() override { return static_cast<std::uint64_t>(module.getWavetableLength()); }
    float getValue(std::uint64_t index) override
    {
        const auto set = module.getWavetableSet();
        if (set == nullptr || set->empty()) return 0.0f;
        // Rounds as the voice does when it picks a row: with 128 rows and a value of 0.5, 127 *
        // 0.5 + 0.5 = 64 selects row 64.
        const double position = static_cast<double>(module.getNumWavetables() - 1) *
                                    module.getParameter(WavetableOsc::indexParameter) +
                                0.5;
        // A set taken from the registry may hold fewer rows than the settings ask for, so its last
        // row stands in.
        const auto row = std::clamp<std::int64_t>(static_cast<std::int64_t>(position), 0,
                                                  static_cast<std::int64_t>(set->size()) - 1);
        const WavetableDefinition* definition = (*set)[static_cast<std::size_t>(row)].get();
        if (definition == nullptr) return 0.0f;
        const auto* table = definition->tableForNote(0);
        if (table == nullptr || table->size == 0) return 0.0f;
        const std::uint64_t last = static_cast<std::uint64_t>(module.getWavetableLength()) - 1;
        // The table may be shorter than the set wavetable length. Points past its end repeat the
        // last sample instead of reading beyond the data.
        return table->data[std::min({index, last, table->size - 1})];
    }

private:
    WavetableOsc& module;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Settings

void WavetableOsc::MemorySamplePlayerSettings::writeToJson(picojson::value& value)
{
    if (!value.is<picojson::object>()) value = picojson::value(picojson::object());
    auto& object = value.get<picojson::object>();
    object["oversampleAmount"] = picojson::value(oversampleAmount);
    object["tablesPerOctave"] = picojson::value(tablesPerOctave);
    object["interpolation"] = picojson::value(interpolation);
    object["removeRipples"] = picojson::value(removeRipples);
    object["fixedTableSize"] = picojson::value(fixedTableSize);
    object["levelsDezipTimeMillis"] = Vuvazi::makeFiniteJsonFloat(levelsDezipTimeMillis);
    object["phaseDezipTimeMillis"] = Vuvazi::makeFiniteJsonFloat(phaseDezipTimeMillis);
    // Just the two exponents are stored. The row count and the length follow from them when the
    // settings are read.
    object["numWavetablesIdx"] = picojson::value(numWavetablesIdx);
    object["wavetableLengthIdx"] = picojson::value(wavetableLengthIdx);
}

// Starts from the defaults, so a key that is missing or has the wrong type does not keep a value
// from the previous preset. A value that is no object at all leaves the defaults and still counts
// as read.
bool WavetableOsc::MemorySamplePlayerSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    // Clamped: the tables-per-octave list has six entries, the kernels exist for three
    // interpolations and factors 1, 2, 4, and larger exponents would make a preset allocate
    // sets of arbitrary size.
    oversampleAmount = std::clamp<std::int64_t>(readInteger(object, "oversampleAmount", 0), 0, 2);
    tablesPerOctave = std::clamp<std::int64_t>(readInteger(object, "tablesPerOctave", 5), 0, 5);
    interpolation = std::clamp<std::int64_t>(readInteger(object, "interpolation", 0), 0, 2);
    if (auto found = object.find("removeRipples"); found != object.end() && found->second.is<bool>())
        removeRipples = found->second.get<bool>();
    if (auto found = object.find("fixedTableSize"); found != object.end() && found->second.is<bool>())
        fixedTableSize = found->second.get<bool>();
    // Changes the field only for a finite number, limited to 0 to 10000 ms; otherwise the default
    // set above stays.
    const auto readTime = [&](const char* key, float& field)
    {
        auto found = object.find(key);
        if (found == object.end() || !found->second.is<double>()) return;
        const double time = found->second.get<double>();
        if (std::isfinite(time)) field = static_cast<float>(std::clamp(time, 0.0, 10000.0));
    };
    readTime("levelsDezipTimeMillis", levelsDezipTimeMillis);
    readTime("phaseDezipTimeMillis", phaseDezipTimeMillis);
    numWavetablesIdx = std::clamp<std::int64_t>(readInteger(object, "numWavetablesIdx", 3), 0, 4);
    wavetableLengthIdx = std::clamp<std::int64_t>(readInteger(object, "wavetableLengthIdx", 2), 0, 4);
    // The derived counts must change together with their exponents, since the loader and the
    // voices use just the counts. Exponents 3 and 2 give 16 << 3 = 128 rows of 512 << 2 = 2048
    // points; the ranges are 16 to 256 rows and 512 to 8192 points.
    numWavetables = std::int64_t{16} << numWavetablesIdx;
    wavetableLength = std::int64_t{512} << wavetableLengthIdx;
    return true;
}

void WavetableOsc::MemorySamplePlayerSettings::resetToDefaults()
{
    *this = MemorySamplePlayerSettings();
}

// ---------------------------------------------------------------------------------------------
// Changer

void WavetableOsc::WavetableChanger::run()
{
    // Reads the parameter when it runs and not when it was triggered, so after several quick
    // changes the latest value decides which wavetable is loaded.
    const float value = module.getParameter(wavetableSelectParameter);
    module.setWavetable(std::string(systemFolder) + module.getSystemWavetableName(value), false);
}

// ---------------------------------------------------------------------------------------------
// Module

WavetableOsc::WavetableOsc(ReruInstrument* owner, const std::string& uid)
    : ReruOsc(owner, uid), playerSettings(std::make_unique<MemorySamplePlayerSettings>())
{
    // The storage must exist before the defaults are written. They go through
    // InternalPlugin::setParameter, past this class's own override, so filling them in neither
    // reports a data change nor asks for a wavetable.
    resizeParameterValues(numParameters);
    for (std::int32_t i = numOscParameters; i < numParameters; ++i)
        InternalPlugin::setParameter(i, getParameterDefault(i));
    // Four channels: left and right of the outgoing row, then left and right of the incoming row
    // while a voice crossfades.
    scratch = std::make_unique<Vuvazi::IBlockSizeBuffers>(4, std::max<std::int32_t>(getControlPeriod(), 16));
    // A plain pointer into an object this module owns. The destructor clears it before
    // playerSettings is destroyed.
    getOscSettings().extraSettings = playerSettings.get();
    changerTimer = findMainTimer();
    changer = std::make_unique<WavetableChanger>(*this, changerTimer);
    reloadSystemWavetables();
}

WavetableOsc::~WavetableOsc()
{
    // The voices read the set and the settings: they go first.
    setVoiceManager(nullptr);
    // From here on the shared settings no longer point at playerSettings, which dies with the
    // members after this body.
    getOscSettings().extraSettings = nullptr;
    changer.reset();
    // The plain pointer is cleared before its owner lets go, so it does not point at a freed set.
    published.store(nullptr);
    setOwner.reset();
}

// Null when the owner offers no shell services. setChangerTimer can supply a timer later.
Vuvazi::MainTimer* WavetableOsc::findMainTimer() const
{
    if (Vuvazi::IShellServices* shell = Vuvazi::getShellServices(getOwner())) return shell->getMainTimer();
    return nullptr;
}

// Remembered as well as passed on, because setProgramState destroys the changer and builds a new
// one with this timer.
void WavetableOsc::setChangerTimer(Vuvazi::MainTimer* timer)
{
    changerTimer = timer;
    if (changer != nullptr) changer->setTimer(timer);
}

const ReruPluginInfo& WavetableOsc::getPluginInfo()
{
    return wavetableInfo();
}

Vuvazi::IVoiceManager* WavetableOsc::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

void WavetableOsc::start()
{
    // Sized again here because the control period can differ from the one at construction. At
    // least 16 frames keeps the block size above zero, which the voices need to run a crossfade.
    scratch->setBlockSize(std::max<std::int32_t>(getControlPeriod(), 16));
    ReruOsc::start();
}

// Indices below numOscParameters belong to the base class, the next ones to the table above, and
// anything past the end gives an empty name.
std::string WavetableOsc::getParameterName(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::getParameterName(index);
    if (index < numParameters) return ownParameters[static_cast<std::size_t>(index - numOscParameters)].name;
    return {};
}

float WavetableOsc::getParameterDefault(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::getParameterDefault(index);
    if (index < numParameters)
        return ownParameters[static_cast<std::size_t>(index - numOscParameters)].defaultValue;
    return 0.0f;
}

bool WavetableOsc::isBipolarParameter(std::int32_t index)
{
    if (index < numOscParameters) return ReruOsc::isBipolarParameter(index);
    // Detune and pan lie next to each other just before the volumes, so one range covers both.
    // Moving one of these groups in the index order would break this test.
    return index >= detuneParameter && index < volumeParameter;
}

std::string WavetableOsc::getParameterDisplay(std::int32_t index, float value)
{
    if (index < numOscParameters) return ReruOsc::getParameterDisplay(index, value);
    // Shows the row number counted from zero: with 128 rows the value 1 reads as 127.
    if (index == indexParameter)
        return fmt::format("{}", nearest(static_cast<double>(getNumWavetables() - 1) * value));
    if (index == crossfadeParameter)
    {
        // The same curve as getCrossfadeTime, without its lower limit: the value 1 gives 0.1 s,
        // shown as "100 ms", and 0.1 gives 0.001 s, shown as "1.0 ms".
        const double t = static_cast<double>(value) * value * 100.0 * 0.001;
        if (t < 0.02) return fmt::format("{:.1f} ms", t * 1000.0);
        if (t < 1.0) return fmt::format("{:.0f} ms", t * 1000.0);
        return fmt::format("{:.2f} s", t);
    }
    if (index == wavetableSelectParameter)
    {
        if (systemWavetables.empty()) return "---";
        return makeDisplayName(getSystemWavetableName(value));
    }
    return ReruOsc::getParameterDisplay(index, value);
}

// The base class stores the value first, so both reactions below see the new one. Index only
// refreshes displays here, as the voices pick their row themselves; a new wavetable choice is
// loaded later by the changer.
void WavetableOsc::setParameter(std::int32_t index, float value)
{
    ReruOsc::setParameter(index, value);
    if (index == indexParameter) dataChanged();
    // While a program state is read the changer is absent: the state's "sample" decides.
    if (index == wavetableSelectParameter && changer != nullptr) changer->trigger(100);
}

// The state holds the wavetable's name and none of its audio. setProgramState loads it again by
// that name.
void WavetableOsc::getProgramState(picojson::object& program, bool asState)
{
    ReruOsc::getProgramState(program, asState);
    program["sample"] = picojson::value(wavetableName);
}

bool WavetableOsc::setProgramState(picojson::value& program, bool asState)
{
    // Removed before the base class restores the parameters. Otherwise a restored WavetableSelect
    // would trigger a load that later replaces the wavetable named by "sample".
    changer.reset();
    const bool result = ReruOsc::setProgramState(program, asState);
    std::string sample;
    if (program.is<picojson::object>())
    {
        const auto& object = program.get<picojson::object>();
        if (auto found = object.find("sample"); found != object.end() && found->second.is<std::string>())
            sample = found->second.get<std::string>();
    }
    const std::string folder = systemFolder;
    // For a wavetable from the system folder the select parameter is moved to the matching list
    // position, so the control agrees with what is loaded. A name not in the list gives -1 and
    // leaves the parameter alone.
    if (sample.starts_with(folder))
    {
        const float position = findSystemWavetable(sample.substr(folder.size()));
        if (position >= 0.0f) ReruOsc::setParameter(wavetableSelectParameter, position);
    }
    // Comes after the base class has read the state and while the changer is still absent, so this
    // is the one load that the restore causes.
    setWavetable(sample, false);
    changer = std::make_unique<WavetableChanger>(*this, changerTimer);
    return result;
}

std::unique_ptr<Vuvazi::SampleProvider> WavetableOsc::getWaveformProvider(int, int, int)
{
    return std::make_unique<RowProvider>(*this);
}

// ---------------------------------------------------------------------------------------------
// Accessors

std::int64_t WavetableOsc::getNumWavetables() const
{
    return playerSettings->numWavetables;
}

std::int64_t WavetableOsc::getWavetableLength() const
{
    return playerSettings->wavetableLength;
}

int WavetableOsc::getTablesPerOctave() const
{
    // Clamped because the setting is used directly as an array index.
    return tablesPerOctaveValues[static_cast<std::size_t>(
        std::clamp<std::int64_t>(playerSettings->tablesPerOctave, 0, 5))];
}

bool WavetableOsc::getRemoveRipples() const
{
    return playerSettings->removeRipples;
}

bool WavetableOsc::getFixedTableSize() const
{
    return playerSettings->fixedTableSize;
}

int WavetableOsc::getInterpolation() const
{
    return static_cast<int>(playerSettings->interpolation);
}

int WavetableOsc::getOversamplingFactor() const
{
    // The setting is an exponent: 0, 1 and 2 give the factors 1, 2 and 4.
    return 1 << std::clamp<std::int64_t>(playerSettings->oversampleAmount, 0, 2);
}

float WavetableOsc::getLevelsDezipTime() const
{
    return playerSettings->levelsDezipTimeMillis;
}

float WavetableOsc::getPhaseDezipTime() const
{
    return playerSettings->phaseDezipTimeMillis;
}

// Seconds for a parameter value, on a square curve that gives fine control over short times. The
// value 0.05 yields 0.00025 s and is raised to 0.001 s unless the caller allows shorter times.
float WavetableOsc::getCrossfadeTime(bool allowBelowMinimum, float value)
{
    const float t = value * value * 100.0f * 0.001f;
    return t < 0.001f && !allowBelowMinimum ? 0.001f : t;
}

// Adds up the lengths of the tables in the published set, counted in points. Rows are limited to
// those the set really has, as a shared set may hold fewer than the settings name.
std::int64_t WavetableOsc::getWavetableMemorySize() const
{
    const WavetableSet* set = getPublishedSet();
    if (set == nullptr) return 0;
    std::int64_t total = 0;
    const auto rows = std::min<std::int64_t>(getNumWavetables(), static_cast<std::int64_t>(set->size()));
    for (std::int64_t i = 0; i < rows; ++i)
        for (const auto& table : (*set)[static_cast<std::size_t>(i)]->getTables())
            if (table != nullptr) total += static_cast<std::int64_t>(table->size);
    return total;
}

// Spreads 0 to 1 evenly over the sorted list: with five entries, 0.5 gives position 2, the third
// one. An empty list gives a placeholder text.
std::string WavetableOsc::getSystemWavetableName(float value) const
{
    if (systemWavetables.empty()) return "---";
    const auto last = static_cast<std::int64_t>(systemWavetables.size()) - 1;
    const auto index = std::clamp<std::int64_t>(nearest(static_cast<double>(last) * value), 0, last);
    return systemWavetables[static_cast<std::size_t>(index)];
}

// The inverse of getSystemWavetableName: the third of five entries gives 2 / 4 = 0.5. A list of
// one is handled apart, since the division would be 0 / 0. A name that is not found gives -1,
// which is outside the parameter range.
float WavetableOsc::findSystemWavetable(const std::string& name) const
{
    const auto found = std::find(systemWavetables.begin(), systemWavetables.end(), name);
    if (found == systemWavetables.end()) return -1.0f;
    if (systemWavetables.size() == 1) return 0.0f;
    return static_cast<float>(found - systemWavetables.begin()) /
           static_cast<float>(systemWavetables.size() - 1);
}

// The frame count must match exactly. With 128 rows of 2048 points that is 262144 frames in one
// channel.
bool WavetableOsc::isWavetableSample(const SampleMetaData* description) const
{
    return description != nullptr && description->getNumChannels() == 1 &&
           description->getNumFrames() == getNumWavetables() * getWavetableLength();
}

// ---------------------------------------------------------------------------------------------
// Loading

void WavetableOsc::reloadSystemWavetables()
{
    ReruProject* owner = getProject();
    ReruExpansion* content = owner != nullptr ? owner->getFirstContent() : nullptr;
    FileSystem* fileSystem = content != nullptr ? content->getFileSystem() : nullptr;
    if (fileSystem == nullptr) return;
    fileSystem->enumerate(
        [this](const std::string& path)
        {
            if (extensionOf(path) == SampleDescription::extension) systemWavetables.push_back(path);
        },
        systemFolder, -1);
    // The select parameter addresses entries by position, so the order must not depend on how the
    // file system lists them.
    std::sort(systemWavetables.begin(), systemWavetables.end());
}

void WavetableOsc::setWavetable(const std::string& name, bool fromProject)
{
    // Asking for the current name again does nothing. The name is stored before loading because
    // useWavetableData registers the new set under it.
    if (name == wavetableName) return;
    wavetableName = name;
    if (name.empty()) return;

    auto* registry = Vuvazi::Executionner<WavetableDataRegistry>::getInstance();
    // Modules that use the same wavetable share one set and skip the analysis. The key is the name
    // alone, so the set found may have been built with another row count or length; its readers
    // limit their indices for that reason.
    if (auto shared = registry->find(name))
    {
        publishWavetableSet(std::move(shared));
        return;
    }
    // Sample descriptions and project samples name their audio indirectly and are opened through
    // their metadata. Other names are taken as audio files in the first content.
    if (fromProject || extensionOf(name) == SampleDescription::extension)
    {
        loadFromSampleDescription(openWavetableSampleFile(name));
        return;
    }

    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (!isContainedPath(path)) return;
    ReruProject* owner = getProject();
    ReruExpansion* content = owner != nullptr ? owner->getFirstContent() : nullptr;
    auto data = Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance()->loadFromFile(content, path);
    if (data == nullptr) return;
    // The file must hold exactly rows * length mono frames, since nothing in it tells where one
    // waveform ends. A file that could not be loaded has already returned without a message; the
    // alert below is for audio of the wrong shape. In both cases the published set stays.
    if (data->getNumChannels() == 1 && data->getNumFrames() == getNumWavetables() * getWavetableLength())
    {
        useWavetableData(data);
        return;
    }
    Vuvazi::showContentAlert("not a wavetable", Platform::MessageBoxTitle::error, notAWavetableText, 0);
}

SampleMetaData* WavetableOsc::openWavetableSampleFile(const std::string& name)
{
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    ReruProject* owner = getProject();
    if (owner == nullptr) return nullptr;
    ReruExpansion* content = nullptr;
    if (!path.empty() && path.front() == '<')
    {
        // The form is "<ABCD>/path": four characters of expansion name from position 1, and the
        // path from position 7, past the bracket and the separator. A shorter text cannot hold
        // this prefix, and exactly seven characters leave an empty path, which is refused below.
        if (path.size() < 7) return nullptr;
        content = owner->findExpansion(path.substr(1, 4));
        path = path.substr(7);
    }
    else
        content = owner->getFirstContent();
    if (content == nullptr || !isContainedPath(path)) return nullptr;
    SampleFile file(content, path);
    return file.getMetaData();
}

void WavetableOsc::loadFromSampleDescription(SampleMetaData* description)
{
    if (!isWavetableSample(description)) return;
    ReruProject* owner = getProject();
    if (owner == nullptr) return;
    // The description may belong to an expansion; without one, its audio is looked up in the first
    // content.
    ReruExpansion* content = description->findExpansion(owner);
    if (content == nullptr) content = owner->getFirstContent();
    if (content == nullptr) return;
    auto* audioRegistry = Vuvazi::Executionner<InMemorySampleDataRegistry>::getInstance();
    auto fileSystem = audioRegistry->shareFileSystem(*content);
    if (fileSystem == nullptr) return;
    const std::string audioPath =
        resolveContentPath(*fileSystem, description->getAudioPath(), SampleDescription::folder);
    SampleAudio audio = audioRegistry->getSampleData(fileSystem, audioPath, -1);
    // The description had to match exactly, but the audio may be longer. createWavetableSet reads
    // just the first rows * length frames.
    if (!audio || audio.data->getNumChannels() != 1 ||
        audio.data->getNumFrames() < getNumWavetables() * getWavetableLength())
        return;
    audio.data->setDeinterleaved(true);
    useWavetableData(audio.data);
}

// Expects wavetableName to be set already, as the set is registered under it. The set is moved
// into the publication last, after the registry has been given it.
void WavetableOsc::useWavetableData(const std::shared_ptr<InMemorySampleData>& data)
{
    if (data == nullptr) return;
    data->getMetaData().setRootKey(24);
    auto set = createWavetableSet(data);
    Vuvazi::Executionner<WavetableDataRegistry>::getInstance()->registerSet(wavetableName, set);
    publishWavetableSet(std::move(set));
}

std::shared_ptr<WavetableSet>
WavetableOsc::createWavetableSet(const std::shared_ptr<InMemorySampleData>& data)
{
    const std::int64_t rows = getNumWavetables();
    const std::int64_t length = getWavetableLength();
    auto set = std::make_shared<WavetableSet>();
    set->reserve(static_cast<std::size_t>(rows));
    data->setDeinterleaved(true);
    const float* samples = data->getChannelData(0);
    // When the audio is missing or too short, each row is still built, from the spectrum its
    // definition starts with. The set thus has the full number of rows in either case.
    const bool enough = samples != nullptr && data->getNumFrames() >= rows * length;
    for (std::int64_t i = 0; i < rows; ++i)
    {
        auto definition =
            std::make_unique<WavetableDefinition>(static_cast<std::uint64_t>(length), harmonicCount);
        // Mode and options are set without a rebuild and the spectrum is filled next, so the
        // costly table synthesis runs once per row, with everything in place.
        definition->setSingleTable(false, false);
        definition->setOptions(getTablesPerOctave(), getFixedTableSize(), getRemoveRipples(), true);
        // Rows lie end to end: with 2048 points, row 3 starts at sample 6144.
        if (enough) definition->analyseWaveform(samples + i * length, static_cast<std::uint64_t>(length));
        definition->rebuildTables();
        set->push_back(std::move(definition));
    }
    ++buildCount;
    return set;
}

// Replaces the set while voices may be playing. The order is what protects them: new pointer, new
// serial, wait for readers, and only then release of the old set. The calling thread does the
// waiting, not the voices. It must not hold a read itself, or the wait would not end.
void WavetableOsc::publishWavetableSet(std::shared_ptr<WavetableSet> set)
{
    published.exchange(set.get(), std::memory_order_seq_cst);
    // The serial tells voices a new set came, even one allocated where a freed one was.
    serial.fetch_add(1, std::memory_order_seq_cst);
    // A voice that began reading before the exchange may still use the old tables. One that begins
    // after it gets the new pointer, so once the count has been zero the old set is out of use
    // here.
    while (readers.load(std::memory_order_seq_cst) != 0)
    {
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
        _mm_pause();
#else
        std::this_thread::yield();
#endif
    }
    // Drops this module's share of the old set, which is freed if nobody else holds it. Moving the
    // pointer does not move the set, so the published address stays valid.
    setOwner = std::move(set);
    dataChanged();
}
} // namespace Reru::Osc
