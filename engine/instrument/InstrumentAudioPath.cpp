/*
 * Turns a host block into the instrument's output and runs the control ticks that go with it.
 * processBlock deals with preset changes and rebuilds, then hands the block to the instrument's
 * base class. renderSubBlock cuts a stretch at the midi players' scheduled events, renderPiece
 * fills the outputs from modulators, layers and effects, and outputStage applies gain, pan and the
 * dry blend. Ticks settle the gains, pass on parameter changes and report to the host; what they
 * find about the layers steers the output fade. start must come first, since it sizes the buffers
 * and sets the glide coefficients.
 */
#include "engine/instrument/InstrumentAudioPath.h"

#include "framework/modules/QuietTickEpochs.h"

#include "content/ReruProject.h"
#include "engine/instrument/InstrumentMidiRouting.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "framework/dsp/Avx2Clones.h"
#include "framework/dsp/VectorOps.h"

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Reru
{
namespace
{
// Eight floats handled as one value. memcpy moves them in and out because a buffer plus an offset
// need not lie on a 32-byte boundary.
typedef float Floats8 __attribute__((vector_size(32)));

// out[i] += mix[i] * gain, eight at a time (sixty-four a turn while they last). The clones
// target no FMA: the multiply and the add stay two roundings, as when the gain scaled the mix in
// place before it was added.
PLUME_AVX2_CLONES void addMixAtGain(float* out, const float* mix, float gain, std::int32_t frames)
{
    std::int32_t i = 0;
    const auto step = [&](std::int32_t at) __attribute__((always_inline))
    {
        Floats8 value, sum;
        std::memcpy(&value, mix + at, sizeof value);
        std::memcpy(&sum, out + at, sizeof sum);
        sum += value * gain;
        std::memcpy(out + at, &sum, sizeof sum);
    };
    // With 100 frames this loop handles 64, the next one 32 in four turns, and the last one the 4
    // left over.
    for (; i + 64 <= frames; i += 64)
    {
        step(i);
        step(i + 8);
        step(i + 16);
        step(i + 24);
        step(i + 32);
        step(i + 40);
        step(i + 48);
        step(i + 56);
    }
    for (; i + 8 <= frames; i += 8)
    {
        Floats8 value, sum;
        std::memcpy(&value, mix + i, sizeof value);
        std::memcpy(&sum, out + i, sizeof sum);
        sum += value * gain;
        std::memcpy(out + i, &sum, sizeof sum);
    }
    for (; i < frames; ++i)
        out[i] += mix[i] * gain;
}

// out[i] += mix[i], eight at a time.
PLUME_AVX2_CLONES void addMix(float* out, const float* mix, std::int32_t frames)
{
    std::int32_t i = 0;
    for (; i + 8 <= frames; i += 8)
    {
        Floats8 value, sum;
        std::memcpy(&value, mix + i, sizeof value);
        std::memcpy(&sum, out + i, sizeof sum);
        sum += value;
        std::memcpy(out + i, &sum, sizeof sum);
    }
    for (; i < frames; ++i)
        out[i] += mix[i];
}

// out[i] *= gain, eight at a time.
PLUME_AVX2_CLONES void scaleOutput(float* out, float gain, std::int32_t frames)
{
    std::int32_t i = 0;
    for (; i + 8 <= frames; i += 8)
    {
        Floats8 value;
        std::memcpy(&value, out + i, sizeof value);
        value *= gain;
        std::memcpy(out + i, &value, sizeof value);
    }
    for (; i < frames; ++i)
        out[i] *= gain;
}

// The floor is compared with the squared value, so 1e-8 means a magnitude of 0.0001. A tail that
// starts at 1.0 falls below that after 456 samples.
constexpr float declickDecay = 0.98f;
constexpr float declickFloor = 1e-8f;
constexpr float snapFloor = 0.000001f;
constexpr float snapRatio = 0.002f;
// The single-precision value one step above 0.02: the de-zippers' time base.
constexpr float deZipperSeconds = 0.020000001f;
constexpr double twoPi = 6.283185307179586;

using ReaderCount = Vuvazi::ScopedReader;

bool hasSoundingVoices(ReruLayer& layer)
{
    return layer.getNumActiveVoices() > 0;
}

// An always-playing layer is not idle even without voices, and with dontRenderIdle off no layer
// is.
bool isIdleLayer(ReruLayer& layer, bool dontRenderIdle)
{
    return dontRenderIdle && !hasSoundingVoices(layer) && !layer.layerSettings.alwaysPlaying;
}

// Input and output may be the same buffer: equal channels are skipped, and memmove copes with a
// partial overlap. The destination channels must not be null.
void copyChannels(float** from, float** to, std::int32_t offset, std::int32_t frames)
{
    if (frames <= 0) return;
    for (int c = 0; c < 2; ++c)
        if (from[c] != nullptr && from[c] != to[c])
            std::memmove(to[c] + offset, from[c] + offset, sizeof(float) * static_cast<std::size_t>(frames));
}
} // namespace

// The step is the distance below which snap calls the glide finished: 0.002 of the way still to
// go, but at least 0.000001. Going from 0 to 1 gives 0.002; a way shorter than 0.0005 gets the
// floor.
void DeZipper::setTarget(float value)
{
    target = value;
    step = std::max(std::fabs(target - current) * snapRatio, snapFloor);
    reached = current == target;
}

void DeZipper::snap()
{
    if (reached) return;
    // Near the target, single precision can leave the glide stuck a few steps short of it; a
    // value the glide no longer moves has arrived as well.
    const float next = target + (current - target) * coefficient;
    reached = step > std::fabs(target - current) || next == current;
    // Arrival puts current exactly on target, because outputStage compares the two for equality to
    // find out whether a gain still moves.
    if (reached)
        current = target;
    else
    {
        // Adding and taking away a tiny value flushes a denormal to zero.
        volatile float tiny = 1e-24f;
        current = current + tiny - tiny;
    }
}

// Restarts the ramp at 1 even if a fade is under way. The division is done only when the length
// changes; 48000 samples give a step of about -0.0000208. A length of 0 has no ramp and ends at 0
// at once.
void OutputFade::startFadeOut(std::int32_t samples)
{
    if (samples < 0) samples = 0;
    if (samples != length)
    {
        length = samples;
        inverseLength = samples != 0 ? 1.0f / static_cast<float>(samples) : 0.0f;
    }
    current = 1.0f;
    remaining = samples;
    end = 0.0f;
    step = -inverseLength;
    if (samples == 0)
    {
        current = 0.0f;
        step = 0.0f;
    }
}

// A negative number of parameters counts as 0. The size of records is taken from count, so the
// class must declare count first: members are initialised in the order of declaration.
HostNotifications::HostNotifications(std::int32_t numParameters)
    : count(std::max(numParameters, 0)), records(new HostNotification[static_cast<std::size_t>(count)])
{
}

// The record is filled in before pending is raised, since deliverHostNotifications reads the
// records only after it has seen pending. A second call for the same index before delivery
// replaces the kind and the delay of the first.
void HostNotifications::queue(std::int32_t index, std::int32_t kind, std::int32_t delay)
{
    if (index < 0 || index >= count) return;
    HostNotification& record = at(index);
    record.delay.store(std::max(delay, 0));
    record.kind.store(kind);
    pending.store(true);
}

InstrumentAudioPath::InstrumentAudioPath(ReruInstrument& instrument) : instrument(instrument) {}

// Either pointer may be null: deliverHostNotifications checks both, and a notification that comes
// due without a sink is dropped.
void InstrumentAudioPath::setHostNotifications(HostNotifications* records, HostNotificationSink* target)
{
    notifications = records;
    sink = target;
}

// renderSubBlock calls this at its end, on the thread that renders, so the function should return
// quickly.
void InstrumentAudioPath::setStreamerWake(void (*wake)(void*), void* context)
{
    streamerWake = wake;
    streamerContext = context;
}

// Prepares a settled state to render from. The project's flags are read before the instrument and
// its racks are started. Without a project only the current content is reset; the flags keep the
// values they had.
void InstrumentAudioPath::start()
{
    declickLeft = declickRight = 0.0f;
    lastOutputLeft = lastOutputRight = 0.0f;
    if (ReruProject* project = instrument.getProject())
    {
        instrument.currentContent = project->getFirstContent();
        instrument.isSynth = project->getDescriptionBool("isSynth", true);
        wetIsMixLevel = project->getDescriptionBool("dryWetIsMixLevel", false);
        copyInputsToOutputs = project->getDescriptionBool("copyInputsToOutputsBeforeProcessing", false);
        instrument.exclusiveLayerSolo = project->getDescriptionBool("exclusiveLayerSolo", true);
        instrument.dontProcessModsOnBypassedLayers =
            project->getDescriptionBool("dontProcessModsOnBypassedLayers", false);
        instrument.dontProcessModsOnIdleLayers =
            project->getDescriptionBool("dontProcessModsOnIdleLayers", false);
        instrument.dontRenderBypassedLayers = project->getDescriptionBool("dontRenderBypassedLayers", true);
        instrument.dontRenderIdleLayers = project->getDescriptionBool("dontRenderIdleLayers", true);
        savePresetsAsParameters = project->getDescriptionBool("savePresetsAsParameters", false);
        silentDelayMsAfterPresetChanges = project->getDescriptionInt("silentDelayMsAfterPresetChanges", 0);
    }
    else
    {
        instrument.currentContent = nullptr;
    }
    instrument.Vuvazi::InternalPlugin::start();
    instrument.layers.startAll();
    instrument.effects.startAll();
    instrument.modulators.startAll();
    instrument.midiPlayers.startAll();
    instrument.utilities.startAll();
    const std::int32_t period = instrument.getControlPeriod();
    instrument.auxBuffers.setBlockSize(period);
    // Room for a whole host block and not just one control period, because
    // canRenderThroughControlTicks accepts a stretch of up to this size.
    instrument.mixBuffers.setBlockSize(std::max(period, hostBlockSize));

    // The glide closes the distance by a constant factor per sample. At 48000 Hz the time base is
    // 960 samples and the factor about 0.9935, which leaves roughly 0.2% of the distance after
    // those 960 samples.
    const float rate = instrument.getSampleRate();
    const float c = static_cast<float>(std::exp(-twoPi / static_cast<double>(rate * deZipperSeconds)));
    for (DeZipper* z : {&leftGain, &rightGain})
    {
        z->coefficient = c;
        // The gains begin on their targets, so playback does not open with a glide.
        z->current = z->target;
        z->reached = true;
    }
    // Only an effect blends in dry input. The tests of wet.reached in the ticks are guarded by
    // isSynth too, so a synth's wet level can be left alone.
    if (!instrument.isSynth)
    {
        wet.coefficient = c;
        wet.current = wet.target;
        wet.reached = true;
    }
}

// The product comes to one second of samples: 44100 at 44100 Hz.
void InstrumentAudioPath::startFadeOut()
{
    fade.startFadeOut(static_cast<std::int32_t>(instrument.getSampleRate() * 1000.0f * 0.001f));
}

void InstrumentAudioPath::addDeclick(float** outputs, std::int32_t frames)
{
    // A non-finite value would never decay and would poison every later block.
    if (!std::isfinite(declickLeft)) declickLeft = 0.0f;
    if (!std::isfinite(declickRight)) declickRight = 0.0f;
    if (declickLeft == 0.0f && declickRight == 0.0f) return;
    for (std::int32_t i = 0; i < frames; ++i)
    {
        outputs[0][i] += declickLeft;
        outputs[1][i] += declickRight;
        declickLeft *= declickDecay;
        declickRight *= declickDecay;
    }
    // Ending the tail at exact zero lets later calls return early and lets a block count as
    // starting silent.
    if (declickLeft * declickLeft < declickFloor) declickLeft = 0.0f;
    if (declickRight * declickRight < declickFloor) declickRight = 0.0f;
}

void InstrumentAudioPath::processBlock(Vuvazi::IMidiEventsSource* events, float** inputs, float** outputs,
                                       std::int32_t frames)
{
    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr) return;
    if (frames < 0) frames = 0;
    // Changes are noticed by comparing counts, so several of them between two blocks cause a
    // single silence.
    const std::int64_t changes = instrument.presetChangeCount.load();
    if (savePresetsAsParameters && changes != instrument.presetChangeSeen)
    {
        instrument.presetChangeSeen = changes;
        instrument.silentSamplesLeft = static_cast<std::int64_t>(
            static_cast<float>(silentDelayMsAfterPresetChanges) * (instrument.getSampleRate() * 0.001f));
        // The sample last heard becomes the start of the declick, on top of a tail that may still
        // be running. It is zeroed afterwards, so another change during the silence does not add
        // it again.
        declickLeft += lastOutputLeft;
        declickRight += lastOutputRight;
        lastOutputLeft = lastOutputRight = 0.0f;
        instrument.layers.forEach([](ReruLayer* layer) { layer->stopAllVoices(false); });
    }

    // While the message thread rebuilds the racks nothing renders, but the tail of what played
    // before still fades out: the block starts from silence and gets the declick.
    const bool blocked = instrument.processingBlock.load() != 0;
    if (blocked)
        for (int c = 0; c < 2; ++c)
            std::fill_n(outputs[c], frames, 0.0f);
    // The outputs hold zeros until something is added, when the caller says it cleared them.
    blockStartsSilent = instrument.outputsArriveSilent && declickLeft == 0.0f && declickRight == 0.0f;
    // blockStartsSilent is worked out before this call: the tail may reach zero in here although
    // it has just written samples.
    addDeclick(outputs, frames);

    // Counted down by whole blocks before the test. A delay of 480 samples with blocks of 256
    // leaves 224, so the first block carries only the declick; the second gets to 0 and renders in
    // full.
    instrument.silentSamplesLeft = std::max<std::int64_t>(0, instrument.silentSamplesLeft - frames);
    if (instrument.silentSamplesLeft > 0)
    {
        blockStartsSilent = false;
        return;
    }

    // The render is entered as a reader before processingBlock is looked at again. If the last
    // look came first, a rebuild could begin between the two steps without either side noticing
    // the other.
    ReaderCount rendering(instrument.renderInProgress);
    if (blocked || instrument.processingBlock.load() != 0)
    {
        // Nothing was rendered, so a preset change after this must not declick from an old sample.
        lastOutputLeft = lastOutputRight = 0.0f;
    }
    else
    {
        // Every module's manager is used several times per control tick: one hold for the block.
        const Vuvazi::VoiceManagerGate::Hold holdingManagers(instrument.voiceManagerGate.get());
        instrument.Vuvazi::InternalPlugin::processReplacingBlockSplitByEvents(events, inputs, outputs,
                                                                              frames);
        if (frames > 0)
        {
            // Kept for the declick of a later preset change. A block without frames keeps the
            // earlier samples.
            lastOutputLeft = outputs[0][frames - 1];
            lastOutputRight = outputs[1][frames - 1];
        }
    }
    // The statement about silent outputs holds for this block alone.
    blockStartsSilent = false;
}

