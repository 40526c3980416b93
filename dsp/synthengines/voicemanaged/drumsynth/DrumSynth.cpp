/*
 * Handles the parameters, commands, properties and preparation of a drum engine. A value given to
 * setParameter is checked, stored and passed by row range to the engine settings or to one
 * component's setter. Choosing an instrument swaps the option list behind the model row and
 * re-sends that row, which only marks a reload; reset later performs it. prepare re-sends the
 * stored rows, because some derived values depend on the sample rate, and sizes the buffers.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynth.h"

#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/io/ByteBlock.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthComponents.h"
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthVoice.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
/** The eight model lists in instrument order, as the model row's per-instance copies take them. */
struct ModelLists
{
    const vqParameterType* types[DrumSynth::instrumentCount];
    ModelLists()
    {
        for (int32_t i = 0; i < DrumSynth::instrumentCount; ++i)
            types[i] = DrumSynth::modelListType(i);
    }
};

// Built on the first call, so the lists are not requested during static initialisation, when other
// files' tables might not be ready.
const ModelLists& modelLists()
{
    static const ModelLists lists;
    return lists;
}

bool isMacroRow(int64_t index)
{
    return index >= DrumSynth::rowMacro1 && index < DrumSynth::rowMacro1 + DrumSynth::macroCount;
}
} // namespace

DrumSynth::DrumSynth(vqDSP_Parent* parent, vqStreamInfo* info)
    : ClearingVoiceManagedDSP(parent, info), modelDescriptor(parameterTable()[rowModel], modelLists().types),
      modal1FrequencyDescriptor(parameterTable()[47], modalFrequencyType(false), modalFrequencyType(true)),
      modal2FrequencyDescriptor(parameterTable()[47 + secondGroupOffset], modalFrequencyType(false),
                                modalFrequencyType(true)),
      settings(std::make_unique<ComponentSettings>()), preRenderVoice(std::make_unique<Voice>())
{
    setParameterTable(parameterTable(), visibleParameterCount, parameterCount);
    // The table's own defaults: installing it read the rows through getParameterDescriptor, which
    // answers the empty-macro row (default 0) for the macro rows while their slots are empty.
    resetParametersToDefaults();
    attachToPatch(findPatch(parent));
    setPolyphony(2);
}

DrumSynth::~DrumSynth()
{
    retireContent();
}

// The folder text need not be zero-terminated: strnlen stops at size, and an empty text leaves the
// present folder in place. The restoring flag set here stays up until reset has loaded a pending
// model.
bool DrumSynth::handleCommand(uint32_t code, int64_t size, void* data)
{
    switch (code)
    {
    case commandContentFolder:
    {
        if (data == nullptr || size <= 0) return false;
        const char* text = static_cast<const char*>(data);
        const size_t length = strnlen(text, size_t(size));
        if (length == 0) return false;
        contentFolder.assign(text, length);
        noiseFolder = contentFolder + "/Noises/";
        loadNoiseContent();
        return false;
    }
    case commandRestoring:
        restoringState = true;
        return false;
    case commandAlwaysReloadModel:
        alwaysReloadModel = true;
        return true;
    case codeChunk:
    case codeChunkAlt:
        return true;
    default:
        return false;
    }
}

// Reading the descriptors-changed property also clears it, so a second read answers 0 until
// something changes again. The answer is kept in a member because the caller receives a pointer to
// it.
const void* DrumSynth::getProperty(uint32_t code, size_t* size)
{
    if (code == propertyDescriptorsChanged)
    {
        descriptorsChangedAnswer = descriptorsChanged ? 1 : 0;
        descriptorsChanged = false;
        if (size != nullptr) *size = 1;
        return &descriptorsChangedAnswer;
    }
    if (code >= propertyMacroName && code < propertyMacroName + macroCount)
        return stringHostData(macroSlots[code - propertyMacroName].name, size);
    if (code == propertyPitchText)
    {
        if (pitchParameter > 0) return stringHostData(pitchText, size);
        clearSize(size);
        return nullptr;
    }
    if (code == codeChunk || code == codeChunkAlt)
    {
        // The caller owns the block and frees it as a byte array.
        auto* block = new uint8_t[sizeof(int32_t)];
        std::memcpy(block, &chunkValue, sizeof(int32_t));
        if (size != nullptr) *size = sizeof(int32_t);
        return block;
    }
    clearSize(size);
    return nullptr;
}

bool DrumSynth::isParameterDescriptorDynamic(int64_t index) const
{
    return index == rowModel || (index >= rowVelocity && index <= rowVelocity2Target) || isMacroRow(index);
}

