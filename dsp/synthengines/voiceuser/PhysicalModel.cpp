#include "dsp/synthengines/voiceuser/PhysicalModel.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/content/Content.h"
#include "dsp/patch/content/Sample.h"
#include "dsp/patch/voices/TarnMidiEvent.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);

const vqParameterDescriptor table[PhysicalModel::parameterCount] = {
    {"Formant", "Formant", &percentType, "e.g. Body size", 0, 0, 0.5f, 0},
    {"Damping", "Damping", &percentType, "e.g. String thickness", 1, 0, 0.95f, 0},
    {"Inharmonic", "Inharmonic", &percentType, "Harmonic stretch amount", 2, 0, 0.0f, 0},
    {"Content", nullptr, nullptr, nullptr, 3, vqParameterDescriptor::groupText, 0.0f, 0},
};

constexpr double pi = 3.14159265358979323846;
/** The largest allpass coefficient magnitude: from 1 on its pole leaves the unit circle. */
constexpr double maxAllpass = 0.9999;
} // namespace

void PhysicalModel::loopDelay(float f, float c, float g, int32_t& wholeSamples, float& allpass)
{
    // In double: at low notes the period runs to thousands of samples, and its float rounding
    // alone would move the allpass's fraction of a sample.
    const double fd = f;
    // The whole loop delay, less the low-pass's own delay; the allpass supplies the rest (half a
    // sample to a sample and a half, plus the stretch).
    const double p = 1.0 / fd - (1.0 / double(c) - 1.0);
    wholeSamples = std::max(1, int32_t(p - 0.5 - std::floor(double(g) / fd)));
    const double d = p - double(wholeSamples);
    const double w = pi * fd;
    const double t = std::tan((d - 1.0) * w);
    double k = -t / (std::cos(2.0 * w) * t + std::sin(2.0 * w));
    // Near half the rate, at low damping and at a strong stretch the design leaves the allpass
    // unstable (|k| >= 1), and a held note would grow without bound.
    if (!(std::abs(k) <= maxAllpass)) k = k > 0.0 ? maxAllpass : -maxAllpass;
    allpass = float(k);
}

PhysicalModel::PhysicalModel(vqDSP_Parent* parent, vqStreamInfo* info) : vqDSP(parent, info)
{
    setParameterTable(table, visibleParameters, parameterCount);
    if (info != nullptr && info->sampleRate > 0.0f) samplePeriod = 1.0f / info->sampleRate;
    exciterTranspose = 48.0f * values[pFormant] - 24.0f;
    damping = 0.9f * values[pDamping] + 0.1f;
    inharmonicity = 0.5f * values[pInharmonic];
    TarnPatchBase* owner = findPatch(parent);
    if (auto* p = dynamic_cast<TarnPatch*>(owner)) contentManager = p->getContentManager();
    attachToPatch(owner);
}

PhysicalModel::~PhysicalModel()
{
    releaseAllVoices();
    if (contentItem != nullptr) contentItem->release();
    contentItem = nullptr;
    contentMap = nullptr;
}

void PhysicalModel::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = values[index];
    switch (index)
    {
    case pFormant:
        exciterTranspose = 48.0f * x - 24.0f;
        break;
    case pDamping:
        damping = 0.9f * x + 0.1f;
        break;
    case pInharmonic:
        inharmonicity = 0.5f * x;
        break;
    default:
        break;
    }
    ++version;
}

bool PhysicalModel::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code != uint32_t(contentIndex)) return vqDSP::handleCommand(code, size, data);
    const char* text = static_cast<const char*>(data);
    TarnContentItem* item = nullptr;
    if (text != nullptr && contentManager != nullptr)
    {
        const size_t length = size > 0 ? strnlen(text, size_t(size)) : std::strlen(text);
        const std::string path(text, length);
        item = contentManager->load(path.c_str(), true, false);
    }
    // The old item may still feed sounding voices: it is given back once none of them plays it.
    retired.push(contentItem);
    contentItem = item;
    contentMap = dynamic_cast<SampleMap*>(item);
    return true;
}

