#include "modules/adapters/ReruTarnEffect.h"

#include "dsp/effects/dynamics/Maximizer.h"
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/foundation/TarnEffect.h"
#include "dsp/foundation/vqParameterType.h"
#include "engine/instrument/ReruInstrument.h"
#include "framework/dsp/VectorOps.h"
#include "framework/modules/VoiceManager.h"
#include "framework/shell/ShellServices.h"
#include "framework/threads/ThreadCalls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Reru
{
namespace
{
/** What the effect's input of a piece shows: whether any sample is above the library's threshold
    of silence (a NaN counts as signal: the rack's check of the output must see it), and whether any
    is other than zero. */
struct PieceLevel
{
    bool aboveSilence = false;
    bool nonZero = false;
};

/** The frames levelOf() reads before it first looks whether it has its answer (a piece with
    signal mostly has it there), and then between looks. */
constexpr std::int32_t firstLevelStretch = 8;
constexpr std::int32_t levelStretch = 32;
static_assert(firstLevelStretch == 8, "the first look reads two vectors of four");

/** Whether one of the eight samples from samples on is above silence in magnitude (a NaN or an
    infinity too): the look that answers for most pieces with signal, without the general scan's
    set-up. */
bool firstFramesAboveSilence(const float* samples, std::uint32_t silentLimit)
{
    // Magnitudes' bits are below 2^31: signed compares order them as unsigned ones would.
    const auto limit = static_cast<std::int32_t>(silentLimit);
#if PLUME_VECTOR_OPS_SSE
    const __m128i mask = _mm_set1_epi32(0x7fffffff);
    const __m128i bound = _mm_set1_epi32(limit);
    const __m128i a = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(samples)), mask);
    const __m128i b = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(samples + 4)), mask);
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi32(a, bound), _mm_cmpgt_epi32(b, bound))) != 0;
#else
    bool above = false;
    for (int i = 0; i < firstLevelStretch; ++i)
    {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof(bits));
        above = above || static_cast<std::int32_t>(bits & 0x7fffffffu) > limit;
    }
    return above;
#endif
}

PieceLevel levelOf(float* const* buffers, std::int32_t at, std::int32_t frames, std::uint32_t silentLimit)
{
    if (frames >= firstLevelStretch && firstFramesAboveSilence(buffers[0] + at, silentLimit))
        return PieceLevel{true, true};
    // A sample above silence is not zero either: the first one answers for the whole piece. Where
    // the reading stops changes only the cost, never the answer.
    PieceLevel level;
    for (int c = 0; c < 2; ++c)
        for (std::int32_t done = 0; done < frames;)
        {
            bool nonZero = false;
            const std::int32_t stretch = done == 0 && c == 0 ? firstLevelStretch : levelStretch;
            const std::int32_t n = std::min(stretch, frames - done);
            if (Vuvazi::Dsp::anyMagnitudeAbove(buffers[c] + at + done, n, silentLimit, nonZero))
                return PieceLevel{true, true};
            level.nonZero = level.nonZero || nonZero;
            done += n;
        }
    return level;
}

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

/** The library's threshold of silence: no sample above it in magnitude. */
const std::uint32_t silentBits = bitsOf(Duzar::Ruzave::TarnEffect::silenceThreshold);

bool isUsableTempo(double bpm)
{
    return std::isfinite(bpm) && bpm >= ReruTarnEffectBase::minimumTempo &&
           bpm <= ReruTarnEffectBase::maximumTempo;
}
} // namespace

std::int64_t TarnLatency<Duzar::Ruzave::Maximizer>::read(Duzar::Ruzave::Maximizer& effect)
{
    return std::max<std::int64_t>(effect.getLatency(), 0);
}

void TarnReprepare<Duzar::Ruzave::StereoReverb>::after(Duzar::Ruzave::StereoReverb& effect)
{
    effect.handleCommand(Duzar::Ruzave::StereoReverb::clearCommand, 0, nullptr);
}

/** The idle request queued to the audio thread. It outlives a module that goes while a request
    is queued: the queued call then only frees it. */
struct ReruTarnEffectBase::IdleTicket
{
    static constexpr int free = 0;
    static constexpr int queued = 1;
    static constexpr int orphaned = 2;

    explicit IdleTicket(ReruTarnEffectBase* module) : module(module) {}

    ReruTarnEffectBase* module;
    std::atomic<int> state{free};
};

ReruTarnEffectBase::ReruTarnEffectBase(ReruInstrument* owner, const std::string& uid)
    : ReruEffect(owner, uid), tarnSettings(new ReruTarnSettings()), idleTicket(new IdleTicket(this))
{
    settings = tarnSettings;
}

