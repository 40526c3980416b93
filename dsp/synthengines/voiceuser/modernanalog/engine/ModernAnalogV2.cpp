/*
 * Turns MIDI and patch events into sounding voices and adds their audio to the host's outputs,
 * working at a lower internal rate when the host runs at some high ones. prepare must come first:
 * it fixes the rates, replays the parameters into the shared settings and starts the global
 * modulators. Events then start, retarget or release voices in the active list, and process
 * renders that list in pieces. Each piece goes through renderInternal, which fills the random
 * values, runs the voices, then adds the fading tails of voices that were cut. Voices live in pool
 * slots, so a slot's engine pointer tells whose state it holds.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"

#include "dsp/foundation/PitchConstants.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnMidiEvent.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoice.h"

#include "dsp/foundation/Random.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

namespace Duzar::Ruzave
{
namespace
{
bool near(float rate, float target)
{
    // The 0.1 Hz tolerance accepts a host rate that arrives slightly off: 88200.05 still counts as
    // 88200, while 88201 does not and falls through to rendering at the host rate.
    return std::fabs(rate - target) <= 0.1f;
}
} // namespace

// The engine's state sits in the same slot as the voice, at a fixed offset behind it, so a slot
// must hold that offset plus the state. The constructor compares this sum with the pool's real
// slot size.
const size_t ModernAnalogV2::voiceSize = TarnVoice::engineStateOffset + sizeof(ModernAnalogVoice);
// A pool slot is never destroyed as a voice: the state must need no destructor.
static_assert(std::is_trivially_destructible_v<ModernAnalogVoice>);
// Placement new in startVoice puts the state at this offset, so the offset must be a multiple of
// the state's alignment, and that alignment may not exceed 32.
static_assert(alignof(ModernAnalogVoice) <= 32 &&
              TarnVoice::engineStateOffset % alignof(ModernAnalogVoice) == 0);

ModernAnalogV2::ModernAnalogV2(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    // Null when the patch found is of another type; isPatchRecord then answers false and the
    // patch's own bend and expression records are ignored.
    patchObject = dynamic_cast<TarnPatch*>(findPatch(parent));
    // The table fills the defaults through getParameterDescriptor: no row is swapped yet.
    std::fill(std::begin(swapSlot), std::end(swapSlot), int16_t(-1));
    setParameterTable(ModernAnalogTable::rows(), parameterCount, parameterCount);
    buildSwapRows();
    attachToPatch(findPatch(parent));
    // A voice holds two oscillator banks and two 4000-sample lines: a pool of smaller slots
    // would be written past its end.
    poolTooSmall = getPool() != nullptr && getPool()->getVoiceSize() < voiceSize;
    // The arrays must exist even if info is null, because prepare sizes them only when it receives
    // a stream description.
    allocateRandomArrays(512);
    prepare(info);
}

ModernAnalogV2::~ModernAnalogV2() = default;

// Sizes both per-sample random arrays to at least one entry. An unchanged size keeps the arrays
// and their contents; a new size replaces them with zeroed ones, so pointers taken earlier no
// longer hold.
void ModernAnalogV2::allocateRandomArrays(int32_t size)
{
    size = std::max(size, 1);
    if (size == randomCapacity) return;
    for (auto& a : randomValues)
        a = std::make_unique<float[]>(size_t(size));
    randomCapacity = size;
}

float ModernAnalogV2::sequencerCoefficientFor(float frequency) const
{
    // A negative or unreadable frequency would make the smoothing run away: it holds instead.
    float c = 32.0f * frequency * internalPeriod;
    // The product is the frequency in cycles per 32 samples: 10 Hz at 48000 gives about 0.0067,
    // and the cap of 0.49 is reached at 735 Hz. The finite test has to come before the clamp,
    // because clamp lets a NaN through.
    c = std::isfinite(c) ? std::clamp(c, 0.0f, 0.49f) : 0.0f;
    return onePoleCoefficient(c);
}

// Brings the engine to rest and fits it to a stream; it can be called again at any time the rate
// changes. The order matters: voices go first, then the rates are chosen, then the constants that
// derive from internalPeriod, then the parameters are replayed, and last the modulators start on
// the settings this filled.
bool ModernAnalogV2::prepare(vqStreamInfo* info)
{
    releaseAllVoices();
    displayedVoiceCount.store(0, std::memory_order_relaxed);
    traceFill = 0;
    reducer.reset();
    noteStack.clear();
    sustainDown = false;
    sustainValue = 0.0f;

    // Raw and smoothed values are set equal, so nothing ramps from the earlier position and the
    // change flag can be lowered without a smoothing pass.
    modWheel = smoothedModWheel = 0.0f;
    channelPressure = smoothedPressure = 0.0f;
    expression = smoothedExpression = 1.0f;
    bendValue = bendSemitones = bendOffset = smoothedBend = 0.0f;
    softPedal = smoothedSoftPedal = 0.0f;
    controllersChanged = false;
    sequencerLegato = false;
    matrix.resetChangeCounter();
    display.reset();
    displayVoice = nullptr;
    lastVoice = nullptr;
    std::fill(std::begin(keyPressure), std::end(keyPressure), 0.5f);

    // With no info the earlier stream description is used, and without either the engine assumes
    // 44100 Hz and blocks of 512.
    vqStreamInfo* stream = info != nullptr ? info : streamInfo;
    hostRate = stream != nullptr && stream->sampleRate > 0.0f ? stream->sampleRate : 44100.0f;
    blockSize = stream != nullptr && stream->blockSize > 0 ? stream->blockSize : 512;
    if (info != nullptr)
    {
        allocateRandomArrays(info->blockSize);
        std::fill(randomValues[0].get(), randomValues[0].get() + randomCapacity, 0.0f);
        std::fill(randomValues[1].get(), randomValues[1].get() + randomCapacity, 0.0f);
    }
    // At 88200 and 176400 the voices run at 44100, a ratio of 0.5 or 0.25; at 96000 they run at
    // 48000, a ratio of 0.5. Any other rate renders directly with ratio 1, which process takes as
    // its path without the reducer.
    if (near(hostRate, 88200.0f) || near(hostRate, 176400.0f))
    {
        reducing = true;
        internalRate = 44100.0f;
    }
    else if (near(hostRate, 96000.0f))
    {
        reducing = true;
        internalRate = 48000.0f;
    }
    else
    {
        reducing = false;
        internalRate = hostRate;
    }
    reducer.setRatio(reducing ? double(internalRate) / double(hostRate) : 1.0);

    vqDSP::prepare(info);

    internalPeriod = 1.0f / internalRate;
    display.setRate(internalRate);
    // Picks the smaller of 32 / rate and 1 / block size. At 48000 the two meet at 1500 samples: a
    // block of 512 gives 32 / 48000, about 0.00067, while a block of 2048 gives 1 / 2048, about
    // 0.00049.
    glideStep = 32.0f * float(blockSize) > internalRate ? 1.0f / float(blockSize) : 32.0f * internalPeriod;
    // Pitch is kept as the natural logarithm of cycles per internal sample, so offsets are added
    // rather than multiplied; bends are scaled by logSemitone to fit. At 48000 this base is about
    // -4.52.
    pitchBase = std::log(523.25116f * internalPeriod);
    cutoffBase = 2.9957323f;
    controlPeriodInverse = 0.03125f;
    // The division is truncated: 48000 gives 50 samples, 44100 gives 45.
    displayDivider = int32_t(internalRate / 960.0f);
    // Both countdowns are decremented before they are tested, so a start of 1 makes the first
    // rendered sample update the modulators and the sequencer smoothing at once.
    modulatorCountdown = 1;
    sequencerCountdown = 1;
    for (int32_t i = 0; i < 2; ++i)
        sequencerCoefficient[i] = sequencerCoefficientFor(sequencerSmoothing[i]);

    for (EnvelopeParams& e : settings.envelopes)
    {
        e.setTimeScale(internalRate / float(controlPeriod));
        e.setParameter(19, 0.0f);
    }

    // Each stored value is sent through setParameter again so that settings derived from the rate
    // follow the new one. The bulk flag, also raised by the bulk commands, is up for the length of
    // the replay.
    bulk = true;
    for (int32_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    bulk = false;

    // The modulators advance once per control period, so they are given ticks per second instead
    // of samples per second. They are passed the addresses of the settings, which is why they
    // start after the replay has filled them.
    const float controlRate = internalRate / float(controlPeriod);
    lfo1.start(&settings.lfo1, true, true, controlRate, 120.0f, 0.0f);
    lfo2.start(&settings.lfo2, true, true, controlRate, 120.0f, 0.0f);
    vibrato.start(&settings.vibrato, true, true, controlRate, 120.0f, 0.0f);
    for (int32_t i = 0; i < 2; ++i)
    {
        stepModulators[i].start(&settings.stepModulators[i], true, true, controlRate, 120.0f, 0.0);
        randoms[i].start(&settings.randoms[i], true, controlRate, 120.0f);
    }

    tempo = stream != nullptr ? stream->tempo : 120.0;
    beatsPerSample = stream != nullptr ? stream->usableBeatsPerSample() : 0.0;

    click.level = 0.1f;
    click.amplitude = click.target = 0.0f;
    click.phase = 0.0f;
    click.requested = false;
    click.increment = 1000.0f * internalPeriod;
    click.duration = int32_t(0.05f * internalRate);
    return true;
}

// Bit 0x20 gates the envelopes' beat time alone; the tempo and the beats per sample are taken from
// the stream on each call, whatever the flags say. The float argument is unused.
void ModernAnalogV2::tempoChanged(int32_t flags, float)
{
    if (streamInfo == nullptr) return;
    if ((flags & 0x20) != 0)
        for (EnvelopeParams& e : settings.envelopes)
            e.setBeatTime(float(streamInfo->samplesPerBeat * 2.0 / double(internalRate)));
    tempo = streamInfo->tempo;
    beatsPerSample = streamInfo->usableBeatsPerSample();
}

// ---- processing -------------------------------------------------------------------------------

void ModernAnalogV2::smoothControllers()
{
    // Moves each smoothed controller a tenth of the way to its raw value per call, so the speed
    // follows the block length. The distances of all five are added up before the move, and
    // smoothing stops when that sum is at most 0.01. A wheel jump from 0 to 1 leaves 0.9, 0.81 and
    // so on, and lands on 1 exactly at the 45th call.
    if (!controllersChanged) return;
    float* smoothed[5] = {&smoothedModWheel, &smoothedPressure, &smoothedExpression, &smoothedSoftPedal,
                          &smoothedBend};
    const float raw[5] = {modWheel, channelPressure, expression, softPedal, bendValue};
    float distance = 0.0f;
    for (int32_t i = 0; i < 5; ++i)
    {
        distance += std::fabs(raw[i] - *smoothed[i]);
        *smoothed[i] += 0.1f * (raw[i] - *smoothed[i]);
    }
    if (distance <= 0.01f)
    {
        for (int32_t i = 0; i < 5; ++i)
            *smoothed[i] = raw[i];
        controllersChanged = false;
    }
}

// Runs once per control period. The position is in beats and belongs to the sample at which the
// tick falls, so synced modulators keep their place when a block is split into pieces.
void ModernAnalogV2::advanceModulators(double position)
{
    const float t = float(tempo);
    lfo1.process(t);
    lfo2.process(t);
    vibrato.process(t);
    for (int32_t i = 0; i < 2; ++i)
    {
        stepModulators[i].process(position, t);
        randoms[i].tick(float(position), t);
    }
}

// Gives the state in a voice's slot if this engine wrote it, otherwise null. The pool size is
// tested before the slot is read, because in a slot that is too small the state would lie past its
// end. Callers must handle null for voices that are listed but were never started here.
ModernAnalogVoice* ModernAnalogV2::ownState(TarnVoice* voice)
{
    if (poolTooSmall) return nullptr;
    ModernAnalogVoice* state = ModernAnalogVoice::of(voice);
    return state->engine == this ? state : nullptr;
}

bool ModernAnalogV2::renderVoice(TarnVoice* voice, float* left, float* right, int32_t n)
{
    // A listed voice this engine never started has nothing to play.
    ModernAnalogVoice* state = ownState(voice);
    if (state != nullptr && state->render(voice, left, right, n)) return true;
    // The voice has ended: the display and newest-voice pointers are cleared with its state, so
    // neither keeps pointing at a slot that may be given to another note.
    voice->state = 0;
    if (voice == displayVoice) displayVoice = nullptr;
    if (voice == lastVoice) lastVoice = nullptr;
    return false;
}

void ModernAnalogV2::flushDisplayTrace(const float* frequency)
{
    // The samples gathered so far belong to the old frequency, so they are written out before the
    // new one is stored. With nothing gathered, just the frequencies change.
    for (int32_t t = 0; t < 2; ++t)
    {
        if (traceFill > 0) display.writeTrace(t, traceSamples[t], traceFrequency[t], traceFill);
        traceFrequency[t] = frequency[t];
    }
    traceFill = 0;
}

void ModernAnalogV2::feedDisplayVoice(const ModernAnalogVoice& voice)
{
    ModernAnalogDisplayFeed::Inputs in;
    in.parameters = values.get();
    in.engineMacros = settings.macros;
    for (int32_t f = 0; f < 2; ++f)
        in.cutoffHz[f] = std::exp(voice.filters.cutoffExponent[f]);
    display.writeValues(voice.modulation, in);
    for (int32_t m = 0; m < 2; ++m)
        display.setStepCounter(m, voice.stepModulators[m].currentStep());
}

float ModernAnalogV2::smoothingCoefficient(float rate)
{
    // The same figure that sequencerCoefficientFor reaches for 10 Hz, since 32 × 10 = 320, but for
    // a rate the caller passes in.
    return onePoleCoefficient(320.0f / rate);
}

void ModernAnalogV2::setGlideMemory(const float values[3])
{
    for (int32_t i = 0; i < 3; ++i)
        glideMemory[i] = values[i];
}

// Gives the relative start delay of a unison voice. Indexes must be asked for in rising order, as
// later ones reuse stored draws: 5 mirrors 3, 6 mirrors 4, 9 mirrors 7 and 10 mirrors 8. With d[0]
// at 1 and a draw of 0.4, index 3 gives 0.5 and index 5 gives 0.375; that pair adds up to 0.875 ×
// d[0] whatever the draw. Indexes 0, 1 and those above 10 start without delay.
float ModernAnalogV2::randomStartDelay(int32_t index)
{
    // Draws: s, r3, r4, r7, r8; later indexes reuse the draws of the voices started before them.
    float* d = delayDraws;
    switch (index)
    {
    case 0:
        return 0.0f;
    case 1:
        return 0.0f;
    case 2:
        d[0] = 0.75f + 0.5f * randomUnipolar();
        return d[0];
    case 3:
        d[1] = randomUnipolar();
        return (0.75f - 0.625f * d[1]) * d[0];
    case 4:
        d[2] = randomUnipolar();
        return (0.25f + 0.125f * d[2]) * d[0];
    case 5:
        return (0.125f + 0.625f * d[1]) * d[0];
    case 6:
        return (0.375f - 0.125f * d[2]) * d[0];
    case 7:
        d[3] = randomUnipolar();
        return (0.875f - 0.8125f * d[3]) * d[0];
    case 8:
        d[4] = randomUnipolar();
        return (0.625f - 0.4375f * d[4]) * d[0];
    case 9:
        return (0.0625f + 0.8125f * d[3]) * d[0];
    case 10:
        return (0.1875f + 0.4375f * d[4]) * d[0];
    default:
        return 0.0f;
    }
}

// Adds n samples at the internal rate into buffers the caller has already cleared. firstSample
// counts internal samples since the start of the host block. n must not exceed the random arrays'
// capacity; process keeps to that through its piece limit.
void ModernAnalogV2::renderInternal(float* left, float* right, int32_t n, int32_t firstSample, int64_t* flags)
{
    const double streamPosition =
        streamInfo != nullptr && std::isfinite(streamInfo->position) ? streamInfo->position : 0.0;
    // Beats per internal sample: the host's beats per sample over the rate ratio.
    beatsPerInternal = beatsPerSample / reducer.getRatio();
    // The voices' modulators read the stretch's start.
    songPosition = streamPosition + double(firstSample) * beatsPerInternal;
    // The random values are written for the whole stretch before any voice runs, one per sample,
    // holding the last output between ticks. The countdown survives the call, so ticks stay evenly
    // spaced across pieces and blocks.
    for (int32_t i = 0; i < n; ++i)
    {
        if (--modulatorCountdown <= 0)
        {
            modulatorCountdown = controlPeriod;
            advanceModulators(streamPosition + double(firstSample + i) * beatsPerInternal);
        }
        randomValues[0][i] = randoms[0].output();
        randomValues[1][i] = randoms[1].output();
    }

    if (activeHead != nullptr)
    {
        if (flags != nullptr) *flags &= ~int64_t(2);
        renderVoices([&](TarnVoice* voice) { return renderVoice(voice, left, right, n); });
    }

    // A cut voice leaves its last output here, and fading that value out replaces the sudden step
    // to zero. At a decay of 0.99 a tail of 1.0 falls below 1e-8 after about 1830 samples. The
    // threshold is tested before and after the stretch, not per sample.
    for (DeclickSlot& slot : declick)
    {
        if (slot.silent) continue;
        if (std::fabs(slot.left) < 1e-8f && std::fabs(slot.right) < 1e-8f)
        {
            slot.left = slot.right = 0.0f;
            slot.silent = true;
            continue;
        }
        for (int32_t i = 0; i < n; ++i)
        {
            slot.left *= slot.decay;
            slot.right *= slot.decay;
            left[i] += slot.left;
            right[i] += slot.right;
        }
        if (std::fabs(slot.left) < 1e-8f && std::fabs(slot.right) < 1e-8f)
        {
            slot.left = slot.right = 0.0f;
            slot.silent = true;
        }
    }

    // Runs after the voices, so a step taken here is first heard in the next stretch. Counting
    // sample by sample gives a long stretch as many smoothing steps as it has control periods.
    for (int32_t i = 0; i < n; ++i)
    {
        if (--sequencerCountdown <= 0)
        {
            sequencerCountdown = controlPeriod;
            for (int32_t c = 0; c < 2; ++c)
                smoothedSequencerControl[c] +=
                    (sequencerControl[c] - smoothedSequencerControl[c]) * sequencerCoefficient[c];
        }
    }
}

// Plays a square wave: the sign flips at half a cycle. Once the duration has passed the target
// drops to 0 and the amplitude loses 1% per sample, reaching the 0.5% cut-off after roughly 530
// samples; the cut-off is tested at the end of the call. With a null buffer the phase and
// amplitude still advance, so the click ends on time there too.
void ModernAnalogV2::renderClick(float* out, int32_t frames, int64_t* flags)
{
    if (click.requested)
    {
        click.requested = false;
        click.amplitude = click.target = click.level;
        click.phase = 0.0f;
        click.elapsed = 0;
    }
    if (!(click.amplitude > 0.0f)) return;
    const float step = click.highTone ? 2.0f * click.increment : click.increment;
    for (int32_t i = 0; i < frames; ++i)
    {
        const float a = click.amplitude;
        if (out != nullptr) out[i] = click.phase > 0.5f ? a : -a;
        click.phase += step;
        if (click.phase >= 1.0f) click.phase -= 1.0f;
        if (++click.elapsed >= click.duration) click.target = 0.0f;
        click.amplitude += 0.01f * (click.target - click.amplitude);
    }
    if (click.amplitude < 0.005f * click.level) click.amplitude = 0.0f;
    if (flags != nullptr) *flags |= flagClickSounding;
}

int64_t ModernAnalogV2::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    // The voices add into the outputs: outputs that still wait to be cleared are cleared first.
    vqDSP::process(inputs, outputs, frames, flags, offset);
    smoothControllers();
    applyPendingVoiceReset();
    // Controllers and a pending reset have been dealt with by now, so a call without usable
    // buffers still moves them forward.
    if (outputs == nullptr || frames <= 0 || offset < 0)
    {
        if (activeHead != nullptr && flags != nullptr) *flags &= ~int64_t(2);
        return 0;
    }

    const bool voicesBefore = activeHead != nullptr;
    float* left = outputs[0] + offset;
    float* right = outputs[1] + offset;
    // The random arrays hold one host block and the rate buffers 12000 samples: a longer block
    // renders in pieces that fit both.
    const int32_t pieceLimit = std::max(1, std::min(randomCapacity - 4, RateReducer::maxPieceFrames));
    // Counts samples at the internal rate, not host frames, because renderInternal derives the
    // song position from it. With the reducer it grows by the number of samples requested for each
    // piece.
    int32_t internalDone = 0;
    // With room for 512 random values the limit is 508, so a block of 512 renders as 508 frames
    // and then 4.
    for (int64_t done = 0; done < frames;)
    {
        const int32_t piece = int32_t(std::min<int64_t>(frames - done, pieceLimit));
        if (!reducing)
        {
            renderInternal(left + done, right + done, piece, internalDone, flags);
            internalDone += piece;
        }
        else
        {
            // The reducer says how many internal samples this piece needs, given what it still
            // holds. Its buffers are reused for each piece and the voices add into them, so they
            // are zeroed before rendering.
            const int32_t needed = reducer.internalSamplesFor(piece);
            std::fill(reducer.left(), reducer.left() + needed, 0.0f);
            std::fill(reducer.right(), reducer.right() + needed, 0.0f);
            renderInternal(reducer.left(), reducer.right(), needed, internalDone, flags);
            reducer.read(left + done, right + done, piece, needed);
            internalDone += needed;
        }
        done += piece;
    }

    // The display follows the newest voice once its own has been released; the list holds the
    // newest voice first.
    if (displayVoice != nullptr && displayVoice->state != 4) displayVoice = activeHead;
    // The editor's thread reads the count for the display; the pool's own count is the audio
    // thread's.
    displayedVoiceCount.store(getActiveVoiceCount(), std::memory_order_relaxed);

    // Read before renderClick, which lowers the request and may set the amplitude to 0; read
    // afterwards, the click's final block would count as silent.
    const bool clickRan = click.requested || click.amplitude > 0.0f;
    // The click has its own channel; a stream of two channels only hears the voices.
    float* clickOut = streamInfo != nullptr && streamInfo->outputs >= 3 ? outputs[2] + offset : nullptr;
    renderClick(clickOut, int32_t(std::min<int64_t>(frames, INT32_MAX)), flags);

    if ((voicesBefore || clickRan) && flags != nullptr) *flags &= ~int64_t(5);
    return 0;
}

// ---- voices -----------------------------------------------------------------------------------

void ModernAnalogV2::stealVoice(TarnVoice* voice, float* outputs)
{
    releaseVoice(voice, outputs);
}

// Takes a voice out at once, without a release stage. The last output is copied out first, since
// the slot may be reused once it is returned. The voice goes back to the pool only when
// unlinkVoice confirms it was taken out of the list.
void ModernAnalogV2::releaseVoice(TarnVoice* voice, float* outputs)
{
    if (voice == nullptr) return;
    if (outputs != nullptr)
    {
        outputs[0] = voice->getOutputLeft();
        outputs[1] = voice->getOutputRight();
    }
    voice->state = 0;
    if (voice == displayVoice) displayVoice = nullptr;
    if (voice == lastVoice) lastVoice = nullptr;
    if (unlinkVoice(voice)) returnVoice(voice);
}

// Adds a cut voice's last output to a fading slot. The double remainder keeps the index in range
// for negative values too: with ten slots, 63 lands in slot 3 and -1 in slot 9. Voices that share
// a slot are summed, so an unfinished tail is not dropped.
void ModernAnalogV2::takeStolenVoiceTail(const TarnVoice* voice, float left, float right)
{
    if (voice == nullptr) return;
    // Pool indexes run to 63 but only ten slots belong to stolen voices.
    DeclickSlot& slot = declick[(voice->poolIndex % stolenSlotCount + stolenSlotCount) % stolenSlotCount];
    slot.left += left;
    slot.right += right;
    slot.decay = 0.99f;
    slot.silent = false;
}

// Voice states run downwards: 4 is set at the start, 2 means held by the pedal alone, 1 releasing
// and 0 finished. A voice without a state of this engine cannot run a release, so its number is
// set directly.
void ModernAnalogV2::releaseNoteVoice(TarnVoice* voice, bool forced, float v)
{
    if (ModernAnalogVoice* state = ownState(voice))
        state->release(voice, forced, v);
    else
        voice->state = forced ? 0 : 1;
}

void ModernAnalogV2::releaseEveryVoice(bool pedalRelease, bool forced)
{
    // A release velocity of -1 is what the voice marks as a pedal release.
    const float velocity = pedalRelease ? -1.0f : 64.0f;
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (v->state > 1) releaseNoteVoice(v, forced, velocity);
}

int32_t ModernAnalogV2::polyphonyLimit() const
{
    const int32_t pool = getPool() != nullptr ? getPool()->getVoiceCount() : 0;
    return polyphony > 0 ? polyphony : pool;
}

// Allocation may steal a sounding voice, whose last output comes back in tail and is faded by a
// declick slot. Unison voices are numbered from 1, and index 0 stands for a voice without unison.
// Returns false, with nothing started, if no voice could be had.
bool ModernAnalogV2::startVoice(const TarnMidiEvent& note, bool glide, int32_t unisonIndex, int32_t glideKind,
                                int32_t tag)
{
    // Slots too small for a voice state are never written.
    if (poolTooSmall) return false;
    float tail[2] = {0.0f, 0.0f};
    TarnVoice* voice = allocateVoice(0, tail);
    if (voice == nullptr) return false;
    if (tail[0] != 0.0f || tail[1] != 0.0f) takeStolenVoiceTail(voice, tail[0], tail[1]);
    ModernAnalogVoice* state = ModernAnalogVoice::of(voice);
    // A slot last used by another engine holds its bytes: the whole state starts afresh.
    if (state->engine != this) new (state) ModernAnalogVoice();
    voice->state = 4;
    lastVoice = voice;
    displayVoice = voice;
    state->start(voice, note, *this, glide, unisonIndex, glideKind, tag);
    return true;
}

// Force-releases the voice with the lowest priority. With useTag, voices that share the last
// victim's tag count 10 higher, which spreads the cuts: after a victim with tag 2, a tag 2 voice
// of priority 1 counts as 11 and loses to a tag 1 voice of priority 4. Returns false when nothing
// is sounding.
bool ModernAnalogV2::stealForSmart(int32_t& previousTag, bool useTag)
{
    TarnVoice* victim = nullptr;
    float lowest = 0.0f;
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        if (v->state <= 0) continue;
        const ModernAnalogVoice* mv = ownState(v);
        float p = v->stealPriority;
        if (useTag && mv != nullptr && mv->unisonTag == previousTag) p += 10.0f;
        if (victim == nullptr || p < lowest)
        {
            victim = v;
            lowest = p;
        }
    }
    if (victim == nullptr) return false;
    if (useTag)
        if (const ModernAnalogVoice* mv = ownState(victim)) previousTag = mv->unisonTag;
    releaseNoteVoice(victim, true, 64.0f);
    return true;
}

// Called both by process and by noteOn, so that a note arriving between the request and the next
// block is not started and then wiped by it.
void ModernAnalogV2::applyPendingVoiceReset()
{
    if (!resetVoices) return;
    releaseAllVoices();
    noteStack.clear();
    resetVoices = false;
}

bool ModernAnalogV2::noteOn(const TarnMidiEvent& note)
{
    if (poolTooSmall || getPool() == nullptr) return false;
    applyPendingVoiceReset();
    const ModernAnalogSettings& s = settings;
    // The stack records the note even when it does not get to sound, so in mono it can return once
    // other keys are lifted. The held count taken next includes this note, hence the tests for
    // more than one.
    const bool sounds = noteStack.noteOn(note);
    if (!sounds && s.mono) return false;
    const int32_t held = noteStack.size();
    const bool glide =
        s.glideMode == 3 || (s.glideMode == 1 && held > 1) || (s.glideMode == 2 && sequencerLegato);

    // A struck key cuts its own listed voices (the newest only, without unison); a releasing
    // one fades out rather than doubling the note.
    if (!s.mono)
    {
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (v->state > 0 && v->key == note.key)
            {
                releaseNoteVoice(v, true, 64.0f);
                if (!s.unison) break;
            }
    }
    else
    {
        // Mono legato needs a voice that is still playing, not just a second held key: after a
        // held note has died away there is nothing to retarget, and the new key has to start a
        // voice.
        bool playing = false;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            playing = playing || v->state > 1;
        if (!s.retrigger && held > 1 && playing)
        {
            for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
                if (ModernAnalogVoice* mv = v->state > 1 ? ownState(v) : nullptr)
                    mv->retarget(v, note, glide);
            ++noteCounter;
            return true;
        }
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (v->state > 0) releaseNoteVoice(v, true, 64.0f);
    }

    ++noteCounter;
    const int32_t kind = s.glideMode == 2 ? 2 : 1;
    const int32_t P = polyphonyLimit();
    if (!s.unison)
    {
        startVoice(note, glide, 0, kind, -1);
        return true;
    }
    // A fixed unison count, limited by the polyphony: 5 voices under a limit of 32 start as
    // indexes 1 to 5, and the fifth alone carries the glide kind while the others get 0.
    if (s.mono || s.unisonVoices <= 10)
    {
        const int32_t n = std::min(s.mono ? s.unisonVoices : s.unisonVoices, P);
        for (int32_t i = 1; i <= n; ++i)
            startVoice(note, glide, i, i == n ? kind : 0, s.mono ? -1 : 1);
        return true;
    }
    // "Smart": the count follows the held notes, stealing by priority.
    const int32_t F = P - getActiveVoiceCount();
    // S is each held note's share of the polyphony and F what is still free. With 16 voices a
    // first note takes 11; a second finds F = 5 and S = 8, steals 3 and starts 8. F can be
    // negative if the limit has dropped below the number of active voices, so it is floored at 0
    // when counting the new ones.
    const int32_t S = held > 0 ? P / held : P;
    int32_t previousTag = -1;
    const bool useTag = held >= 3;
    if (held <= 1)
    {
        const int32_t n = std::min(11, P);
        for (int32_t i = 1; i <= n; ++i)
            startVoice(note, glide, i, i == n ? kind : 0, 1);
        return true;
    }
    // With so few voices the new note gets none of its own, though it stays in the note stack.
    if ((held == 2 && P <= 3) || (held == 3 && P <= 5)) return true;
    if (held <= 3)
    {
        int32_t stolen = 0;
        for (int32_t i = F; i < S; ++i)
            if (stealForSmart(previousTag, useTag)) ++stolen;
        const int32_t n = std::max(F, 0) + stolen;
        for (int32_t i = 1; i <= n; ++i)
            startVoice(note, glide, i, i == n ? kind : 0, 2);
        return true;
    }
    // From four held notes on, the number no longer follows the share: a third of the polyphony,
    // at least 2, is stolen, and as many voices start as were really taken. With 16 voices that is
    // 5.
    int32_t stolen = 0;
    for (int32_t i = 0; i < std::max(2, P / 3); ++i)
        if (stealForSmart(previousTag, useTag)) ++stolen;
    for (int32_t i = 1; i <= stolen; ++i)
        startVoice(note, glide, i, i == P ? kind : 0, 2);
    return true;
}

bool ModernAnalogV2::noteOff(const TarnMidiEvent& note, bool forced, float releaseVelocity)
{
    const ModernAnalogSettings& s = settings;
    // Names the note that should sound now that this key is up, or null if there is none. It is
    // copied so that the loop below does not depend on the stack's pointer.
    const TarnMidiEvent* sounding = noteStack.noteOff(note.key);
    TarnMidiEvent next;
    if (sounding != nullptr) next = *sounding;
    bool retriggered = false;
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
    {
        if (v->key != note.key || v->state < 2) continue;
        // Parking the voice in state 2 leaves it sounding; setSustain looks for exactly this state
        // when the pedal comes up.
        if (sustainDown)
        {
            v->state = 2;
            continue;
        }
        // Without mono, or with no other key to go back to, the voice simply releases. Past this
        // point a mono key is still held, and the voices move or restart on it.
        if (!s.mono || sounding == nullptr)
        {
            releaseNoteVoice(v, forced, releaseVelocity);
            continue;
        }
        const bool glide = s.glideMode != 0;
        if (!s.retrigger)
        {
            if (s.unison)
            {
                for (TarnVoice* w = activeHead; w != nullptr; w = w->nextInUser)
                    if (ModernAnalogVoice* mw = w->state > 1 ? ownState(w) : nullptr)
                        mw->retarget(w, next, glide);
                return true;
            }
            if (ModernAnalogVoice* mv = ownState(v)) mv->retarget(v, next, glide);
            continue;
        }
        // Several voices may match the lifted key, but the returning note must be started just
        // once.
        if (retriggered) continue;
        retriggered = true;
        ++noteCounter;
        const int32_t kind = s.glideMode == 2 ? 2 : 1;
        if (!s.unison)
        {
            startVoice(next, glide, 0, kind, -1);
            releaseNoteVoice(v, true, releaseVelocity);
            continue;
        }
        const int32_t P = polyphonyLimit();
        for (int32_t i = 1; i <= P; ++i)
            startVoice(next, glide, i, i == P ? kind : 0, -1);
        return true;
    }
    return true;
}

// ---- MIDI -------------------------------------------------------------------------------------

void ModernAnalogV2::setSustain(float value)
{
    sustainValue = value;
    const bool down = value >= 0.5f;
    if (sustainDown && !down)
    {
        // Voices held only by the pedal go to their release; the voice model adds the pedal's
        // release velocity.
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (v->state == 2) releaseNoteVoice(v, false, -1.0f);
    }
    sustainDown = down;
}

void ModernAnalogV2::handleController(int32_t number, float value)
{
    switch (number)
    {
    case 1:
        modWheel = value;
        controllersChanged = true;
        break;
    case 11:
        // Squared, so the level falls faster than the controller: a half-way value of 0.5 gives
        // 0.25.
        expression = value * value;
        controllersChanged = true;
        break;
    case 64:
        setSustain(value);
        break;
    case 65:
        controller65 = value;
        break;
    case 67:
        softPedal = value;
        controllersChanged = true;
        break;
    case 120:
        releaseEveryVoice(false, true);
        break;
    case 123:
        releaseEveryVoice(true, false);
        break;
    case 121:
    {
        modWheel = 0.0f;
        channelPressure = 0.0f;
        bendValue = 0.0f;
        bendSemitones = 0.0f;
        expression = 1.0f;
        // The pedals are reset by sending ordinary controller messages, so a sustain pedal that is
        // down takes its normal way up and releases the voices it was holding.
        for (uint8_t cc : {uint8_t(64), uint8_t(66)})
        {
            TarnMidiEvent e;
            e.kind = TarnMidiEvent::controller;
            e.key = cc;
            e.value = 0;
            handleMidiMessage(e.bytes(), 0);
        }
        softPedal = 0.0f;
        secondBend = 0.0f;
        controllersChanged = true;
        break;
    }
    default:
        break;
    }
}

bool ModernAnalogV2::isPatchRecord(const uint8_t* message) const
{
    return patchObject != nullptr && patchObject->isDeliveringRecord(message);
}

// Accepts two families told apart by the high four bits of the first byte: raw MIDI from 0x80 up
// and the patch's own event records below it. Where both mean the same they share a case. The low
// four bits, the MIDI channel, are not looked at.
bool ModernAnalogV2::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    const uint8_t kind = uint8_t(message[0] & 0xF0);
    switch (kind)
    {
    case 0x90:
        if (message[2] == 0)
        {
            // A note-on with velocity 0 is a note-off in MIDI; it carries no release velocity, so
            // -1 is passed.
            const TarnMidiEvent e = TarnMidiEvent::fromBytes(message, 3);
            return noteOff(e, false, -1.0f);
        }
        {
            TarnMidiEvent e;
            e.kind = TarnMidiEvent::noteOn;
            e.key = uint8_t(message[1] & 127);
            e.value = message[2];
            e.gain = 1.0f;
            return noteOn(e);
        }
    case 0x10:
    {
        TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
        e.key &= 127;
        return noteOn(e);
    }
    case 0x80:
    case 0x20:
    {
        const TarnMidiEvent e = TarnMidiEvent::fromBytes(message, 3);
        // A MIDI note-off with velocity byte 128 cuts the note.
        return noteOff(e, kind == 0x80 && message[2] == 0x80, float(message[2]));
    }
    case 0xC0:
    {
        // Raw MIDI's program change shares the status and is two bytes long: only the per-note
        // bend record the patch is handing over (which carries its two ranges after the 20 bytes
        // of an event) is read past the status.
        if (!isPatchRecord(message)) return true;
        float bend;
        // Copied byte by byte because the message need not be aligned for a float. Bytes 20 and 21
        // are the upward and downward ranges: a bend of -0.5 with a downward range of 48 gives -24
        // semitones. The result replaces the voice's earlier offset and also reaches voices that
        // are releasing.
        std::memcpy(&bend, message + 16, sizeof bend);
        if (!std::isfinite(bend)) return true;
        bend = std::clamp(bend, -1.0f, 1.0f);
        const float range = float(bend > 0.0f ? message[20] : message[21]);
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
            if (ModernAnalogVoice* mv = v->state > 0 && v->key == message[1] ? ownState(v) : nullptr)
                mv->pitchOffset = bend * range * logSemitone;
        return true;
    }
    case 0xF0:
    {
        // Likewise a system message of raw MIDI, of any length.
        if (!isPatchRecord(message)) return true;
        // Byte 2 is the key and byte 1 selects the target: 1 sets the timbre, 0 the pressure, and
        // other values change nothing. The present flags record that the voice has received a
        // value of its own.
        float value;
        std::memcpy(&value, message + 8, sizeof value);
        if (!std::isfinite(value)) return true;
        for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        {
            if (v->state <= 0 || v->key != message[2]) continue;
            ModernAnalogVoice* mv = ownState(v);
            if (mv == nullptr) continue;
            if (message[1] == 1)
            {
                mv->timbre = value;
                mv->timbrePresent = true;
            }
            else if (message[1] == 0)
            {
                mv->pressure = value;
                mv->pressurePresent = true;
            }
        }
        return true;
    }
    case 0x40:
    case 0xB0:
        handleController(message[1], float(message[2]) / 127.0f);
        return true;
    case 0x50:
    case 0xD0:
        channelPressure = float(message[1]) / 127.0f;
        controllersChanged = true;
        return true;
    case 0x60:
    case 0xA0:
        keyPressure[message[1] & 127] = float(message[2]) / 127.0f;
        return true;
    case 0x30:
    {
        const TarnMidiEvent e = TarnMidiEvent::fromBytes(message);
        if (!std::isfinite(e.bend)) return true;
        bendValue = std::clamp(e.bend, -1.0f, 1.0f);
        // The record carries separate ranges, the key field for upward bends and the value field
        // for downward ones: 0.5 with an upward range of 12 gives 6 semitones.
        bendSemitones = bendValue * float(bendValue > 0.0f ? e.key : e.value);
        bendOffset = bendSemitones * logSemitone;
        controllersChanged = true;
        return true;
    }
    case 0x70:
    case 0xE0:
        return false;
    default:
        return true;
    }
}

// ---- commands ---------------------------------------------------------------------------------

bool ModernAnalogV2::handleCommand(uint32_t code, int64_t size, void* data)
{
    // Reads the i-th float of the data through memcpy, as the sender's block need not be aligned.
    // It checks neither null nor length, so each command must test the size first.
    auto floatAt = [&](int32_t i)
    {
        float v;
        std::memcpy(&v, static_cast<const char*>(data) + 4 * i, sizeof v);
        return v;
    };
    auto intAt = [&]
    {
        int32_t v;
        std::memcpy(&v, data, sizeof v);
        return v;
    };

    // These commands work without data, or test it themselves, so they are handled before the null
    // check that guards the rest.
    switch (code)
    {
    case commandBulkBegin:
        bulk = true;
        return true;
    case commandBulkEnd:
        bulk = false;
        return true;
    case commandKillVoice:
    {
        TarnVoice* voice = TarnVoiceManager::findVoiceToSteal(activeHead, false);
        if (voice == nullptr) return false;
        // Killed voices use the slots after those for stolen ones, taken in turn, so the two kinds
        // of tail do not mix. The outputs are read before releaseVoice gives the slot back.
        DeclickSlot& slot = declick[stolenSlotCount + nextKillSlot];
        nextKillSlot = (nextKillSlot + 1) % (declickSlotCount - stolenSlotCount);
        slot.left += voice->getOutputLeft();
        slot.right += voice->getOutputRight();
        slot.decay = 0.99f;
        slot.silent = false;
        releaseVoice(voice, nullptr);
        return false;
    }
    case commandSequencer:
        // The address is kept, not a copy, so the sender's object has to outlive its use here.
        if (data != nullptr) sequencer = static_cast<StepSequencerV2*>(data);
        return false;
    default:
        break;
    }

    if (data == nullptr) return false;
    switch (code)
    {
    case commandBaseFolder:
    {
        // A positive size bounds the text, a negative one means it is read up to its terminator.
        // Empty text leaves the earlier folder in place.
        if (size == 0) return false;
        const char* text = static_cast<const char*>(data);
        if (text[0] == '\0') return false;
        // Kept whole: a folder cut short would name another place.
        presetFolder.assign(text, size > 0 ? strnlen(text, size_t(size)) : std::strlen(text));
        return false;
    }
    case commandSaveModulator1:
    case commandSaveModulator2:
        if (size == 4) saveModulatorPreset(code == commandSaveModulator1 ? 0 : 1, intAt());
        return false;
    case commandBank1:
    case commandBank2:
    {
        // At most 127 characters are copied, which leaves the 128th byte for the terminator. The
        // name and its flag are updated before the preset's row is refreshed and its value applied
        // again, so both steps find the new bank.
        if (size > 127) return false;
        const int32_t m = code == commandBank1 ? 0 : 1;
        const char* text = static_cast<const char*>(data);
        const size_t length = size > 0 ? strnlen(text, size_t(size)) : strnlen(text, 127);
        std::memcpy(bankName[m], text, length);
        bankName[m][length] = '\0';
        bankFlag[m] = std::strcmp(bankName[m], "Bank A") == 0;
        refreshSwap(m == 0 ? ModernAnalogTable::mod1Preset : ModernAnalogTable::mod2Preset);
        reapply(m == 0 ? ModernAnalogTable::mod1Preset : ModernAnalogTable::mod2Preset);
        return false;
    }
    case commandClick:
        if (size != 8) return false;
        click.highTone = floatAt(0) > 0.5f;
        {
            // The level rises with the square of the sent value: 1 gives 0.25 and 0.5 gives
            // 0.0625. A value that is not finite leaves the earlier level, and the click is still
            // requested for the next renderClick.
            const float v = floatAt(1);
            if (std::isfinite(v)) click.level = 0.25f * v * v;
        }
        click.requested = true;
        return false;
    case commandSmoothing1:
    case commandSmoothing2:
    {
        if (size != 4) return false;
        const int32_t c = code == commandSmoothing1 ? 0 : 1;
        // The frequency itself is stored beside its coefficient so that prepare can work the
        // coefficient out again for a new rate.
        sequencerSmoothing[c] = floatAt(0);
        sequencerCoefficient[c] = sequencerCoefficientFor(sequencerSmoothing[c]);
        return false;
    }
    case commandControl1:
    case commandControl2:
    {
        if (size != 4) return false;
        const float v = floatAt(0);
        // Sets a target that renderInternal approaches step by step; a value that is not finite
        // would stay in the smoothed control for good, so it is dropped.
        if (std::isfinite(v)) sequencerControl[code == commandControl1 ? 0 : 1] = v;
        return false;
    }
    case commandGate:
    case commandNote:
    case commandVelocity:
    {
        // The sequencer sends these as floats, already in the 0 … 1 range the rows read.
        if (size != 4) return false;
        const float v = floatAt(0);
        if (std::isfinite(v))
            (code == commandGate   ? sequencerGate
             : code == commandNote ? sequencerNote
                                   : sequencerVelocity) = v;
        return false;
    }
    case commandLegato:
        // Any non-zero byte means legato; noteOn reads the flag to decide on a glide when the
        // glide mode is 2.
        if (size == 1) sequencerLegato = *static_cast<const uint8_t*>(data) != 0;
        return false;
    default:
        return false;
    }
}
} // namespace Duzar::Ruzave