// A forced tick runs ahead of the audio, so the change behind it is heard from the first sample.
// outputsWritten starts false for each stretch, is raised by whatever may touch the outputs, and
// is read by outputStage.
bool InstrumentAudioPath::renderSubBlock(float** inputs, float** outputs, std::int32_t offset,
                                         std::int32_t frames)
{
    if (instrument.forceControlTick) controlTick();
    outputsWritten = false;

    // Without midi players there are no scheduled events to cut at, so the stretch is one piece.
    if (instrument.midiPlayers.isEmpty())
    {
        renderPiece(inputs, outputs, offset, frames);
        outputStage(inputs, outputs, offset, frames);
        if (streamerWake != nullptr) streamerWake(streamerContext);
        return true;
    }

    instrument.midiPlayers.forEach(
        [&](ReruMidiPlayer* player)
        {
            if (player->isBypassed()) return;
            player->processReplacing(outputs, outputs, offset, frames);
            outputsWritten = true;
        });

    // With 64 frames and events at 16 and 40 the pieces are 16, 24 and 24 frames long. position
    // walks through the output buffer, while lastTime counts from the start of the stretch.
    std::int32_t position = offset;
    std::int32_t remaining = frames;
    std::int32_t lastTime = 0;
    VstMidiEvent event{};
    while (true)
    {
        std::int32_t index = -1;
        const bool passed = instrument.midiPlayers.nextScheduledEvent(event, index, frames);
        if (index < 0)
        {
            renderPiece(inputs, outputs, position, remaining);
            break;
        }
        // An event due earlier than one already handled is moved to the point reached, since audio
        // already rendered is not redone; its piece then has 0 frames.
        const std::int32_t time = std::clamp(event.deltaFrames, lastTime, frames);
        const std::int32_t piece = std::min(time - lastTime, remaining);
        renderPiece(inputs, outputs, position, piece);
        position += piece;
        lastTime = time;
        // Sent only after the audio before it is rendered, so the message acts from its own frame
        // on.
        if (passed) dispatchMidiMessage(instrument, reinterpret_cast<const std::uint8_t*>(event.midiData));
        remaining -= piece;
        if (remaining == 0) break;
    }

    // Done once, after the loop: event times count from the start of the stretch, and moving the
    // schedulers on between pieces would shift the events still to come.
    instrument.midiPlayers.forEach([&](ReruMidiPlayer* player)
                                   { player->getScheduler().advanceTime(frames); });

    // Covers the whole stretch in one call, so the glides advance once per frame however many
    // pieces there were.
    outputStage(inputs, outputs, offset, frames);

    if (streamerWake != nullptr) streamerWake(streamerContext);
    return true;
}