const void* PhysicalModel::getProperty(uint32_t code, size_t* size)
{
    if (code != uint32_t(contentIndex)) return vqDSP::getProperty(code, size);
    const char* name = contentItem != nullptr ? contentItem->getName() : nullptr;
    if (size != nullptr) *size = name != nullptr ? std::strlen(name) + 1 : 0;
    return name;
}

bool PhysicalModel::prepare(vqStreamInfo* info)
{
    releaseAllVoices();
    vqDSP::prepare(info);
    const float rate =
        streamInfo != nullptr && streamInfo->sampleRate > 0.0f ? streamInfo->sampleRate : 44100.0f;
    cache.configure(int32_t(0.05f * rate), cacheTarget);
    samplePeriod = 1.0f / rate;
    for (int32_t i = 0; i < visibleParameters; ++i)
        setParameter(i, values[i]);
    return true;
}

void PhysicalModel::reset()
{
    vqDSP::reset();
    cache.refill();
}

bool PhysicalModel::holds(const TarnVoice* voice) const
{
    for (const TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (v == voice) return true;
    return false;
}

void PhysicalModel::freeVoice(TarnVoice* voice, float* declick)
{
    if (holds(voice))
    {
        PhysicalModelVoice* v = modelVoice(voice);
        cache.recycle(v->buffer);
        v->buffer = nullptr;
    }
    TarnVoiceUser::freeVoice(voice, declick);
}

void PhysicalModel::stealVoice(TarnVoice* voice, float*)
{
    PhysicalModelVoice* v = modelVoice(voice);
    v->decay = fastDecay;
    v->note = 0;
}

void PhysicalModel::stealQueuedVoice(TarnVoice* voice, float* declick)
{
    stealVoice(voice, declick);
}

void PhysicalModel::startNote(int32_t note, int32_t velocity)
{
    if (contentMap == nullptr) return;
    SampleMap::Zone* zone = contentMap->findZone(note, velocity);
    if (zone == nullptr) return;
    // A pool whose slots are smaller than the voice would be written past its slots.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    TarnVoice* voice = allocateVoice(0, nullptr);
    if (voice == nullptr) return;
    PhysicalModelVoice* v = modelVoice(voice);
    voice->key = note;
    v->note = note;
    v->engine = this;
    // Differs from the engine's version whatever it is: the first render designs the loop.
    v->versionSeen = version + 1u;
    v->content = contentItem;
    v->exciter = SamplePlayer{};
    v->exciter.pitchFactor = 1.0f;
    v->exciter.holdsReference = false;
    v->exciter.start(dynamic_cast<Sample*>(zone->sample), zone->tune + exciterTranspose, samplePeriod);
    v->frequency = 440.0f * std::exp(float(boundedNoteKey(note, 0) - 69) * 0.0577622f) * samplePeriod;
    v->buffer = nullptr;
    v->writePosition = v->readPosition = 0;
    v->feedback = 0.0f;
    v->allpassOutput = v->allpassInput = v->lowPass = 0.0f;
    v->allpassCoefficient = 0.0f;
    v->lowPassCoefficient = damping;
    const float vel = float(velocity);
    v->amplitude = (vel * vel + 127.0f) * zone->gain * 2e-5f;
    v->decay = heldDecay;
}

void PhysicalModel::releaseKey(int32_t note, float decay)
{
    for (TarnVoice* voice = activeHead; voice != nullptr; voice = voice->nextInUser)
    {
        PhysicalModelVoice* v = modelVoice(voice);
        if (v->note != note) continue;
        v->decay = decay;
        v->note = 0;
    }
}

bool PhysicalModel::handleMidiMessage(const uint8_t* message, int64_t)
{
    if (message == nullptr) return false;
    // Whole statuses: only the channel-1 forms of the plain messages are taken.
    switch (message[0])
    {
    case TarnMidiEvent::noteOn:
    case 0x90:
        if (message[2] > 0)
            startNote(message[1], boundedVelocity(message[2]));
        else
            releaseKey(message[1], releaseDecay);
        return true;
    case TarnMidiEvent::noteOff: // the patch's own note-off
    case 0x80:
        releaseKey(message[1], message[2] == 128 ? fastDecay : releaseDecay);
        return true;
    default:
        return false;
    }
}

bool PhysicalModel::voicesPlay(const TarnContentItem* item) const
{
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (modelVoice(v)->content == item) return true;
    return false;
}

bool PhysicalModel::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    PhysicalModelVoice* v = modelVoice(voice);
    if (v->buffer == nullptr)
    {
        v->buffer = cache.acquire();
        // No free line: silent and alive, and asked again at the next block.
        if (v->buffer == nullptr) return true;
        // The samples read before the loop first feeds back are weighted by 0, but they must be
        // numbers: a line fresh from the allocator holds whatever bytes were there, and 0 × NaN
        // would fill the loop with NaN.
        std::fill(v->buffer->samples, v->buffer->samples + v->buffer->length, 0.0f);
    }
    float* line = v->buffer->samples;
    const int32_t length = v->buffer->length;
    if (v->versionSeen != version)
    {
        v->versionSeen = version;
        int32_t whole;
        loopDelay(v->frequency, damping, inharmonicity, whole, v->allpassCoefficient);
        int32_t r = (v->writePosition - whole) % length;
        if (r < 0) r += length;
        v->readPosition = r;
        v->lowPassCoefficient = damping;
    }

    int32_t r = v->readPosition, w = v->writePosition;
    float feedback = v->feedback, apOut = v->allpassOutput, apIn = v->allpassInput, lp = v->lowPass;
    float amplitude = v->amplitude;
    const float k = v->allpassCoefficient, c = v->lowPassCoefficient, decay = v->decay;
    SamplePlayer& exciter = v->exciter;
    const bool exciting =
        exciter.sample != nullptr && exciter.endIndex > 0 && exciter.effectiveIncrement != 0.0f;
    // One string loop for both cases; once the exciter has ended it would only deliver zeros, so
    // that loop neither reads it nor adds it to the line and the right side.
    const auto run = [&](auto excited)
    {
        constexpr bool withExciter = decltype(excited)::value;
        SamplePlayer player = exciter;
        for (int32_t i = 0; i < frames; ++i)
        {
            float x, eR = 0.0f;
            if constexpr (withExciter)
            {
                float eL;
                SampleReader(player, eL, eR);
                x = eL * (2.0f + randomUnipolar());
                x += feedback * line[r];
            }
            else
                x = feedback * line[r];
            if (++r == length)
            {
                r = 0;
                feedback = 1.0f;
            }
            const float y = k * (x - apOut) + apIn;
            apOut = y;
            apIn = x;
            lp += (y - lp) * c;
            line[w] = lp;
            if (++w == length) w = 0;
            float out;
            if constexpr (withExciter)
                out = amplitude * (lp + amplitude * eR);
            else
                out = amplitude * lp;
            amplitude *= decay;
            left[i] += out;
            right[i] += out;
        }
        if constexpr (withExciter) exciter = player;
    };
    if (exciting)
        run(std::true_type{});
    else
        run(std::false_type{});
    v->readPosition = r;
    v->writePosition = w;
    v->feedback = feedback;
    v->allpassOutput = apOut;
    v->allpassInput = apIn;
    v->lowPass = lp;
    v->amplitude = amplitude;

    if (v->note != 0)
    {
        voice->stealPriority = voice->priority + 1.0f + amplitude;
        return true;
    }
    voice->stealPriority = voice->priority + amplitude;
    if (amplitude > endLevel) return true;
    cache.recycle(v->buffer);
    v->buffer = nullptr;
    return false;
}

int64_t PhysicalModel::process(const float* const* inputs, float* const* outputs, int64_t frames,
                               int64_t* flags, int64_t offset)
{
    vqDSP::process(inputs, outputs, frames, flags, offset);
    // Retired content goes back to the manager once no voice that started with it still sounds;
    // handing it back moves a queue node, so nothing is freed here.
    while (TarnContentItem* first = retired.front())
    {
        if (voicesPlay(first)) break;
        retired.pop(contentManager);
    }
    processVoicesOf<&PhysicalModel::renderVoice>(this, outputs, frames, flags, offset);
    return 0;
}
} // namespace Duzar::Ruzave
