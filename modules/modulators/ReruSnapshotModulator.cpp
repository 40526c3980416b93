/*
 * Keeps a grid of cells, each holding one value per input, and blends the four cells around the
 * X/Y position into the input parameters. A change of X or Y only marks a morph as pending in the
 * voice; the next computeOutput performs it by writing the inputs through the module. "Snapshot"
 * goes the other way and copies the voice's inputs into the nearest cell. The outputs read the
 * input parameters directly, so an input set by hand is passed on until the next morph. The grid
 * lives in the module's settings and is shared by its voices.
 */
#include "modules/modulators/ReruSnapshotModulator.h"

#include "engine/modules/PluginFactory.h"
#include "framework/modules/VoiceManager.h"
#include "framework/state/JsonText.h"

#include <fmt/format.h>
#include <picojson.h>

#include <algorithm>
#include <cmath>

namespace Reru
{
namespace
{
constexpr std::size_t gridEntries = static_cast<std::size_t>(
    ReruSnapshotModulator::maxColumns * ReruSnapshotModulator::maxRows * ReruSnapshotModulator::numValues);

/** The cell index of a position: (size - 1) x value rounded to the nearest, ties to even. */
std::int64_t nearestCell(std::int64_t size, float value)
{
    // In the default rounding mode a size of 4 turns 0.5 into 1.5 and then 2, while a size of 2
    // turns 0.5 into 0.
    float index = std::nearbyint(static_cast<float>(size - 1) * value);
    // The negated test also sends NaN to cell 0.
    if (!(index >= 0.0f)) index = 0.0f;
    return std::min(static_cast<std::int64_t>(index), size - 1);
}
} // namespace

// ---- settings

void ReruSnapshotModulator::ReruSnapshotModulatorSettings::resetToDefaults()
{
    ignoreXYAfterSettingsState = false;
    gridWidth = 2;
    gridHeight = 2;
    // The three-dimensional array is contiguous, so it is cleared as one flat run.
    std::fill(&grid[0][0][0], &grid[0][0][0] + gridEntries, 0.0f);
    resetDisplay();
}

void ReruSnapshotModulator::ReruSnapshotModulatorSettings::writeToJson(picojson::value& value)
{
    picojson::object object;
    object["ignoreXYAfterSettingsState"] = picojson::value(ignoreXYAfterSettingsState);
    object["gridWidth"] = picojson::value(gridWidth);
    object["gridHeight"] = picojson::value(gridHeight);
    picojson::array cells;
    cells.reserve(gridEntries);
    // The order (value fastest, then column, then row) must match the index arithmetic in
    // readFromJson. Cells outside the current width and height are written too, so a grid that was
    // made smaller keeps them.
    for (std::int32_t y = 0; y < maxRows; ++y)
        for (std::int32_t x = 0; x < maxColumns; ++x)
            for (std::int32_t j = 0; j < numValues; ++j)
                cells.push_back(Vuvazi::makeFiniteJsonFloat(grid[x][y][j]));
    object["grid"] = picojson::value(std::move(cells));
    writeDisplay(object);
    value = picojson::value(std::move(object));
}

bool ReruSnapshotModulator::ReruSnapshotModulatorSettings::readFromJson(picojson::value& value)
{
    resetToDefaults();
    if (!value.is<picojson::object>()) return true;
    const auto& object = value.get<picojson::object>();
    // The grid holds 16 x 4 cells: a size beyond it is held to it.
    const auto size = [&](const char* key, std::int64_t& field, std::int64_t limit)
    {
        const auto found = object.find(key);
        // Only a JSON integer counts: a "gridWidth" of 20 becomes 16, 0 becomes 1, and 2.5 leaves
        // the default 2.
        if (found != object.end() && found->second.is<std::int64_t>())
            field = std::clamp<std::int64_t>(found->second.get<std::int64_t>(), 1, limit);
    };
    size("gridWidth", gridWidth, maxColumns);
    size("gridHeight", gridHeight, maxRows);
    const auto hold = object.find("ignoreXYAfterSettingsState");
    // Unlike the other keys, a missing or non-boolean entry does not fall back to the reset value:
    // it reads as true. Only an explicit false turns the hold off.
    ignoreXYAfterSettingsState = hold == object.end() || !hold->second.is<bool>() || hold->second.get<bool>();
    const auto cells = object.find("grid");
    if (cells != object.end() && cells->second.is<picojson::array>())
    {
        // Entries past the end, or that are not numbers, leave their cells at 0.
        const picojson::array& list = cells->second.get<picojson::array>();
        const std::size_t count = std::min(list.size(), gridEntries);
        for (std::size_t i = 0; i < count; ++i)
        {
            if (!list[i].is<double>()) continue;
            const double number = list[i].get<double>();
            // Undoes the order of writeToJson: entry 17 x numValues is the first value of column 1
            // in row 1, because a row has 16 columns.
            const std::size_t j = i % numValues;
            const std::size_t x = (i / numValues) % maxColumns;
            const std::size_t y = i / (numValues * maxColumns);
            grid[x][y][j] = std::isfinite(number) ? static_cast<float>(number) : 0.0f;
        }
    }
    readDisplay(object);
    return true;
}

// ---- voice

ReruSnapshotModulator::Voice::Voice(Vuvazi::InternalSynth* synth) : ModulatorVoice(synth) {}

// Reads the voice's own modulated value, not the module's parameter; 0 while the vector is too
// short to hold the index.
float ReruSnapshotModulator::Voice::valueOf(std::int32_t index) const
{
    return modulations.size() > static_cast<std::size_t>(index) ? modulations[static_cast<std::size_t>(index)]
                                                                : 0.0f;
}

void ReruSnapshotModulator::Voice::setParameter(std::int32_t index, float value)
{
    if (index == xParameter || index == yParameter)
    {
        // During the hold a change of X or Y is ignored, not postponed: no morph follows when the
        // hold ends.
        if (xyHoldTicks <= 0) morphPending = true;
    }
    else if (index == snapshotParameter && value == 1.0f)
    {
        // Storing comes before the morph, so the blend already uses the new cell. Exactly on a
        // cell the inputs come back unchanged; between cells they move to the blend. The hold does
        // not apply here.
        store();
        morphPending = true;
    }
}

void ReruSnapshotModulator::Voice::store()
{
    ReruSnapshotModulatorSettings& s = owner().snapshotSettings;
    // Clamped again so that the cell index stays inside the array even if the field was set
    // without readFromJson.
    const std::int64_t w = std::clamp<std::int64_t>(s.gridWidth, 1, maxColumns);
    const std::int64_t h = std::clamp<std::int64_t>(s.gridHeight, 1, maxRows);
    // A snapshot goes to one whole cell: with 3 columns, X = 0.6 gives 1.2 and so column 1.
    float* cell = s.cell(nearestCell(w, valueOf(xParameter)), nearestCell(h, valueOf(yParameter)));
    for (std::int32_t j = 0; j < numValues; ++j)
        cell[j] = valueOf(firstInputParameter + j);
}

void ReruSnapshotModulator::Voice::markAllocated()
{
    // Drops a request left from earlier use. It is cleared ahead of the base call so that one
    // raised during that call survives.
    morphPending = false;
    ModulatorVoice::markAllocated();
}

void ReruSnapshotModulator::Voice::settingsChanged()
{
    // A new size or new cell values change the blend even though X and Y have not moved.
    morphPending = true;
}

void ReruSnapshotModulator::Voice::reprepare()
{
    ModulatorVoice::reprepare();
    if (owner().snapshotSettings.ignoreXYAfterSettingsState)
    {
        // Follows the base call, so a morph requested during it is dropped as well. The hold then
        // ignores later X and Y changes for a while, and the current inputs are not overwritten by
        // the grid.
        morphPending = false;
        xyHoldTicks = holdTicksAfterState;
    }
}

void ReruSnapshotModulator::Voice::computeOutput()
{
    // Counts down on every tick, pending morph or not, so the hold runs out by itself.
    if (xyHoldTicks > 0) --xyHoldTicks;
    if (!morphPending) return;
    owner().morph(valueOf(xParameter), valueOf(yParameter));
    // Clearing the flag last loses nothing: the morph writes input parameters, and the voice's
    // setParameter requests no morph for those.
    morphPending = false;
}

float ReruSnapshotModulator::Voice::getOutput(std::int32_t index)
{
    return index >= 0 && index < numValues ? module->getParameter(firstInputParameter + index) : 0.0f;
}

// ---- module

ReruSnapshotModulator::ReruSnapshotModulator(ReruInstrument* owner, const std::string& uid)
    : ReruModulator(owner, uid)
{
    settings = &snapshotSettings;
}

ReruSnapshotModulator::~ReruSnapshotModulator()
{
    // snapshotSettings is destroyed before the base class, which must not keep a pointer to it.
    settings = nullptr;
}

void ReruSnapshotModulator::morph(float x, float y)
{
    const ReruSnapshotModulatorSettings& s = snapshotSettings;
    const std::int64_t w = std::clamp<std::int64_t>(s.gridWidth, 1, maxColumns);
    const std::int64_t h = std::clamp<std::int64_t>(s.gridHeight, 1, maxRows);
    // A position outside 0..1 stays on the grid.
    const float px = static_cast<float>(w - 1) * std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, 1.0f);
    const float py = static_cast<float>(h - 1) * std::clamp(std::isnan(y) ? 0.0f : y, 0.0f, 1.0f);
    // Splits the position into a cell and a fraction: with 3 columns, X = 0.75 gives px = 1.5, so
    // ix = 1 and fx = 0.5, halfway between columns 1 and 2.
    const auto ix = static_cast<std::int64_t>(px);
    const auto iy = static_cast<std::int64_t>(py);
    const float fx = px - static_cast<float>(ix);
    const float fy = py - static_cast<float>(iy);
    // In the last column or row the neighbour is the cell itself. The fraction is 0 there, so the
    // result is the same and no read leaves the grid.
    const std::int64_t ix2 = ix == w - 1 ? ix : ix + 1;
    const std::int64_t iy2 = iy == h - 1 ? iy : iy + 1;
    for (std::int32_t j = 0; j < numValues; ++j)
    {
        const float c00 = s.grid[ix][iy][j];
        const float c10 = s.grid[ix2][iy][j];
        const float c01 = s.grid[ix][iy2][j];
        const float c11 = s.grid[ix2][iy2][j];
        // Blends along X in both rows, then along Y. With c00 = 0, c10 = 1, c01 = 0.5, c11 = 1 and
        // both fractions 0.5, a is 0.5, b is 0.75 and the input becomes 0.625.
        const float a = c00 + (c10 - c00) * fx;
        const float b = c01 + (c11 - c01) * fx;
        setParameter(firstInputParameter + j, a + (b - a) * fy);
    }
}