// The order matters: buses are cleared ahead of this piece's modules, modulators run before the
// layers, and effects come last so that they work on the sum of the layers.
void InstrumentAudioPath::renderPiece(float** inputs, float** outputs, std::int32_t offset,
                                      std::int32_t frames)
{
    instrument.currentOutputs = outputs;
    const bool hasInputs = inputs != nullptr && inputs[0] != nullptr && inputs[1] != nullptr;
    if (copyInputsToOutputs && hasInputs)
    {
        copyChannels(inputs, outputs, offset, frames);
        outputsWritten = true;
    }

    {
        // Held while the list is walked, so that whoever replaces the list can tell when the old
        // one is out of use.
        ReaderCount readers(instrument.preRenderReaders);
        if (const std::vector<ReruPlugin*>* list = instrument.preRenderModules.load())
            for (ReruPlugin* module : *list)
                module->clearBuses();
    }

    if (!instrument.modulators.isEmpty())
        instrument.modulators.forEach(
            [&](ReruModulator* modulator)
            {
                if (modulator->isBypassed()) return;
                modulator->processReplacing(outputs, outputs, offset, frames);
                outputsWritten = true;
            });

    // renderLayers lowers this once a layer renders. If none does, an effect instrument passes its
    // input on, so its effects and the dry blend get the input and not silence.
    bool nothingRendered = true;
    renderLayers(inputs, outputs, offset, frames, nothingRendered);

    if (nothingRendered && hasInputs && !instrument.isSynth)
    {
        copyChannels(inputs, outputs, offset, frames);
        outputsWritten = true;
    }

    if (!instrument.effects.isEmpty())
        instrument.effects.forEach(
            [&](ReruEffect* effect)
            {
                if (!effect->isBypassed())
                    effect->processInRack(outputs, offset, frames);
                else if (effect->processesWhenBypassed())
                    effect->processBypassed(outputs, offset, frames);
                else
                    return;
                outputsWritten = true;
            });
}

