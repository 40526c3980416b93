/*
 * Turns normalised parameter writes into the engine's settings and publishes the matching
 * descriptor for rows whose type depends on other rows. A write is limited and stored by
 * setParameter, then applyParameter walks the table's index ranges in ascending order and sets the
 * settings, the matrix or the patch. A row that changes what another row means re-applies that row
 * from its stored value, so writes re-enter setParameter. The bulk flag holds back the follow-up
 * writes that would overwrite values being loaded; reset() later redoes the matrix destinations
 * that a shape change left stale. Step modulator patterns go to and from preset files through the
 * same path.
 */
#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/synthsupport/TarnEnvelopeTime.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include <algorithm>
#include <cmath>

// What each of the engine's parameters sets, and the rows whose type follows other rows.
namespace Duzar::Ruzave
{
namespace T = ModernAnalogTable;

namespace
{
// P1 … P6 and the wide switch that a shape starts with, by shape.
constexpr float shapeDefaults[20][7] = {
    {1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Saw
    {1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Square
    {0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Pulse
    {0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Saw+Pulse 1
    {0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Saw*Pulse 2
    {0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Saw*Pulse 3
    {0.5f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Saw*Pulse 4
    {1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Triangle
    {1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f},    // Sine
    {0.0f, 0.0f, 0.25f, 1.0f, 0.25f, 1.0f, 0.0f},  // Waveshaper
    {0.23f, 0.6f, 0.48f, 0.28f, 1.0f, 1.0f, 0.0f}, // 3 OP FM
    {0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},    // Formant
    {1.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},    // Poly-Saw
    {1.0f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},    // Poly-Square
    {0.1f, 0.5f, 0.9f, 0.4f, 0.75f, 0.0f, 0.0f},   // Physical
    {1.0f, 1.0f, 0.25f, 0.5f, 0.0f, 0.0f, 0.0f},   // Electric
    {0.5f, 0.5f, 0.5f, 0.75f, 1.0f, 1.0f, 0.0f},   // Feedback
    {0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f},    // Additive
    {1.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f},    // Organ
    {1.0f, 1.0f, 0.0f, 0.0f, 0.5f, 0.5f, 1.0f},    // Tuned Noise
};
// Position of "Electric" in shapeDefaults, counted from 0. It has to move with that table, because
// applyShape compares shapes with it and the matrix is told through it which oscillators are
// electric.
constexpr int32_t electricShape = 15;

// The level row that each on switch gates, for "Osc1On" … "FiltFdbkOn".
constexpr int32_t gatedLevel[7] = {T::level1, T::sub1, T::noise, T::ringMod, T::level2, T::sub2, T::filtFdbk};
} // namespace

// ---- swapped rows -----------------------------------------------------------------------------

void ModernAnalogV2::addSwapRow(int32_t index, std::initializer_list<const vqParameterType*> types)
{
    // Slots are handed out in call order and must stay within swapRowCount. buildSwapRows takes 13
    // fixed slots plus 2 × (2 + stepCount). A slot has room for three descriptors, so types may
    // name at most two.
    SwapRow& row = swaps[swapUsed];
    swapSlot[index] = int16_t(swapUsed++);
    row.count = 0;
    // The table's own type comes first, so that the row starts as the table has it.
    row.rows[row.count] = parameterTable[index];
    ++row.count;
    for (const vqParameterType* type : types)
    {
        // The whole table row is copied and only its type replaced, so the rest of the descriptor
        // stays the same whichever copy is published.
        row.rows[row.count] = parameterTable[index];
        row.rows[row.count].type = type;
        ++row.count;
    }
}

// Gives the rows with a changing type their slots. swapSlot and the copies are plain memory and
// only the choice is atomic, so this has to finish before another thread asks for a descriptor.
void ModernAnalogV2::buildSwapRows()
{
    // −1 marks a row without a slot; getParameterDescriptor then answers straight from the table.
    std::fill(std::begin(swapSlot), std::end(swapSlot), int16_t(-1));
    swapUsed = 0;
    addSwapRow(T::initPhase1, {&T::reservedType()});
    addSwapRow(T::initPhase2, {&T::reservedType()});
    addSwapRow(T::filter2DistMode, {&T::saturationModeType()});
    addSwapRow(T::spikeEnvTime, {&T::spikeMillisecondsType()});
    // Both modulator groups have the same layout, so rows are given as offsets from the group's
    // preset row. A step takes two rows, and only the first of them, its length, changes type.
    for (int32_t first : {int32_t(T::mod1Preset), int32_t(T::mod2Preset)})
    {
        addSwapRow(first,
                   {&StepModulatorParams::namedPresetType(), &StepModulatorParams::letteredPresetType()});
        addSwapRow(first + StepModulatorParams::speedRow,
                   {&StepModulatorParams::continuousSpeedType(), &StepModulatorParams::steppedSpeedType()});
        for (int32_t s = 0; s < StepModulatorParams::stepCount; ++s)
            addSwapRow(first + StepModulatorParams::firstStepRow + 2 * s,
                       {&StepModulatorParams::divisionType(), &StepModulatorParams::stepTimeType()});
    }
    // Both possible types are listed whatever the table holds. Should the table's own type be one
    // of them, the row has two equal copies and refreshSwap takes the first.
    for (int32_t rate :
         {T::rand1Mode + TimeSyncLfoParams::rateIndex, T::rand2Mode + TimeSyncLfoParams::rateIndex})
        addSwapRow(rate, {&TimeSyncLfoParams::divisionType(), &TimeSyncLfoParams::timeType()});
    for (int32_t rate : {T::lfo1Sync + NoteSyncLfoParams::rateIndex,
                         T::lfo2Sync + NoteSyncLfoParams::rateIndex, int32_t(T::vibRate)})
        addSwapRow(rate, {&NoteSyncLfoParams::freeRateType(), &NoteSyncLfoParams::divisionType()});
    addSwapRow(T::glideTime, {&T::percentType(), &T::glideRateType()});
    for (int32_t row : {T::glideShape, T::glideMax, T::glideTimeMode})
        addSwapRow(row, {&T::reservedType()});
    // The choice starts at copy 0, the table's type, which need not be what the present settings
    // select.
    refreshAllSwaps();
}

// Depends on the settings and bank flags alone, so a setting must be changed before the rows that
// follow it are refreshed. The answers are compared by address, so a type function has to return
// the same object on each call.
const vqParameterType* ModernAnalogV2::swapTypeFor(int32_t index) const
{
    const ModernAnalogSettings& s = settings;
    switch (index)
    {
    case T::initPhase1:
    case T::initPhase2:
        return s.osc[index == T::initPhase1 ? 0 : 1].phaseCapable ? &T::phaseType() : &T::reservedType();
    case T::filter2DistMode:
        return s.filter[1].sallen ? &T::saturationModeType() : &T::distortionModeType();
    case T::spikeEnvTime:
        return s.spikeMode != 0 ? &T::spikePeriodsType() : &T::spikeMillisecondsType();
    case T::rand1Mode + TimeSyncLfoParams::rateIndex:
        return s.randoms[0].getParameterType(TimeSyncLfoParams::rateIndex);
    case T::rand2Mode + TimeSyncLfoParams::rateIndex:
        return s.randoms[1].getParameterType(TimeSyncLfoParams::rateIndex);
    case T::lfo1Sync + NoteSyncLfoParams::rateIndex:
        return s.lfo1.getParameterType(NoteSyncLfoParams::rateIndex);
    case T::lfo2Sync + NoteSyncLfoParams::rateIndex:
        return s.lfo2.getParameterType(NoteSyncLfoParams::rateIndex);
    case T::vibRate:
        return s.vibrato.getParameterType(NoteSyncLfoParams::rateIndex);
    case T::glideTime:
        // Glide mode 2 is tested before the rate mode and wins over it: with both set, the row
        // shows a percentage and not a rate.
        if (s.glideMode == 2) return &T::percentType();
        return s.glideRateMode ? &T::glideRateType() : &T::glideTimeType();
    case T::glideShape:
        return s.glideMode == 2 ? &T::reservedType() : &T::glideShapeType();
    case T::glideMax:
        return s.glideMode == 2 ? &T::reservedType() : &T::glideMaxType();
    case T::glideTimeMode:
        return s.glideMode == 2 ? &T::reservedType() : &T::glideTimeModeType();
    default:
        break;
    }
    if (index >= T::mod1Preset && index < T::rand1Mode)
    {
        // Division gives the modulator, 0 or 1, and the remainder the row inside its group. The
        // bank flag is passed along because the engine holds it, not the settings block.
        const int32_t m = (index - T::mod1Preset) / T::modGroupSize;
        return s.stepModulators[m].getParameterType((index - T::mod1Preset) % T::modGroupSize, bankFlag[m]);
    }
    // Null tells refreshSwap to fall back to the type in the table.
    return nullptr;
}

// Finds the copy by the type's address, not its content. Indexes outside the table and rows
// without a slot are let through without effect, so callers need not check first.
void ModernAnalogV2::refreshSwap(int32_t index)
{
    if (index < 0 || index >= parameterCount || swapSlot[index] < 0) return;
    SwapRow& row = swaps[swapSlot[index]];
    const vqParameterType* type = swapTypeFor(index);
    if (type == nullptr) type = parameterTable[index].type;
    for (int32_t k = 0; k < row.count; ++k)
        if (row.rows[k].type == type)
        {
            // Pairs with the acquire load in getParameterDescriptor. The copies stay unchanged
            // once built, so a reader on another thread gets the former or the new one, complete
            // in both cases.
            row.chosen.store(k, std::memory_order_release);
            return;
        }
}

// The order of the rows does not matter, since swapTypeFor reads settings and not other rows'
// choices.
void ModernAnalogV2::refreshAllSwaps()
{
    for (int32_t i = 0; i < parameterCount; ++i)
        refreshSwap(i);
}

// The pointer leads into the shared table or into this engine's own copies. A caller that keeps it
// goes on seeing the former type after a swap and has to ask again to see the new one.
const vqParameterDescriptor* ModernAnalogV2::getParameterDescriptor(int64_t index) const
{
    if (!isParameterIndex(index) || parameterTable == nullptr) return nullptr;
    const int16_t slot = swapSlot[index];
    if (slot < 0) return &parameterTable[index];
    const SwapRow& row = swaps[slot];
    return &row.rows[row.chosen.load(std::memory_order_acquire)];
}

bool ModernAnalogV2::isParameterDescriptorDynamic(int64_t i) const
{
    // This list is written out as plain indexes and is not derived from swapSlot, so a row added
    // to buildSwapRows does not appear here by itself. Indexes outside the table simply give
    // false.
    return (i >= 8 && i <= 14) || i == 19 || (i >= 26 && i <= 31) || i == 90 || (i >= 140 && i <= 228) ||
           i == 231 || i == 239 || i == 246 || i == 251 || i == 507 || i == 522;
}

const char* ModernAnalogV2::shapeParameterName(int32_t oscillator, int32_t parameter) const
{
    // The name follows the shape now set, so it has to be asked for again after a shape change.
    if (oscillator < 0 || oscillator > 1) return nullptr;
    return T::shapeParameterName(settings.osc[oscillator].shape, parameter);
}

void ModernAnalogV2::reset()
{
    // The matrix receives the "Electric" state of both oscillators along with each destination
    // write. In a bulk load a destination may arrive before the shape does and be applied under
    // the former one, so the stored rows are applied again once the shapes are final.
    if (!destinationsDirty) return;
    destinationsDirty = false;
    for (int32_t first : {int32_t(T::matrix1First), int32_t(T::matrix2First)})
        for (int32_t r = 0; r < 20; ++r)
            reapply(first + T::matrixDestinationOffset + r);
}

// ---- modulator presets -----------------------------------------------------------------------

ModulatorPresetFile::Result ModernAnalogV2::loadModulatorPreset(int32_t m, const char* name)
{
    using F = ModulatorPresetFile;
    std::string path;
    // Early exits are recorded in presetResult as well, so getPresetResult also reports a load
    // that never reached a file.
    if (presetFolder.empty()) return presetResult[m] = F::Result::noFolder;
    if (!F::buildPath(path, presetFolder.c_str(), bankName[m], name))
        return presetResult[m] = F::Result::badName;
    // The former flag is put back afterwards instead of being cleared, because a preset row can
    // itself arrive in the middle of a bulk load, which must stay bulk when this returns.
    const bool wasBulk = bulk;
    // Without the flag, each pattern row written below would count as an edit: applyStepModulator
    // would set the preset row to 0 and empty the requested name.
    bulk = true;
    // The lambda captures nothing and gets the engine through its pointer argument. Values from
    // the file go through setParameter, so they are checked, stored and applied like other writes.
    auto sink = [](void* engine, int32_t index, float value)
    { static_cast<ModernAnalogV2*>(engine)->setParameter(index, value); };
    const F::Result result = F::load(path.c_str(),
                                     m == 0 ? T::mod1Preset + StepModulatorParams::numStepsRow
                                            : T::mod2Preset + StepModulatorParams::numStepsRow,
                                     parameterCount, sink, this);
    bulk = wasBulk;
    return presetResult[m] = result;
}

ModulatorPresetFile::Result ModernAnalogV2::saveModulatorPreset(int32_t m, int32_t slot)
{
    using F = ModulatorPresetFile;
    // Checked before the letter is formed: slots 0 … 7 give 'A' … 'H', so slot 2 saves as "User
    // C".
    if (slot < 0 || slot > 7) return presetResult[m] = F::Result::badName;
    const char name[] = {'U', 's', 'e', 'r', ' ', char('A' + slot), '\0'};
    std::string path;
    if (presetFolder.empty()) return presetResult[m] = F::Result::noFolder;
    if (!F::buildPath(path, presetFolder.c_str(), bankName[m], name))
        return presetResult[m] = F::Result::badName;
    // The same starting row as in loadModulatorPreset, so that a saved pattern returns to the rows
    // it came from. The stored normalised values are handed over, not the converted settings.
    const int32_t base = (m == 0 ? T::mod1Preset : T::mod2Preset) + StepModulatorParams::numStepsRow;
    return presetResult[m] = F::save(path.c_str(), values.get(), base);
}

const void* ModernAnalogV2::getProperty(uint32_t code, size_t* size)
{
    // The relaxed read gives a whole count, but no promise that it belongs to the same moment as
    // the rest of the display data.
    return display.read(code, size, displayedVoiceCount.load(std::memory_order_relaxed));
}

// ---- setting parameters -----------------------------------------------------------------------

int32_t ModernAnalogV2::optionOf(int32_t index, float x) const
{
    // Uses the type in the table and not the swapped copy, so the option does not depend on what
    // is published at the time. A row without a type gives option 0.
    const vqParameterType* type = parameterTable[index].type;
    if (type == nullptr) return 0;
    // Both ends are included: an offset of −24 with 48 steps gives −24 … 24. Callers that index
    // arrays with the result rely on this limit.
    return std::clamp(type->normalisedToIndex(x), type->getOffset(),
                      type->getOffset() + type->getStepCount());
}

void ModernAnalogV2::setParameter(int64_t index, float value)
{
    // A value that is not a number would reach option indexes and gains: the write is dropped.
    if (!isParameterIndex(index) || !std::isfinite(value)) return;
    // Clamping would not catch a NaN, hence the test above. That test also drops infinities, so
    // they do not become 0 or 1.
    const float x = std::clamp(value, 0.0f, 1.0f);
    // Storing comes before applying because applyParameter reads stored values. When an on switch
    // is written, its level row is re-applied and looks the switch up in values; the other order
    // would show it the former state.
    vqDSP::setParameter(index, x);
    applyParameter(int32_t(index), x);
}

// Outside a bulk load a new shape brings its own starting values for P1 … P6 and the wide switch.
// During one, the stored values are kept, since they may just have been loaded and defaults would
// overwrite them.
void ModernAnalogV2::applyShape(int32_t o, float x)
{
    ModernAnalogOscillatorSettings& osc = settings.osc[o];
    const int32_t shapeRow = o == 0 ? T::shape1 : T::shape2;
    const int32_t firstP = o == 0 ? T::o1p1 : T::o2p1;
    const int32_t previous = osc.shape;
    osc.shape = optionOf(shapeRow, x);
    // Shapes 12 … 15, from Poly-Saw to Electric, take no start phase; Formant (11) and Feedback
    // (16) on either side do. The type of the initial phase row follows this.
    osc.phaseCapable = osc.shape < 12 || osc.shape > 15;
    if (bulk)
    {
        for (int32_t p = 0; p < 6; ++p)
            reapply(firstP + p);
        // Only crossing the border of "Electric" matters, in either direction: 8 to 15 or 15 to 8
        // marks the destinations, 8 to 9 does not. The work itself waits for reset().
        if (osc.shape != previous && (previous == electricShape || osc.shape == electricShape))
            destinationsDirty = true;
    }
    else
    {
        // Needs one table row for each option of the shape parameter. Organ (18), for example,
        // sets P1 … P6 to 1, 1, 0, 0, 0.5, 0 and turns wide off.
        const float* d = shapeDefaults[osc.shape];
        for (int32_t p = 0; p < 6; ++p)
            setParameter(firstP + p, d[p]);
        setParameter(o == 0 ? T::wide1 : T::wide2, d[6]);
    }
    reapply(o == 0 ? T::initPhase1 : T::initPhase2);
    refreshSwap(o == 0 ? T::initPhase1 : T::initPhase2);
}

// The row is the position inside one envelope's group. Delay (except for the second envelope),
// attack, decay and release are kept as raw 0 … 1 values in the settings, while the other rows go
// straight into the envelope block.
void ModernAnalogV2::applyEnvelope(int32_t e, int32_t row, float x)
{
    EnvelopeParams& block = settings.envelopes[e];
    switch (row)
    {
    case 0:
        // The second envelope alone has its delay in the block. The last branch serves whatever is
        // neither 0 nor 1, so it counts on there being three envelopes.
        if (e == 1)
            block.setParameter(28, x);
        else
            (e == 0 ? settings.env1Delay : settings.env3Delay) = x;
        break;
    case 1:
        settings.envAttack[e] = x;
        break;
    case 2:
        block.setParameter(5, x);
        break;
    case 3:
        settings.envDecay[e] = x;
        break;
    case 4:
        block.setParameter(12, x);
        break;
    case 5:
        block.setParameter(26, x);
        break;
    case 6:
        settings.envRelease[e] = x;
        break;
    case 7:
        // Only the upper half of the block's range is used: 0 gives 0.5 and 0.5 gives 0.75.
        block.setParameter(18, 0.5f * x + 0.5f);
        break;
    case 8:
        // Covers 0.5 … 0.75 of the block's range, with 0 at its middle.
        block.setParameter(2, 0.25f * x + 0.5f);
        break;
    default:
        // One control moves four block values apart from the middle: at 0 all are 0.5, at 0.4
        // these three are 0.3 and the one below is 0.7.
        for (int32_t i : {7, 11, 16})
            block.setParameter(i, 0.5f - 0.5f * x);
        block.setParameter(27, 0.5f + 0.5f * x);
        break;
    }
}

void ModernAnalogV2::applyStepModulator(int32_t m, int32_t row, float x)
{
    const int32_t first = m == 0 ? T::mod1Preset : T::mod2Preset;
    StepModulatorParams& block = settings.stepModulators[m];
    // A preset choice above 0 loads a file and returns, so the block does not receive this row.
    // The pattern rows come back into this method through setParameter while the load runs.
    if (row == StepModulatorParams::presetRow && x > 0.0f)
    {
        // The preset's name as the current list shows it; the preset files load it.
        const vqParameterDescriptor* d = getParameterDescriptor(first);
        if (d != nullptr && d->type != nullptr)
            d->type->valueToText(requestedPreset[m], sizeof requestedPreset[m], x);
        loadModulatorPreset(m, requestedPreset[m]);
        return;
    }
    // What remains here is 0, meaning no preset, so the requested name is emptied.
    if (row == StepModulatorParams::presetRow) requestedPreset[m][0] = '\0';
    // Editing the pattern by hand drops the preset choice, because the pattern may no longer match
    // the file. The nested call ends at the preset row, which lies below numStepsRow. Rows below
    // numStepsRow leave the choice alone.
    if (row >= StepModulatorParams::numStepsRow && !bulk) setParameter(first, 0.0f);
    block.setParameter(row, x);
    if (row == StepModulatorParams::syncRow)
    {
        // The block already has the new sync state here, so each stored length is taken again
        // under it, and then the type shown for it is changed to match. Re-applying before the
        // block was set would use the former state.
        for (int32_t s = 0; s < StepModulatorParams::stepCount; ++s)
        {
            const int32_t length = first + StepModulatorParams::firstStepRow + 2 * s;
            reapply(length);
            refreshSwap(length);
        }
    }
    else if (row == StepModulatorParams::continuousRow)
    {
        refreshSwap(first + StepModulatorParams::speedRow);
    }
}

void ModernAnalogV2::applyMpeZone()
{
    // Set even when there is no patch, so the voices are still reset before the next block or
    // note.
    resetVoices = true;
    if (patchObject == nullptr) return;
    // Switching off sends a lower zone of 0 channels but leaves the chosen side and channel count
    // in the settings, ready for switching on again.
    if (settings.mpeOn)
        patchObject->setMpeZone(settings.mpeUpper, settings.mpeChannels);
    else
        patchObject->setMpeZone(false, 0);
}

// The tests below rely on the ascending order of the table's groups: each branch takes what the
// earlier ones let through and returns. A new row must therefore land inside the right range. The
// index is valid and x is within 0 … 1, as setParameter ensures.
void ModernAnalogV2::applyParameter(int32_t i, float x)
{
    ModernAnalogSettings& s = settings;
    const vqParameterType* type = parameterTable[i].type;
    auto valueOf = [&](float v) { return type != nullptr ? type->normalisedToValue(v) : v; };
    // An on switch counts as on for any stored value above 0, unlike the plain switches below,
    // which turn at 0.5.
    auto on = [&](int32_t row) { return values[row] > 0.0f; };

    if (i < T::tune1)
    {
        // Makes the control bipolar: 0 gives −1, 0.5 gives 0 and 1 gives 1.
        s.macros[i] = 2.0f * x - 1.0f;
        return;
    }
    if (i < T::osc1On)
    {
        const int32_t o = i < T::tune2 ? 0 : 1;
        ModernAnalogOscillatorSettings& osc = s.osc[o];
        const int32_t first = o == 0 ? T::tune1 : T::tune2;
        const int32_t firstP = o == 0 ? T::o1p1 : T::o2p1;
        // P1 … P6 must stay the last rows of each oscillator's group, as all rows from the first
        // of them on are taken as shape parameters.
        if (i >= firstP)
        {
            osc.shapeParameters[i - firstP] = x;
            return;
        }
        switch (i - first)
        {
        case 0:
            osc.semitones = float(optionOf(i, x));
            osc.pitchRatio = std::pow(semitoneRatio, osc.semitones);
            return;
        case 1:
            // The value is in hundredths of a semitone: 50 becomes an exponent of 0.5, half a
            // semitone.
            osc.fineRatio = std::pow(semitoneRatio, valueOf(x) * 0.01f);
            return;
        case 2:
            osc.pitchTrack = 2.0f * x;
            return;
        case 3:
            applyShape(o, x);
            return;
        case 4:
            // The top hundredth of the range stands for the special value −1. The rest is
            // stretched to fill 0 … 1, so 0.495 gives 0.5 and 0.99 still gives 1.
            osc.startPhase = x > 0.99f ? -1.0f : x / 0.99f;
            return;
        default:
            break;
        }
        // These labels are rows of the whole table, not offsets into the group as in the switch
        // above.
        switch (i)
        {
        case T::sync2:
            osc.sync = x > 0.5f;
            return;
        case T::softSync2:
            osc.softSync = x;
            return;
        case T::fmOn2:
            osc.fmOn = x > 0.5f;
            return;
        case T::fm2:
            osc.fm = x;
            return;
        case T::fmExp2:
            osc.fmExponential = x > 0.5f;
            return;
        case T::fm2Offset:
            osc.fmOffset = x;
            return;
        default:
            return;
        }
    }
    if (i <= T::filtFdbkOn)
    {
        // The switch has no setting of its own. Re-applying the level it gates computes the gain
        // anew, which is 0 while the switch is off.
        reapply(gatedLevel[i - T::osc1On]);
        return;
    }
    if (i < T::env1Del)
    {
        ModernAnalogFilterSettings& f1 = s.filter[0];
        ModernAnalogFilterSettings& f2 = s.filter[1];
        switch (i)
        {
        case T::level1:
            // Levels are squared, so 0.5 gives a gain of 0.25. The rows 32 … 37 tested here and
            // below have to be the on switches in the order of gatedLevel.
            s.osc1Gain = on(32) ? x * x : 0.0f;
            return;
        case T::sub1:
            s.sub1Gain = on(33) ? x * x : 0.0f;
            return;
        case T::noise:
            s.noiseGain = on(34) ? x * x : 0.0f;
            return;
        case T::ringMod:
            s.ringGain = on(35) ? x * x : 0.0f;
            return;
        case T::level2:
            s.osc2Gain = on(36) ? x * x : 0.0f;
            return;
        case T::sub2:
            s.sub2Gain = on(37) ? x * x : 0.0f;
            return;
        case T::filtFdbk:
            // Feedback is linear, unlike the other levels, and reaches 16: a control at 0.25 gives
            // 4.
            s.feedbackGain = on(T::filtFdbkOn) ? 16.0f * x : 0.0f;
            return;
        case T::pan1:
            s.osc1Pan = x;
            return;
        case T::subPan1:
            s.sub1Pan = x;
            return;
        case T::ringPan:
            s.ringPan = x;
            return;
        case T::noisePan:
            s.noisePan = x;
            return;
        case T::pan2:
            s.osc2Pan = x;
            return;
        case T::subPan2:
            s.sub2Pan = x;
            return;
        case T::filtFdbkPan:
            s.feedbackPan = x;
            return;
        case T::wide1:
            s.wide1 = x > 0.5f;
            return;
        case T::ringWide:
            s.ringWide = x > 0.5f;
            return;
        case T::wide2:
            s.wide2 = x > 0.5f;
            return;
        case T::noiseStereo:
            s.noiseStereo = x > 0.5f;
            return;
        case T::filtFdbkInv:
            s.feedbackInvert = x > 0.5f;
            return;
        case T::subLP1:
            s.subLowPass[0] = valueOf(x);
            return;
        case T::subLP2:
            s.subLowPass[1] = valueOf(x);
            return;
        case T::ringModLP:
            s.ringLowPass = valueOf(x);
            return;
        case T::subShape1:
            s.subShape[0] = optionOf(i, x);
            return;
        case T::subShape2:
            s.subShape[1] = optionOf(i, x);
            return;
        case T::noiseColour:
            s.noiseColour = optionOf(i, x);
            return;
        case T::filtFdbkFilt:
            s.feedbackTap = optionOf(i, x);
            return;
        case T::filtFdbkHP:
            s.feedbackHighPass = x;
            return;

        case T::filter1Input:
            f1.input = optionOf(i, x);
            return;
        case T::filter2Input:
            f2.input = optionOf(i, x);
            return;
        case T::filter1Mode:
        {
            f1.mode = optionOf(i, x);
            constexpr float q[5] = {1.0f, 2.0f, 4.0f, 8.0f, 2.0f};
            constexpr float gain[5] = {2.0f, 3.0f, 4.0f, 6.0f, 8.0f};
            // Modes 13 … 17 share one bell filter with fixed settings: mode 15 takes Q 4 and gain
            // 4, mode 17 takes Q 2 and gain 8, inverted. Other modes leave the bell values as they
            // were.
            if (f1.mode >= 13 && f1.mode <= 17)
            {
                f1.bellQ = q[f1.mode - 13];
                f1.bellGain = gain[f1.mode - 13];
                f1.bellInverted = f1.mode == 17;
            }
            return;
        }
        case T::filter2Mode:
            f2.mode = optionOf(i, x);
            // Set before the distortion mode row is refreshed, because that row's type depends on
            // it.
            f2.sallen = f2.mode > 9;
            reapply(T::filter2DistMode);
            refreshSwap(T::filter2DistMode);
            return;
        case T::filter1Cutoff:
            f1.cutoff = x;
            return;
        case T::filter2Cutoff:
            f2.cutoff = x;
            return;
        case T::filter1Reso:
            f1.resonance = x;
            return;
        case T::filter2Reso:
            f2.resonance = x;
            return;
        case T::filter1SVFMode:
            f1.svfMode = x;
            return;
        case T::filter1SVFBPX:
            f1.svfBandPass = x;
            return;
        case T::filter1Env:
            f1.envAmount = x;
            return;
        case T::filter2Env:
            f2.envAmount = x;
            return;
        case T::filter1InitClick:
            f1.initClick = x;
            return;
        case T::filter1EnvInv:
            f1.envInvert = x > 0.5f;
            return;
        case T::filter2EnvInv:
            f2.envInvert = x > 0.5f;
            return;
        case T::filter1EnvSel:
            f1.envIndex = optionOf(i, x);
            return;
        case T::filter2EnvSel:
            f2.envIndex = optionOf(i, x);
            return;
        case T::filter1KeyT:
            f1.keyTrack = 2.0f * x;
            reapply(T::filter1Cutoff);
            return;
        case T::filter2KeyT:
            f2.keyTrack = 2.0f * x;
            reapply(T::filter2Cutoff);
            return;
        case T::filter1Vel:
            f1.velocity = 7.6009f * x * x;
            return;
        case T::filter2Vel:
            f2.velocity = 7.6009f * x * x;
            return;
        case T::filter1Analog:
            // The two factors are reciprocal, 1 and 1 or 0.25 and 4, so their product stays 1 in
            // both positions.
            f1.analogA = x > 0.5f ? 1.0f : 0.25f;
            f1.analogB = x > 0.5f ? 1.0f : 4.0f;
            return;
        case T::filter2Dist:
            f2.distAmount = x;
            // Drive runs from 0.05 to 2.05 and so does not reach zero when the amount does.
            f2.distDrive = 2.0f * x + 0.05f;
            return;
        case T::filter2DistMode:
        {
            constexpr float constants[3] = {0.8f, 0.4f, 0.01f};
            const int32_t m = optionOf(i, x);
            // The curve count falls as the option rises: option 1 gives 4 curves and the constant
            // 0.4. The clamp below keeps the lookup inside its three entries.
            f2.distCurves = 5 - m;
            f2.distConstant = constants[std::clamp(m, 0, 2)];
            return;
        }
        case T::filterOut1:
            f1.outputGain = x * x;
            return;
        case T::filterOut2:
            f2.outputGain = x * x;
            return;
        case T::filt1On:
            reapply(T::filter1Post);
            return;
        case T::filt2On:
            reapply(T::filter2Post);
            return;
        case T::postOn:
            reapply(T::postLevel);
            return;
        case T::filter1Post:
            // Here the squared level is doubled: 0.5 gives 0.5, and full level gives 2. The switch
            // cases above re-apply this row so that the gain follows them.
            s.filter1PostGain = on(T::filt1On) ? 2.0f * x * x : 0.0f;
            return;
        case T::filter2Post:
            s.filter2PostGain = on(T::filt2On) ? 2.0f * x * x : 0.0f;
            return;
        case T::filter1Pan:
            s.filter1Pan = x;
            return;
        case T::filter2Pan:
            s.filter2Pan = x;
            return;
        case T::postSelect:
            s.postSource = optionOf(i, x);
            return;
        case T::postLevel:
            s.postGain = on(T::postOn) ? x * x : 0.0f;
            return;
        case T::veloToAmp:
            s.veloToAmp = x;
            return;
        case T::masterVol:
            s.masterGain = 1.5f * x * x;
            return;
        case T::mixerDrive:
            // Three settings come from one control. At 0.025 the mix is 0.5, so the drive fades in
            // over the first twentieth; at 0.75 the gain is 2.25, the asymmetry 0.2 and the mix 1.
            // Asymmetry starts above the middle and reaches 0.4.
            s.driveGain = 4.0f * x * x;
            s.driveAsymmetry = x > 0.5f ? (x - 0.5f) * 0.8f : 0.0f;
            s.driveMix = x > 0.05f ? 1.0f : 20.0f * x;
            return;
        case T::mixerDrivePost:
            s.drivePre = x <= 0.5f;
            return;
        default:
            return;
        }
    }
    if (i < T::slopeInitLev)
    {
        applyEnvelope((i - T::env1Del) / T::envGroupSize, (i - T::env1Del) % T::envGroupSize, x);
        return;
    }
    if (i < T::mod1Preset)
    {
        switch (i)
        {
        case T::slopeInitLev:
            s.slopeInitLevel = 2.0f * x - 1.0f;
            return;
        case T::slopeAtt:
            // The square gives finer steps at short times: 0 gives 0.1 ms and 0.5 gives 1250.1 ms.
            s.slopeAttackMs = 5000.0f * x * x + 0.1f;
            return;
        case T::slope1:
        case T::slope2:
        {
            const float scale = i == T::slope1 ? 30000.0f : 10000.0f;
            const float base = i == T::slope1 ? 100.0f : 20.0f;
            float& time = i == T::slope1 ? s.slope1Time : s.slope2Time;
            int32_t& direction = i == T::slope1 ? s.slope1Direction : s.slope2Direction;
            // The control is folded around its middle, where the time is longest. For slope 1,
            // both 0.25 and 0.75 give y = 0.5 and 30000 × 0.25 + 100 = 7600, with direction 1 for
            // the lower half and 0 for the upper. Both ends give the base time.
            const float y = x >= 0.5f ? 1.0f - (2.0f * x - 1.0f) : 2.0f * x;
            time = scale * y * y + base;
            direction = x >= 0.5f ? 0 : 1;
            return;
        }
        case T::spikeEnvMode:
            s.spikeMode = optionOf(i, x);
            // The mode decides whether the stored time is read as periods or milliseconds, so the
            // time is converted again after the mode is set.
            reapply(T::spikeEnvTime);
            refreshSwap(T::spikeEnvTime);
            return;
        default:
            s.spikeTime =
                (s.spikeMode != 0 ? T::spikePeriodsType() : T::spikeMillisecondsType()).normalisedToValue(x);
            return;
        }
    }
    if (i < T::rand1Mode)
    {
        applyStepModulator((i - T::mod1Preset) / T::modGroupSize, (i - T::mod1Preset) % T::modGroupSize, x);
        return;
    }
    if (i < T::lfo1Sync)
    {
        const int32_t r = (i - T::rand1Mode) / T::randGroupSize;
        const int32_t row = (i - T::rand1Mode) % T::randGroupSize;
        // The last row of the group is the engine's own switch and is not passed to the
        // generator's block.
        if (row == T::randGroupSize - 1)
        {
            s.randomGlobal[r] = x > 0.5f;
            return;
        }
        s.randoms[r].setParameter(row, x);
        if (row == TimeSyncLfoParams::modeIndex)
        {
            // The mode row is the first of its group, so adding the rate's offset to i gives the
            // rate row.
            const int32_t rate = i + TimeSyncLfoParams::rateIndex;
            refreshSwap(rate);
            // The rate's value is unchanged, but its text follows the new type. Telling the
            // observer after the refresh lets it find the new descriptor when it asks.
            if (observer != nullptr)
                observer->notify(this, vqObserver::kindValue, rate, nullptr, 0, values[rate]);
        }
        return;
    }
    // The vibrato rows lie apart from the two LFO groups but use the same kind of block, so they
    // are let in here before the later ranges are tested.
    if (i < T::matrix1First || (i >= T::vibRate && i <= T::vibSync))
    {
        NoteSyncLfoParams* block;
        int32_t row;
        int32_t rateRow;
        if (i >= T::vibRate)
        {
            block = &s.vibrato;
            // Translates the order of the vibrato rows into the block's own row numbers; it must
            // have one entry for each row from vibRate to vibSync.
            constexpr int32_t rows[3] = {NoteSyncLfoParams::rateIndex, NoteSyncLfoParams::shapeIndex,
                                         NoteSyncLfoParams::syncIndex};
            row = rows[i - T::vibRate];
            rateRow = T::vibRate;
        }
        else
        {
            // An LFO has five rows: an offset of 7 is row 2 of the second LFO.
            const int32_t l = (i - T::lfo1Sync) / 5;
            block = l == 0 ? &s.lfo1 : &s.lfo2;
            row = (i - T::lfo1Sync) % 5;
            rateRow = T::lfo1Sync + 5 * l + NoteSyncLfoParams::rateIndex;
        }
        block->setParameter(row, x);
        if (row == NoteSyncLfoParams::syncIndex)
        {
            refreshSwap(rateRow);
            if (observer != nullptr)
                observer->notify(this, vqObserver::kindValue, rateRow, nullptr, 0, values[rateRow]);
        }
        return;
    }
    if (i < T::mpeOn || (i >= T::mpePressOn && i <= T::mpeCCDepth))
    {
        // The matrix gets both the raw value and the option, with the "Electric" state as it is at
        // this moment. A later shape change in a bulk load therefore needs reset().
        matrix.apply(i, x, optionOf(i, x), s.osc[0].shape == electricShape, s.osc[1].shape == electricShape);
        return;
    }
    switch (i)
    {
    case T::mpeOn:
        s.mpeOn = x > 0.5f;
        applyMpeZone();
        return;
    case T::mpeMode:
        s.mpeUpper = x > 0.5f;
        applyMpeZone();
        return;
    case T::mpeChannels:
        s.mpeChannels = optionOf(i, x);
        applyMpeZone();
        return;
    case T::mpeBendRange:
        // Without a patch the value is only stored, and nothing here passes it on later.
        if (patchObject != nullptr) patchObject->setMpeBendRange(optionOf(i, x));
        return;
    case T::polyMode:
    {
        const int32_t m = optionOf(i, x);
        // Option 0 is mono, 1 is mono with retrigger, and the options from 2 up are polyphonic.
        s.mono = m < 2;
        s.retrigger = m == 1;
        // Only asks for the reset; applyPendingVoiceReset carries it out before the next block or
        // note.
        resetVoices = true;
        return;
    }
    case T::glideMode:
        s.glideMode = optionOf(i, x);
        // The glide mode is already set, so the four values are applied again under it before
        // their types are refreshed. In mode 2 the time becomes a percentage and the other three
        // rows are shown as reserved.
        for (int32_t row : {T::glideTime, T::glideShape, T::glideTimeMode, T::glideMax})
            reapply(row);
        for (int32_t row : {T::glideTime, T::glideShape, T::glideMax, T::glideTimeMode})
            refreshSwap(row);
        return;
    case T::glideTime:
    {
        const float t = T::glideTimeType().normalisedToValue(x);
        s.glideTime = t;
        // Time and rate are both derived from the same control, so either is ready whichever way
        // the time mode is set.
        s.glideRate = T::glideRateType().normalisedToValue(x);
        // The smoothing step for one control period. Applied once per period, it leaves exp(−3.5),
        // about 3 %, of the distance after time t. With t = 1 at 44100 Hz the exponent is −112 /
        // 44100 and the coefficient about 0.0025. A time of 0 gives 1, an immediate jump, and
        // avoids the division. The result holds for the present internal rate only.
        s.glideCoefficient =
            t > 0.0f ? 1.0f - std::exp(-3.5f * float(controlPeriod) / (t * internalRate)) : 1.0f;
        return;
    }
    case T::glideShape:
        s.glideShape = optionOf(i, x);
        return;
    case T::glideMax:
    {
        const int32_t m = optionOf(i, x);
        // Options 0 … 11 give 1 … 12, option 12 gives 24 and those above give 1089.
        s.glideMax = m <= 11 ? float(m + 1) : m == 12 ? 24.0f : 1089.0f;
        return;
    }
    case T::glideTimeMode:
        // Set first, because the type of the time row depends on it.
        s.glideRateMode = optionOf(i, x) == 1;
        reapply(T::glideTime);
        refreshSwap(T::glideTime);
        return;
    case T::polyphonie:
        setPolyphony(optionOf(i, x));
        // A new polyphony asks for a voice reset only while unison is on.
        if (s.unison) resetVoices = true;
        return;
    case T::bendRangeDown:
    case T::bendRangeUp:
        // The patch has its own rows for the bend range, 27 for down and 26 for up, and receives
        // the normalised value unconverted.
        if (patchObject != nullptr) patchObject->setParameter(i == T::bendRangeDown ? 27 : 26, x);
        return;
    case T::globalPitchShift:
        s.globalPitchShift = float(optionOf(i, x));
        return;
    case T::oversampling:
    {
        // Indexed by the option, which must stay within 0 … 3. The first and the last option both
        // give a factor of 4.
        constexpr int32_t factors[4] = {4, 1, 2, 4};
        s.oversampling = factors[optionOf(i, x)];
        return;
    }
    case T::unison:
        s.unison = x > 0.5f;
        resetVoices = true;
        return;
    case T::unisonVoices:
        // The options count from 0 while unison has at least two voices: option 0 gives 2.
        s.unisonVoices = optionOf(i, x) + 2;
        return;
    case T::unisonDetune:
        s.unisonDetune = x;
        return;
    case T::unisonSpread:
        s.unisonSpread = x;
        return;
    case T::unisonDelay:
        s.unisonDelay = x;
        return;
    case T::uniRandDelay:
        s.unisonRandomDelay = x;
        return;
    case T::autoRandPhase:
        s.autoRandomPhase = x > 0.5f;
        return;
    default:
        return;
    }
}
} // namespace Duzar::Ruzave
