/*
 * Plays a loaded sample map as a polyphonic instrument. A path command loads the map, each note
 * looks up a zone in it and starts a player in a pool voice, and each block adds the active voices
 * to the outputs through one filter per channel. Voices point at the map without holding a
 * reference, so a replaced map waits in a queue until the active voices no longer use it. The
 * queue is served from the block call, one item at a time.
 */
#include "dsp/synthengines/voiceuser/Sampler.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/patch/content/Content.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterDescriptor contentRow = {
    "Content", nullptr, nullptr, nullptr, Sampler::contentIndex, vqParameterDescriptor::groupText, 0.0f, 0};
} // namespace

Sampler::Sampler(vqDSP_Parent* parent, vqStreamInfo* info) : DetuneShapeSubSynth(parent, info, contentRow)
{
    // Without a patch above the parent the manager stays null, and a command carrying a new path
    // is then refused.
    if (auto* p = dynamic_cast<TarnPatch*>(findPatch(parent))) contentManager = p->getContentManager();
    prepare(info);
}

Sampler::~Sampler()
{
    // Voices go first: they point at the map that is queued next.
    releaseAllVoices();
    retired.push(contentItem);
    contentItem = nullptr;
}

bool Sampler::handleCommand(uint32_t code, int64_t size, void* data)
{
    if (code != uint32_t(contentIndex)) return TarnSynth::handleCommand(code, size, data);
    const char* text = static_cast<const char*>(data);
    if (text == nullptr || text[0] == 0) return false;
    // With a positive size the text need not be terminated; otherwise its terminator sets the
    // length.
    const size_t length = size > 0 ? strnlen(text, size_t(size)) : std::strlen(text);
    // The path already loaded counts as success without a reload. Lengths are compared first, so
    // "kit" does not match a stored "kit2".
    if (contentPath != nullptr && std::strlen(contentPath.get()) == length &&
        std::strncmp(contentPath.get(), text, length) == 0)
        return true;
    if (contentManager == nullptr) return false;
    std::string path(text, length);
    TarnContentItem* item = contentManager->load(path.c_str(), true, false);
    auto* map = dynamic_cast<SampleMap*>(item);
    if (map == nullptr)
    {
        // Nothing stored: the same path sent again tries the load again.
        if (item != nullptr) item->release();
        return false;
    }
    // 24-bit data is prepared here, off the audio thread, for the reader's float path.
    if (auto* s = dynamic_cast<Sample*>(map); s != nullptr && s->format != 16 && s->format != 32)
        s->convertToFloat();
    contentPath = std::make_unique<char[]>(length + 1);
    std::memcpy(contentPath.get(), text, length);
    contentPath[length] = 0;
    // The old map is queued rather than released here, because sounding voices may still read its
    // samples; process() takes it out later.
    retired.push(contentItem);
    contentItem = map;
    return true;
}

const void* Sampler::getProperty(uint32_t code, size_t* size)
{
    if (code != uint32_t(contentIndex)) return TarnSynth::getProperty(code, size);
    const char* name = contentItem != nullptr ? contentItem->getName() : nullptr;
    // The size counts the terminator: a name of three characters gives 4, no name gives 0.
    if (size != nullptr) *size = name != nullptr ? std::strlen(name) + 1 : 0;
    return name;
}