// The layers share one mix buffer. Each renders to its start and is added to the outputs at offset
// before the next one may overwrite it.
void InstrumentAudioPath::renderLayers(float** inputs, float** outputs, std::int32_t offset,
                                       std::int32_t frames, bool& nothingRendered)
{
    Vuvazi::IBlockSizeBuffers& mix = instrument.mixBuffers;
    // A piece never exceeds the control period, the size of the mix; anything longer is cut.
    const std::int32_t length = std::min(frames, mix.blockSize);
    float* mixChannels[2] = {mix.channels[0], mix.channels[1]};

    const auto renderLayer = [&](ReruLayer& layer)
    {
        if (isIdleLayer(layer, instrument.dontRenderIdleLayers)) return;
        // A layer that mixes into the outputs may leave its settled gain to the adding.
        const bool mixes = !layer.layerSettings.dontMixIntoOutput;
        // When gainLeft comes back true the mix is still without its gain, which then goes into
        // the addition: 0.2 in the output and 0.4 in the mix at gain 0.5 make 0.4.
        float gains[2] = {1.0f, 1.0f};
        bool gainLeft = false;
        if (mixes)
            gainLeft = layer.processIntoMix(inputs, mixChannels, length, gains);
        else
            layer.processReplacing(inputs, mixChannels, 0, length);
        // A layer kept out of the outputs still counts as rendered, so the input is not passed
        // through in its place.
        nothingRendered = false;
        if (!mixes) return;
        outputsWritten = true;
        // The mix holds audio now, so no part of it may be taken for cleared.
        mix.clearedLengths[0] = 0;
        mix.clearedLengths[1] = 0;
        for (int c = 0; c < 2; ++c)
        {
            if (gainLeft)
                addMixAtGain(outputs[c] + offset, mixChannels[c], gains[c], length);
            else
                addMix(outputs[c] + offset, mixChannels[c], length);
        }
    };

    // A solo layer set here takes over completely: if it is disabled, or bypassed while bypassed
    // layers are not rendered, no other layer steps in. The count stays held until the layer has
    // rendered.
    ReaderCount soloReaders(instrument.soloLayerReaders);
    if (ReruLayer* solo = instrument.soloLayer.load())
    {
        if (!solo->isEnabled()) return;
        if (solo->isBypassed() && instrument.dontRenderBypassedLayers) return;
        renderLayer(*solo);
        return;
    }
    // Solo flags drop the other layers here only together with dontRenderBypassedLayers. With that
    // option off, bypassed and unsoloed layers are rendered as well.
    const bool anySolo = instrument.soloCount.load() != 0;
    instrument.layers.forEach(
        [&](ReruLayer* layer)
        {
            if (!layer->isEnabled()) return;
            if (((anySolo && !layer->isSolo()) || layer->isBypassed()) && instrument.dontRenderBypassedLayers)
                return;
            renderLayer(*layer);
        });
}