std::string ReruSnapshotModulator::getParameterName(std::int32_t index)
{
    // The order must follow the parameter indices from xParameter up to firstInputParameter, as
    // the index is used directly.
    static const char* const names[] = {"X", "Y", "Snapshot", "Select X", "Select Y"};
    if (index >= xParameter && index < firstInputParameter) return names[index - xParameter];
    if (index >= firstInputParameter && index < getNumParameters())
        return "Input" + std::to_string(index - firstInputParameter + 1);
    return ReruModulator::getParameterName(index);
}

float ReruSnapshotModulator::getParameterDefault(std::int32_t index)
{
    if (index >= xParameter) return 0.0f;
    return ReruModulator::getParameterDefault(index);
}

void ReruSnapshotModulator::setParameter(std::int32_t index, float value)
{
    ReruPlugin::setParameter(index, value);
    if (applyingStoredValues) return;
    // The copy goes one way: "Select X" moves X, but moving X leaves "Select X" as it is. Calling
    // the base version avoids passing through this override again.
    if (index == selectXParameter) ReruPlugin::setParameter(xParameter, value);
    if (index == selectYParameter) ReruPlugin::setParameter(yParameter, value);
}

void ReruSnapshotModulator::setParameterValues(const picojson::array& values, const picojson::value& state)
{
    // "Select X" comes after "X" in the stored values: following it would overwrite the saved position.
    struct Applying
    {
        explicit Applying(bool& flag) : flag(flag) { flag = true; }
        // The destructor clears the flag, so it is reset even if the base call leaves by an
        // exception.
        ~Applying() { flag = false; }
        bool& flag;
    } applying(applyingStoredValues);
    ReruModulator::setParameterValues(values, state);
}