ReruTarnEffectBase::~ReruTarnEffectBase()
{
    settings = nullptr;
    delete tarnSettings;
    if (idleTicket->state.exchange(IdleTicket::orphaned) != IdleTicket::queued) delete idleTicket;
}

void ReruTarnEffectBase::initialiseStreamInfo()
{
    // The hub a module reports to never changes: its shell is looked up once, and so is the
    // transport, which the shell keeps in one place and brings up to date at every block.
    shell = getShell();
    hostTransport = shell != nullptr ? shell->getHostTransport() : nullptr;
    streamInfo.setSampleRate(getSampleRate());
    streamInfo.blockSize = std::max(getControlPeriod(), 1);
    streamInfo.inputs = 2;
    streamInfo.outputs = 2;
    const double tempo = getTempo();
    if (isUsableTempo(tempo))
    {
        streamInfo.setTempo(tempo);
        lastGoodTempo = tempo;
    }
}

const Duzar::Ruzave::vqParameterDescriptor* ReruTarnEffectBase::descriptorOf(std::int32_t index)
{
    if (index < numEffectParameters) return nullptr;
    return getWrappedEffect().getParameterDescriptor(index - numEffectParameters);
}

void ReruTarnEffectBase::setSampleRate(float rate)
{
    streamInfo.setSampleRate(rate);
    getWrappedEffect().prepare(&streamInfo);
}

std::int32_t ReruTarnEffectBase::getNumParameters()
{
    return static_cast<std::int32_t>(getWrappedEffect().getParameterCount(1)) + numEffectParameters;
}

std::string ReruTarnEffectBase::getParameterName(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterName(index);
    const auto* descriptor = descriptorOf(index);
    return descriptor != nullptr && descriptor->name != nullptr ? descriptor->name : "???";
}

float ReruTarnEffectBase::getParameterDefault(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterDefault(index);
    const auto* descriptor = descriptorOf(index);
    return descriptor != nullptr ? descriptor->defaultValue : 0.0f;
}

std::int32_t ReruTarnEffectBase::getParameterKind(std::int32_t index)
{
    if (index < numEffectParameters) return ReruEffect::getParameterKind(index);
    const auto* descriptor = descriptorOf(index);
    return descriptor != nullptr && descriptor->type != nullptr ? descriptor->type->getStepCount() : 0;
}

std::int32_t ReruTarnEffectBase::getParameterAutomationKind(std::int32_t index)
{
    const auto* descriptor = descriptorOf(index);
    if (descriptor != nullptr && descriptor->type != nullptr &&
        descriptor->type->getTypeCode() == Duzar::Ruzave::vqParameterType::codeOnOff)
        return 2;
    return ReruEffect::getParameterAutomationKind(index);
}

std::pair<float, float> ReruTarnEffectBase::getParameterRange(std::int32_t index)
{
    const auto* descriptor = descriptorOf(index);
    if (descriptor == nullptr || descriptor->type == nullptr) return {0.0f, 100.0f};
    return {descriptor->type->normalisedToValue(0.0f), descriptor->type->normalisedToValue(1.0f)};
}

float ReruTarnEffectBase::parseParameterText(std::int32_t index, const std::string& text)
{
    const auto* descriptor = descriptorOf(index);
    if (descriptor == nullptr || descriptor->type == nullptr)
        return ReruEffect::parseParameterText(index, text);
    return descriptor->type->textToNormalised(text.c_str(), getParameter(index));
}

float ReruTarnEffectBase::normalizeParameterValue(std::int32_t index, float value)
{
    const auto* descriptor = descriptorOf(index);
    if (descriptor == nullptr || descriptor->type == nullptr)
        return ReruEffect::normalizeParameterValue(index, value);
    // "%f" of the largest float is 47 digits long: the buffer holds any value.
    char text[64];
    std::snprintf(text, sizeof(text), "%f", static_cast<double>(value));
    return descriptor->type->textToNormalised(text, getParameter(index));
}

std::string ReruTarnEffectBase::getParameterDisplay(std::int32_t index, float value)
{
    const auto* descriptor = descriptorOf(index);
    if (descriptor == nullptr || descriptor->type == nullptr)
        return ReruEffect::getParameterDisplay(index, value);
    char text[256] = {};
    descriptor->type->valueWithUnitText(text, sizeof(text), value);
    return text;
}

void ReruTarnEffectBase::updateTempo()
{
    if (shell != nullptr && shell->hasHostTempo())
    {
        const double tempo = shell->getTempo();
        if (isUsableTempo(tempo))
        {
            lastGoodTempo = tempo;
            tempoKnown = true;
        }
    }
    if (!tempoKnown) return;
    streamInfo.setTempo(lastGoodTempo);
    getWrappedEffect().tempoChanged(tempoChangedFlag, 0.0f);
}