void InstrumentAudioPath::outputStage(float** inputs, float** outputs, std::int32_t offset,
                                      std::int32_t frames)
{
    const bool hasDry =
        !instrument.isSynth && inputs != nullptr && inputs[0] != nullptr && inputs[1] != nullptr;
    const float* dryLeft = hasDry ? inputs[0] + offset : nullptr;
    const float* dryRight = hasDry ? inputs[1] + offset : nullptr;
    float* outLeft = outputs[0] + offset;
    float* outRight = outputs[1] + offset;

    leftGain.setTarget(instrument.levelGain * instrument.panLeftGain);
    rightGain.setTarget(instrument.levelGain * instrument.panRightGain);
    // Taken once for the stretch, so a gain that is moving is smoothed through to its last frame.
    const bool leftMoving = leftGain.current != leftGain.target;
    const bool rightMoving = rightGain.current != rightGain.target;
    // Uses what the latest tick found: outside the primary instance the fade applies once no layer
    // was processed, or one that always plays was.
    const bool fading = !instrument.isPrimary.load() &&
                        (instrument.noLayerProcessed || instrument.processedLayerAlwaysPlaying);

    if (!hasDry && !fading && !leftMoving && !rightMoving)
    {
        // Settled gains and nothing to blend: one constant gain per channel, which leaves a
        // channel as it is at gain 1, and silence as it is when nothing was written into it.
        const auto settle = [&](float* out, float gain)
        {
            // The checks run from cheap to costly: isSilent scans the samples only when nothing
            // was written and the block is not known to have started silent.
            if (gain == 1.0f ||
                (!outputsWritten && (blockStartsSilent || Vuvazi::Dsp::isSilent(out, frames))))
                return;
            scaleOutput(out, gain, frames);
        };
        settle(outLeft, leftGain.target);
        settle(outRight, rightGain.target);
        return;
    }
    for (std::int32_t i = 0; i < frames; ++i)
    {
        const float g = fading ? fade.next() : 1.0f;
        if (hasDry)
        {
            // Advanced once per frame and shared by both channels, so they keep the same blend.
            const float w = wet.reached ? wet.target : wet.smooth();
            // With w 0.5, a processed sample of 0.4 and a dry one of 0.2, the mix level form gives
            // 0.4 and the crossfade 0.3. During a fade the crossfade is used in either mode.
            if (wetIsMixLevel && !fading)
            {
                outLeft[i] = w * outLeft[i] + dryLeft[i];
                outRight[i] = w * outRight[i] + dryRight[i];
            }
            else
            {
                outLeft[i] = dryLeft[i] + w * (outLeft[i] - dryLeft[i]);
                outRight[i] = dryRight[i] + w * (outRight[i] - dryRight[i]);
            }
        }
        // Each channel glides by itself, because panning can move one while the other rests.
        const float left = leftMoving ? leftGain.smooth() : leftGain.target;
        const float right = rightMoving ? rightGain.smooth() : rightGain.target;
        outLeft[i] *= fading ? left * g : left;
        outRight[i] *= fading ? right * g : right;
    }
}