void Sampler::startNote(const TarnMidiEvent& e, bool glide)
{
    // A pool whose slots are too small for this voice would be written past its slots.
    if (contentItem == nullptr || getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    TarnVoice* voice = allocateVoice(0, nullptr);
    if (voice == nullptr) return;
    SamplerVoice* v = samplerVoice(voice);
    v->detuneBase = v->detuneCell = detune;
    initVoice(voice, e, glide);
    v->content = contentItem;
    const int32_t k = boundedNoteKey(e.key, e.noteKeyOffset());
    SampleMap::Zone* zone = contentItem->findZone(k, e.value);
    Sample* sample = zone != nullptr ? dynamic_cast<Sample*>(zone->sample) : nullptr;
    // The cleared player holds no reference, so the sample lives only as long as the map in
    // v->content. pitchFactor must be set before start(), which multiplies the increment by it; at
    // 0 the position would never move.
    v->player = SamplePlayer{};
    v->player.pitchFactor = 1.0f;
    if (sample == nullptr)
    {
        // The voice is already allocated when no zone fits. Null content makes renderVoice()
        // report it as ended at its next block.
        v->content = nullptr;
        return;
    }
    const int32_t root = zone->rootKey < 1 ? 60 : zone->rootKey;
    const float tuning = boundedFineOffset(e.semitoneOffset);
    // Key 72 on a zone with root 60 and no tuning gives 12 semitones, a factor of 2: a 44100 Hz
    // sample at 44100 Hz output then moves 2 frames per output sample.
    v->player.start(sample, float(k - root) + tuning + zone->tune, 1.0f / sampleRate);
    for (auto& f : v->filters)
        f = SamplerVoice::Filter{};
}

// Walks the active voices, so the answer holds only until the next note or content change.
bool Sampler::voicesPlay(const TarnContentItem* item) const
{
    for (TarnVoice* v = activeHead; v != nullptr; v = v->nextInUser)
        if (samplerVoice(v)->content == item) return true;
    return false;
}

bool Sampler::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    SamplerVoice* v = samplerVoice(voice);
    TarnSynthVoice* s = &v->common;
    if (v->content == nullptr) return false;
    // The samples between two control steps run on local copies of the player, the filters and
    // the gain ramps: written through the output pointers, the fields themselves would have to
    // be stored and read again for every sample.
    const bool started = runControlSteps(
        voice, frames,
        [&]
        {
            // Both channels share one pair of coefficients, renewed once per control step.
            float d, k;
            filterCoefficients(s->cutoff, s->resonance, d, k);
            for (auto& f : v->filters)
            {
                f.d = d;
                f.k = k;
            }
        },
        [&](int32_t begin, int32_t end)
        {
            SamplePlayer player = v->player;
            SamplerVoice::Filter filterLeft = v->filters[0], filterRight = v->filters[1];
            float leftGain = s->leftGain, rightGain = s->rightGain;
            const float leftStep = s->leftStep, rightStep = s->rightStep;
            for (int32_t i = begin; i < end; ++i)
            {
                float inL, inR;
                SampleReader(player, inL, inR);
                left[i] += filterSample(filterLeft, inL) * leftGain;
                leftGain += leftStep;
                right[i] += filterSample(filterRight, inR) * rightGain;
                rightGain += rightStep;
            }
            v->player = player;
            v->filters[0] = filterLeft;
            v->filters[1] = filterRight;
            s->leftGain = leftGain;
            s->rightGain = rightGain;
        });
    // A start delay that outlasts the block: the voice waits.
    if (!started) return true;
    // A sample that ran out has increment 0. The voice still goes on until the filters have rung
    // down, so that a resonant tail is not cut off.
    if (v->player.increment == 0.0f && std::abs(v->filters[0].y4) + std::abs(v->filters[1].y4) < 1e-6f)
        return false;
    voice->stealPriority = float(voice->state) + voice->priority + s->gain;
    return !s->ampEnv.isFinished();
}

int64_t Sampler::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                         int64_t offset)
{
    // Only the front item is tested, once per block: while a voice still plays it, the items
    // behind it wait too.
    if (TarnContentItem* first = retired.front(); first != nullptr && !voicesPlay(first))
        retired.pop(contentManager);
    TarnSynth::process(inputs, outputs, frames, flags, offset);
    if (activeHead == nullptr || outputs == nullptr) return 0;
    if (flags != nullptr) *flags &= ~int64_t(2);
    // A negative frame count renders nothing.
    const int32_t n = int32_t(std::max<int64_t>(frames, 0));
    renderVoices([&](TarnVoice* v) { return renderVoice(v, outputs[0] + offset, outputs[1] + offset, n); });
    return 0;
}
} // namespace Duzar::Ruzave