// The model row and the two modal frequency rows answer with this instance's own descriptors,
// since their types vary with its state. A macro row shows the empty descriptor for as long as its
// slot has no targets.
const vqParameterDescriptor* DrumSynth::getParameterDescriptor(int64_t index) const
{
    if (index == rowModel) return modelDescriptor.get();
    if (index == 47) return modal1FrequencyDescriptor.get();
    if (index == 47 + secondGroupOffset) return modal2FrequencyDescriptor.get();
    if (isMacroRow(index) && macroSlots[index - rowMacro1].targetCount == 0) return emptyMacroDescriptor();
    return vqDSP::getParameterDescriptor(index);
}

void DrumSynth::notifyDescriptorsChanged()
{
    if (observer != nullptr) observer->notify(this, vqObserver::kindDescriptor, -1, nullptr, 0, 0.0f);
}

void DrumSynth::setParameter(int64_t index, float value)
{
    // NaN would reach every law; outside 0 … 1 the option lists would give indexes past their ends.
    if (std::isnan(value) || !isParameterIndex(index)) return;
    const float v = std::clamp(value, 0.0f, 1.0f);
    const auto row = int32_t(index);
    if (row < rowInstrument)
        vqDSP::setParameter(index, v);
    else
        values[row] = v;
    parametersDirty = true;

    // The tests below rely on the on-switch rows being in ascending order, each one closing the
    // range of the group before it. The second modal and grain groups are shifted down by
    // secondGroupOffset, so both copies share one setter written in first-group rows.
    if (row <= rowInstrument)
        setEngineParameter(row, v);
    else
    {
        bool onSwitch = false;
        for (int32_t c = 0; c < componentCount; ++c)
            if (onSwitchRow(Component(c)) == row)
            {
                // Exactly 0.5 counts as off. A switch row changes only this flag and the voice
                // cost; it never reaches a component's setter.
                componentOn[c] = v > 0.5f;
                onSwitch = true;
            }
        if (onSwitch)
            updateVoiceCost();
        else if (row < rowModal1On)
            setKickParameter(row, v);
        else if (row < rowGrain1On)
            setModalParameter(0, row, v);
        else if (row < rowModal2On)
            setGrainNoiseParameter(0, row, v);
        else if (row < rowGrain2On)
            setModalParameter(1, row - secondGroupOffset, v);
        else if (row < rowLayer1On)
            setGrainNoiseParameter(1, row - secondGroupOffset, v);
        else if (row < rowResonatorOn)
        {
            // Splits the row into a layer number and the matching first-layer row. For example,
            // rowLayer1On + layerOffset + 3 gives layer 1 and row rowLayer1On + 3.
            const int32_t layer = (row - rowLayer1On) / layerOffset;
            setSampleLayerParameter(layer, row - layer * layerOffset, v);
        }
        else if (row < rowKick9On)
            setResonatorParameter(row, v);
        else
            setKick9Parameter(row, v);
    }
    if (pitchParameter > 0 && row == pitchParameter) updatePitchText();
}

void DrumSynth::setEngineParameter(int32_t index, float v)
{
    switch (index)
    {
    case rowModel:
    {
        const int32_t w = modelDescriptor.get()->type->normalisedToIndex(v);
        // A forced request reloads even when the index is unchanged. Otherwise the index must
        // differ, and during a restore the change is passed over unless alwaysReloadModel is set,
        // leaving the instrument row to force the load.
        if (forceModelReload || ((alwaysReloadModel || !restoringState) && w != currentModel))
        {
            currentModel = w;
            modelReloadPending = true;
            notifyDescriptorsChanged();
        }
        break;
    }
    case rowVolume:
        // The square law gives 0.225 at 0.5 and 0.9 at full.
        volumeGain = 0.9f * v * v;
        break;
    case rowVelocity:
        velocitySensitivity = v;
        break;
    case rowVelocity2:
        // Maps 0 … 1 to -1 … +1, so 0.5 means no effect and lower values invert it.
        velocity2Amount = (v - 0.5f) * 2.0f;
        break;
    case rowVelocity2Target:
    {
        const int32_t t = parameterTable()[rowVelocity2Target].type->normalisedToIndex(v);
        if (t != velocity2Target)
        {
            // A slot may target this row itself: re-applying the slots then comes back here, and
            // two such slots would hand the row back and forth without end. A change made while
            // the slots are re-applied is stored but re-applies nothing; the slots never read the
            // target, so storing it first changes nothing else.
            velocity2Target = t;
            if (reapplyingMacros) break;
            reapplyingMacros = true;
            for (int32_t k = 0; k < macroCount; ++k)
                applyMacro(k, values[rowMacro1 + k]);
            reapplyingMacros = false;
        }
        break;
    }
    case rowOneShot:
        oneShot = v > 0.5f;
        break;
    case rowGlideTime:
        glideOff = v < 0.001f;
        // The rate falls exponentially from about 3498 per second at v = 0 to about 2.2 at v = 1,
        // time constants of roughly 0.29 ms and 0.45 s. It is turned into a per-sample
        // coefficient, so samplePeriod must be current.
        glideCoefficient =
            float(1.0 - std::exp(-double(samplePeriod) * std::exp(8.16 - 0.8 * 9.21 * double(v))));
        break;
    case rowChromatic:
        chromatic = v > 0.5f;
        break;
    case rowInstrument:
    {
        const int32_t i = parameterTable()[rowInstrument].type->normalisedToIndex(v);
        // The list must be switched before the model row is re-sent below, because that row
        // converts its value through the chosen descriptor.
        if (i >= 0 && i < instrumentCount) modelDescriptor.choose(i);
        if (i == currentInstrument && !restoringState)
        {
            descriptorsChanged = true;
            break;
        }
        currentInstrument = i;
        forceModelReload = true;
        // A restore keeps the stored model value, now read against the new instrument's list; a
        // plain instrument change starts from value 0. The force flag makes the reload happen even
        // if the index comes out the same.
        setParameter(rowModel, restoringState ? values[rowModel] : 0.0f);
        forceModelReload = false;
        notifyDescriptorsChanged();
        descriptorsChanged = true;
        break;
    }
    default:
        // Any engine row without a case of its own is taken as a macro row, so a new engine row
        // needs a case above.
        applyMacro(index - rowMacro1, v);
        break;
    }
}