// Tells whether a stretch may be rendered without stopping for the ticks inside it. Each test
// looks for something that a tick would have to move, apply or pass on; one hit is enough to
// refuse.
bool InstrumentAudioPath::canRenderThroughControlTicks(std::int32_t frames)
{
    // renderLayers cuts anything longer than the mix buffer, so a longer stretch would lose its
    // end.
    if (frames > instrument.mixBuffers.blockSize || instrument.forceControlTick) return false;
    // Outside the primary instance the output fade follows what each tick found.
    if (!instrument.isPrimary.load() || instrument.hasParameterChangesPending()) return false;
    if (!leftGain.reached || !rightGain.reached || (!instrument.isSynth && !wet.reached)) return false;
    if (instrument.soloLayer.load() != nullptr || instrument.soloCount.load() != 0) return false;
    if (sink != nullptr && sink->hasScheduledParameterChanges()) return false;
    {
        ReaderCount readers(instrument.preRenderReaders);
        const std::vector<ReruPlugin*>* buses = instrument.preRenderModules.load();
        if (buses != nullptr && !buses->empty()) return false;
    }
    if (!instrument.modulators.isEmpty() || !instrument.midiPlayers.isEmpty() ||
        !instrument.utilities.isEmpty() || !instrument.effects.isEmpty())
        return false;
    bool quiet = true;
    // A disabled layer has no say, since ticks and rendering pass over it.
    instrument.layers.forEach([&](ReruLayer* layer)
                              { quiet = quiet && (!layer->isEnabled() || layer->isControlTickQuiet()); });
    return quiet;
}