void ReruTarnEffectBase::controlTick()
{
    updateTempo();
    ReruEffect::controlTick();
}

Vuvazi::IVoiceManager* ReruTarnEffectBase::createVoiceManager()
{
    return new Vuvazi::VoiceManager<Voice>(this);
}

void ReruTarnEffectBase::setProcessingLevel(std::uint8_t level)
{
    ReruEffect::setProcessingLevel(level == 0 ? 1 : level);
}

void ReruTarnEffectBase::onIdle()
{
    int expected = IdleTicket::free;
    // One request at a time: a request still queued covers this idle event too.
    if (!idleTicket->state.compare_exchange_strong(expected, IdleTicket::queued)) return;
    Vuvazi::AudioCallsQueue* queue =
        ownerInstrument != nullptr ? ownerInstrument->getThreadCalls().audioCalls : nullptr;
    if (queue == nullptr || !queue->push(&ReruTarnEffectBase::runQueuedIdle, idleTicket, nullptr))
        idleTicket->state.store(IdleTicket::free);
}

void ReruTarnEffectBase::runQueuedIdle(void* data, void*)
{
    auto* ticket = static_cast<IdleTicket*>(data);
    if (ticket->state.load() == IdleTicket::orphaned)
    {
        delete ticket;
        return;
    }
    ticket->module->runIdle();
    int expected = IdleTicket::queued;
    if (!ticket->state.compare_exchange_strong(expected, IdleTicket::free)) delete ticket;
}

void ReruTarnEffectBase::runIdle()
{
    getWrappedEffect().reset();
}

inline __attribute__((always_inline)) void
ReruTarnEffectBase::writePosition(const Vuvazi::HostTransport* transport, std::int32_t frameInCall)
{
    if (transport != nullptr && transport->hasPosition)
    {
        streamInfo.phaseOrigin = transport->barStart;
        if (transport->hasTimeSignature) streamInfo.beatsPerBar = transport->beatsPerBar;
    }
    if (transport != nullptr && transport->playing && transport->hasPosition)
        ownPosition = transport->position +
                      static_cast<double>(transport->frame + frameInCall) * streamInfo.beatsPerSample;
    streamInfo.position = ownPosition;
}

// In line in the voice's render, its one caller, with the position's writing: a piece costs the
// effect's call and little more.
inline __attribute__((always_inline)) void
ReruTarnEffectBase::renderEffect(float** inputs, float** outputs, std::int32_t offset, std::int32_t frames)
{
    Duzar::Ruzave::vqDSP& effect = *wrappedEffect;
    const std::int32_t blockSize = std::max(streamInfo.blockSize, 1);
    for (std::int32_t done = 0; done < frames;)
    {
        const std::int32_t piece = std::min(blockSize, frames - done);
        writePosition(hostTransport, done);
        // The effect hears of a silent piece; once its tail has run out it answers with a silent
        // output and skips its work, and the first piece that is not silent wakes it.
        const std::int32_t at = offset + done;
        const PieceLevel level =
            tellsSilence ? levelOf(inputs, at, piece, silentBits) : PieceLevel{true, true};
        std::int64_t flags = !level.aboveSilence ? Duzar::Ruzave::vqDSP::flagInputSilent : 0;
        effect.process(inputs, outputs, piece, &flags, at);
        asleep = (flags & Duzar::Ruzave::vqDSP::flagOutputSilent) != 0;
        // A sleeping effect writes nothing: what its output buffers hold is the input (in place) or
        // whatever the rack left there, and neither is the silence it reported (but for zeros in
        // place).
        if (asleep)
            for (int c = 0; c < 2; ++c)
                if (level.nonZero || outputs[c] != inputs[c])
                    std::memset(outputs[c] + at, 0, sizeof(float) * static_cast<std::size_t>(piece));
        ownPosition += static_cast<double>(piece) * streamInfo.beatsPerSample;
        done += piece;
    }
}

bool ReruTarnEffectBase::Voice::render(float** inputs, float** outputs, std::int32_t offset,
                                       std::int32_t frames)
{
    // The voice's module is always there: the reference's cast needs no test for null.
    if (frames > 0) static_cast<ReruTarnEffectBase&>(*module).renderEffect(inputs, outputs, offset, frames);
    return true;
}

void ReruTarnEffectBase::Voice::setParameter(std::int32_t index, float value)
{
    if (index < numEffectParameters) return;
    static_cast<ReruTarnEffectBase*>(module)->getWrappedEffect().setParameter(index - numEffectParameters,
                                                                              value);
}

void ReruTarnEffectBase::Voice::prepare()
{
    auto* owner = static_cast<ReruTarnEffectBase*>(module);
    owner->getWrappedEffect().prepare(&owner->streamInfo);
    owner->afterReprepare();
}
} // namespace Reru