std::string ReruSnapshotModulator::getParameterDisplay(std::int32_t index, float value)
{
    if (index == snapshotParameter) return value > 0.5f ? "ON" : "OFF";
    if (index == xParameter || index == yParameter)
    {
        const std::int64_t size = index == xParameter
                                      ? std::clamp<std::int64_t>(snapshotSettings.gridWidth, 1, 16)
                                      : std::clamp<std::int64_t>(snapshotSettings.gridHeight, 1, 4);
        // Shows the cell a snapshot would be stored in, counted from 1: with 4 columns, X = 0.5 is
        // cell 2 and reads "3".
        return fmt::format("{}", nearestCell(size, value) + 1);
    }
    if (index >= firstInputParameter && index < getNumParameters())
        return snapshotSettings.formatDisplay(*this, static_cast<std::size_t>(index - firstInputParameter),
                                              index, value);
    return ReruModulator::getParameterDisplay(index, value);
}

std::string ReruSnapshotModulator::getDefaultOutputName(std::int32_t index)
{
    return index >= 0 && index < numValues ? "V" + std::to_string(index + 1) : std::string();
}

Vuvazi::IVoiceManager* ReruSnapshotModulator::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

const ReruPluginInfo& ReruSnapshotModulator::getPluginInfo()
{
    static const ReruPluginInfo none{};
    static const ReruPluginInfo* info = findModuleTypeInfo("lSNAP");
    return info != nullptr ? *info : none;
}
} // namespace Reru