// Parameter changes are applied before the modules tick, so the modules see them in the same tick.
// Layers come after modulators and midi players, and effects after the layers. quiet only selects
// the lighter tick for the layers.
void InstrumentAudioPath::controlTick(bool quiet)
{
    if (!instrument.isSynth) wet.snap();
    leftGain.snap();
    rightGain.snap();

    // Most ticks change nothing: look before taking the change words.
    if (instrument.hasParameterChangesPending()) instrument.applyParameterChanges();

    const auto tick = [](ReruPlugin* module) { module->controlTick(); };
    const auto tickRack = [&](const auto& rack)
    {
        if (!rack.skipControlTick && !rack.isEmpty()) rack.forEach(tick);
    };
    tickRack(instrument.modulators);
    tickRack(instrument.midiPlayers);
    tickRack(instrument.utilities);

    tickLayers(quiet);

    tickRack(instrument.effects);

    deliverHostNotifications();
    // Cleared last, because tickLayers reads it to tick layers that it would otherwise leave idle.
    instrument.forceControlTick = false;
}

void InstrumentAudioPath::quietControlTick()
{
    // A pass found with the counts at this sum still holds: no parameter was written (so no
    // change bit or layer mark appeared) and no module list changed since. What the counts do
    // not follow is looked at again.
    const std::uint64_t sum = Vuvazi::QuietTickEpochs::now();
    if (quietTickPassKept && quietTickPassAt == sum && passesUncountedQuietTickLooks())
    {
        deliverHostNotifications();
        return;
    }
    if (passQuietTick())
    {
        quietTickPassKept = keepsQuietTickPass;
        // The sum was read before the looks, so a write that came during them makes the next
        // comparison fail and the looks are repeated.
        quietTickPassAt = sum;
        keptNoLayerProcessed = instrument.noLayerProcessed;
        keptLayerAlwaysPlaying = instrument.processedLayerAlwaysPlaying;
        deliverHostNotifications();
    }
    else
    {
        quietTickPassKept = false;
        controlTick(true);
    }
}

bool InstrumentAudioPath::passesUncountedQuietTickLooks()
{
    // With either option on, a layer's state depends on bypass or sounding voices. A voice can end
    // without a parameter being written, so a kept result cannot be relied on.
    if (instrument.forceControlTick || instrument.dontProcessModsOnBypassedLayers ||
        instrument.dontProcessModsOnIdleLayers)
        return false;
    if (!leftGain.reached || !rightGain.reached || (!instrument.isSynth && !wet.reached)) return false;
    // The layers' pass sets what it found, as each tick's pass would.
    instrument.noLayerProcessed = keptNoLayerProcessed;
    instrument.processedLayerAlwaysPlaying = keptLayerAlwaysPlaying;
    return true;
}

// Decides about ticking, not about rendering. An always-playing layer is spared the idle rule but
// not the bypass rule.
bool InstrumentAudioPath::skipsIdleLayer(ReruLayer& layer) const
{
    return (instrument.dontProcessModsOnBypassedLayers && layer.isBypassed()) ||
           (instrument.dontProcessModsOnIdleLayers && !hasSoundingVoices(layer) &&
            !layer.layerSettings.alwaysPlaying);
}

bool InstrumentAudioPath::passQuietTick()
{
    // A quiet tick's steps, each passed over when it would change nothing: the gains are at
    // rest (a snap leaves them), no change or forced tick waits for the instrument, its racks
    // are empty, and every enabled layer is processed (not idle) with no change for it or its
    // oscillators (its quiet tick does nothing then). The layers' pass still sets what it
    // found. Anything else takes the tick itself.
    if (instrument.forceControlTick || instrument.hasParameterChangesPending()) return false;
    if (!leftGain.reached || !rightGain.reached || (!instrument.isSynth && !wet.reached)) return false;
    if (!instrument.modulators.isEmpty() || !instrument.midiPlayers.isEmpty() ||
        !instrument.utilities.isEmpty() || !instrument.effects.isEmpty())
        return false;
    bool passed = true;
    bool anyProcessed = false;
    bool alwaysPlaying = false;
    instrument.layers.forEach(
        [&](ReruLayer* layer)
        {
            // forEach runs on through the remaining layers, so passed makes the later calls do
            // nothing.
            if (!passed || !layer->isEnabled()) return;
            // A skipped layer also refuses the pass, because the real tick has to call its
            // idleUpdate.
            if (layer->wasParameterSet() || skipsIdleLayer(*layer) || layer->hasChangeForQuietTick())
            {
                passed = false;
                return;
            }
            anyProcessed = true;
            alwaysPlaying = alwaysPlaying || layer->layerSettings.alwaysPlaying;
        });
    if (!passed) return false;
    // Set only on success; after a refusal the full tick works out both values itself.
    instrument.noLayerProcessed = !anyProcessed;
    instrument.processedLayerAlwaysPlaying = alwaysPlaying;
    return true;
}