void DrumSynth::updateVoiceCost()
{
    float units = 0.0f;
    if (componentOn[kick]) units += 58.333332f;
    if (componentOn[kick9]) units += 58.333332f;
    if (componentOn[modal1]) units += ModalModel::costEstimate(settings->modal[0]);
    if (componentOn[modal2]) units += ModalModel::costEstimate(settings->modal[1]);
    for (Component c : {grain1, grain2, layer1, layer2, layer3})
        if (componentOn[c]) units += 70.833336f;
    if (componentOn[resonator]) units += 75.0f;
    // Rounds to the nearest unit and never falls below 1, even with all components off. Kick and
    // resonator together give 133.33, hence 133.
    voiceCost = std::max(1, int32_t(units + 0.5f));
}

bool DrumSynth::prepare(vqStreamInfo* info)
{
    noteEventCount = 0;
    noteEventsPending = false;
    releaseAllVoices();
    if (observer != nullptr) observer->notify(this, kindVoicesReleased, -1, nullptr, 0, 0.0f);
    // The observer has just heard that every voice's cost ended, the pre-render voice's too.
    preRenderVoice->cost = 0;

    if (info != nullptr) vqDSP::prepare(info);
    // A stream without a usable rate keeps the engine finite at the library's default rate.
    const float rate =
        streamInfo != nullptr && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    sampleRate = rate;
    samplePeriod = 1.0f / rate;

    // Must follow the sample rate assignment above: the glide coefficient, for one, is computed
    // from samplePeriod while its row is re-sent.
    for (int32_t row = 0; row < parameterCount; ++row)
        setParameter(row, values[row]);

    // Ten seconds per channel, 441000 samples at 44100 Hz. An unchanged length keeps the cache and
    // its contents; a new one starts zeroed and invalid.
    const auto length = int32_t(rate * 10.0f);
    if (length != cacheLength)
    {
        cacheLeft.reset();
        cacheRight.reset();
        cacheLeft = std::make_unique<int16_t[]>(size_t(length));
        cacheRight = std::make_unique<int16_t[]>(size_t(length));
        cacheLength = length;
        cacheValid = false;
        cacheWritePosition = 0;
    }
    const int32_t frames = streamInfo != nullptr ? std::max(streamInfo->blockSize, 0) : 0;
    if (frames != blockSize || !scratch)
    {
        // At least one float is allocated, so the buffer exists even when the block size is 0 or
        // unknown.
        scratch = std::make_unique<float[]>(size_t(std::max(frames, 1)));
        blockSize = frames;
    }
    // Per-sample factors for exponential decays with time constants of about 10.4 ms and 3 ms,
    // whatever the rate. At 44100 Hz they are about 0.99782 and 0.99257.
    releaseDecay = std::exp(-96.0626f / rate);
    floorDecay = std::exp(-0.3f * 1096.6332f / rate);
    return true;
}

// Carries out work that parameter changes only flagged. Each flag is cleared before its work
// starts, so a request raised meanwhile is kept for the next call. The restoring flag drops only
// after the load, which therefore still sees it.
void DrumSynth::reset()
{
    if (pitchTextChanged)
    {
        pitchTextChanged = false;
        if (observer != nullptr)
            observer->notify(this, kindPropertyChanged, propertyPitchText, nullptr, 0, 0.0f);
    }
    if (modelReloadPending)
    {
        modelReloadPending = false;
        loadModelPreset();
        restoringState = false;
    }
}

} // namespace Duzar::Ruzave