// Ticks the enabled layers and records whether one was processed and whether one of those always
// plays. outputStage reads both values for the fade.
void InstrumentAudioPath::tickLayers(bool quiet)
{
    bool anyProcessed = false;
    bool alwaysPlaying = false;
    const bool force = instrument.forceControlTick;
    const auto process = [&](ReruLayer& layer, bool skipped)
    {
        // A forced tick reaches skipped layers too. Otherwise they get only idleUpdate and do not
        // count as processed.
        if (skipped && !force)
        {
            layer.idleUpdate();
            return;
        }
        if (quiet)
            layer.quietControlTick();
        else
            layer.controlTick();
        anyProcessed = true;
        alwaysPlaying = alwaysPlaying || layer.layerSettings.alwaysPlaying;
    };
    const auto idleSkip = [&](ReruLayer& layer) { return skipsIdleLayer(layer); };

    if (quiet)
    {
        // No layer was soloed when the stretch began; a solo set since waits for the next one.
        instrument.layers.forEach(
            [&](ReruLayer* layer)
            {
                // A parameter set on an idle layer still earns it a tick, so the change is not
                // held back until it sounds again.
                if (layer->isEnabled()) process(*layer, !layer->wasParameterSet() && idleSkip(*layer));
            });
    }
    else
    {
        ReaderCount soloReaders(instrument.soloLayerReaders);
        if (ReruLayer* solo = instrument.soloLayer.load())
        {
            if (solo->isEnabled()) process(*solo, idleSkip(*solo));
        }
        else
        {
            const bool anySolo = instrument.soloCount.load() != 0;
            instrument.layers.forEach(
                [&](ReruLayer* layer)
                {
                    if (!layer->isEnabled()) return;
                    bool skipped = !layer->wasParameterSet() && idleSkip(*layer);
                    // Solo outweighs a set parameter: an unsoloed layer is skipped even if one is
                    // waiting, unless the tick is forced.
                    if (anySolo && !layer->isSolo()) skipped = true;
                    process(*layer, skipped);
                });
        }
    }
    instrument.noLayerProcessed = !anyProcessed;
    instrument.processedLayerAlwaysPlaying = alwaysPlaying;
}

void InstrumentAudioPath::deliverHostNotifications()
{
    if (sink != nullptr) sink->clearTempoChanged();
    bool refresh = false;
    // pending is taken down before the scan, so a notification queued while the scan runs raises
    // it again and is found at the next tick.
    if (notifications != nullptr && notifications->pending.exchange(false))
    {
        for (std::int32_t j = 0; j < notifications->size(); ++j)
        {
            HostNotification& record = notifications->at(j);
            const std::int32_t delay = record.delay.load();
            // The delay counts ticks. A delay of 2 goes to 1, then to 0, and the notification is
            // sent at the third look; pending is raised again so that this look takes place.
            if (delay != 0)
            {
                record.delay.store(delay - 1);
                notifications->pending.store(true);
                continue;
            }
            // Taking the kind and leaving 0 in its place makes sure it is reported once.
            const std::int32_t kind = record.kind.exchange(0);
            if (kind == 0 || sink == nullptr) continue;
            if ((kind & HostNotification::shellNotification) != 0) sink->notifyParameter(j);
            // The low byte selects one action, while shellNotification is tested separately and
            // can come with it.
            switch (kind & 0xFF)
            {
            case HostNotification::reportValue:
                sink->automate(j);
                break;
            case HostNotification::reportValueAndRefresh:
                sink->automate(j);
                refresh = true;
                break;
            case HostNotification::editGesture:
                sink->beginEdit(j);
                sink->endEdit(j);
                break;
            case HostNotification::refreshDisplay:
                refresh = true;
                break;
            default:
                break;
            }
        }
    }
    if (sink != nullptr)
    {
        // Comes after the single notifications. Refresh requests were gathered, so the host is
        // asked to redraw at most once per call.
        sink->publishChangedParameters();
        if (refresh) sink->refreshHostDisplay();
    }
}
} // namespace Reru
