/*
 * Sounds one drum hit. start turns velocity, tuning and the engine's settings into a level, a hold
 * and a decay per component and starts the models that are on. Each render call then waits out the
 * start delay and either replays the engine's cache or runs the audible models through a Sink into
 * the outputs, the cache or both. The cache and its write position belong to the engine, so the
 * voice that records and the voices that replay share them. release, kill and glideTo mostly
 * rewrite decays, holds and modes, which take effect in the next render.
 */
#include "dsp/synthengines/voicemanaged/drumsynth/DrumSynthVoice.h"

#include "dsp/foundation/PitchEvent.h"
#include "dsp/patch/content/Sample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
using Voice = DrumSynth::Voice;

/** Level below which a component is silent and skipped, by DrumSynth::Component. */
constexpr float audibleThreshold[DrumSynth::componentCount] = {
    0.0001f, 0.0001f, 0.00005f, 0.00005f, 0.00005f, 0.00005f, 0.0001f, 0.00005f, 0.00005f, 0.00005f};
/** Level below which the floor decay fades the component out. */
constexpr float floorThreshold[DrumSynth::componentCount] = {0.002f, 0.002f, 0.002f,   0.002f, 0.002f,
                                                             0.002f, 0.002f, 0.00005f, 0.002f, 0.00005f};

/** Adds a contribution to a cache cell, saturating at the 16-bit range: a hit louder than the
    cache's ±1.2 replays clipped instead of jumping to the opposite extreme. */
inline void addToCell(int16_t& cell, float x)
{
    // Bounded before the conversion so that no value makes it undefined.
    float scaled = x * DrumSynth::cacheScale;
    // Written so that a NaN fails the comparison and becomes -65536 too. The bound still leaves
    // room to saturate from the far end: a cell at 32767 plus -65536 gives -32769, which the clamp
    // below turns into -32768.
    scaled = scaled > -65536.0f ? scaled : -65536.0f;
    scaled = scaled < 65536.0f ? scaled : 65536.0f;
    const int32_t sum = int32_t(cell) + int32_t(scaled);
    cell = int16_t(std::clamp(sum, -32768, 32767));
}

/** Where one component's samples go: the outputs times the hit's amplitude (Out), the cache cells
    at unit amplitude (Record), or both; each voice block picks one, so the sample loops carry no
    test of their own. */
template <bool Out, bool Record> struct Sink
{
    // The pointers already stand at the block's first sounding sample, so add counts from 0.
    // Pointers of a side that is switched off are null.
    float* left;
    float* right;
    int16_t* cacheLeft;
    int16_t* cacheRight;
    // Scales the outputs only. The cache stays at unit amplitude so that each replaying hit can
    // apply its own velocity and gain.
    float amplitude;

    inline void add(int32_t i, float l, float r) const
    {
        // The branch that is switched off is not compiled in, so its null pointers are not
        // touched.
        if constexpr (Out)
        {
            left[i] += l * amplitude;
            right[i] += r * amplitude;
        }
        if constexpr (Record)
        {
            addToCell(cacheLeft[i], l);
            addToCell(cacheRight[i], r);
        }
    }
};

// The level that decides whether a component is heard. The resonator falls through two factors, so
// one alone would keep it running after the other has silenced it.
float componentLevel(const Voice::State& s, int32_t c)
{
    return c == DrumSynth::resonator ? s.level[c] * s.resonatorEnvelope : s.level[c];
}
} // namespace

void Voice::start(TarnVoice& head, State& s, const TarnMidiEvent& message, DrumSynth* engine, int32_t mode,
                  int32_t startDelay, float pitchRatio)
{
    // These fields are set even without an engine, so that render finds the null engine and ends
    // the voice at once.
    head.eventQueued = false;
    s.startDelay = startDelay;
    s.glideDelay = 0;
    s.held = true;
    s.glideNote = -1;
    s.mode = mode;
    head.state = 4;
    s.engine = engine;
    head.key = message.key;
    if (engine == nullptr) return;
    // Velocity acts by its square, with 100 as the neutral value. At full sensitivity velocity 50
    // gives 0.25 and 100 gives 1; at sensitivity 0.5 velocity 50 gives 0.5 + 0.125 = 0.625; at 0
    // velocity has no effect.
    const float v = float(boundedVelocity(message.value));
    const float sensitivity = engine->velocitySensitivity;
    s.amplitude = (1.0f - sensitivity + v * v * 0.0001f * sensitivity) * message.gain * engine->volumeGain;
    // A replaying voice needs no component state: its branch in render reads only the amplitude
    // and the playback fields.
    if (mode == playBack)
    {
        s.playbackPosition = 0;
        s.playbackGain = 1.0f;
        s.playbackDecay = 1.0f;
        return;
    }
    // Only mode 0 rewinds the cache here. A recordOnly voice goes on writing at the position it
    // finds in the engine.
    if (mode == playAndRecord) engine->cacheWritePosition = 0;

    s.time = 0.0f;
    const bool content = engine->contentLoaded;
    for (int32_t c = 0; c < componentCount; ++c)
    {
        // The two modal models are the only components that can sound before the engine's content
        // is loaded.
        const bool needsContent = c != modal1 && c != modal2;
        s.on[c] = engine->componentOn[c] && (content || !needsContent);
        s.floorApplied[c] = false;
        s.level[c] = s.on[c] ? 1.0f : 0.0f;
    }
    const ComponentSettings& e = *engine->settings;
    s.resonatorEnvelope = s.on[resonator] ? 1.0f : 0.0f;
    s.resonatorStep = s.on[resonator] ? e.resonatorLinearStep : 0.0f;
    s.playbackGain = 1.0f;
    s.playbackDecay = 1.0f;

    // A component that is off gets 0 for its decay and hold instead of a setting, so nothing from
    // the slot's last hit remains in them.
    auto onOr0 = [&](int32_t c, float x) { return s.on[c] ? x : 0.0f; };
    s.decay[kick] = onOr0(kick, e.kickDecay);
    s.decay[kick9] = onOr0(kick9, e.kick9Decay);
    s.decay[modal1] = onOr0(modal1, e.modalDecay[0]);
    s.decay[modal2] = onOr0(modal2, e.modalDecay[1]);
    s.decay[grain1] = onOr0(grain1, e.grainDecay[0]);
    s.decay[grain2] = onOr0(grain2, e.grainDecay[1]);
    // The factor 1 leaves the resonator's fall to its envelope step until the floor decay, a
    // release or a kill replaces it.
    s.decay[resonator] = onOr0(resonator, 1.0f);
    for (int32_t l = 0; l < 3; ++l)
    {
        s.decay[layer1 + l] = onOr0(layer1 + l, e.layerDecay[l]);
        s.layerHoldDecay[l] = onOr0(layer1 + l, e.layerHoldDecay[l]);
        s.hold[layer1 + l] = onOr0(layer1 + l, e.layerHold[l]);
    }
    s.hold[kick] = onOr0(kick, e.kickHold);
    // A sustained Kick 9 holds for 9.0e7 seconds, nearly three years, so in practice only a
    // release or a kill ends it. One-shot mode overrules sustain and uses the normal hold.
    const bool sustain = e.kick9Sustain && !engine->oneShot;
    s.hold[kick9] = onOr0(kick9, sustain ? 9.0e7f : e.kick9Hold);
    s.hold[modal1] = onOr0(modal1, e.modalHold[0]);
    s.hold[modal2] = onOr0(modal2, e.modalHold[1]);
    s.hold[grain1] = onOr0(grain1, e.grainHold[0]);
    s.hold[grain2] = onOr0(grain2, e.grainHold[1]);
    s.hold[resonator] = 0.0f;

    const float period = engine->samplePeriod;
    const Sample* noise = engine->noiseSample;
    // Without a noise sample the models get a null pointer together with a length of 0.
    const auto* noiseData = noise != nullptr ? reinterpret_cast<const int16_t*>(noise->getData()) : nullptr;
    const int32_t noiseFrames = noise != nullptr ? int32_t(noise->frames) : 0;
    if (s.on[kick]) s.kick.start(e.kick, noiseData, noiseFrames, period, pitchRatio);
    if (s.on[kick9])
    {
        const int16_t* const* tables = engine->getBandTables(0);
        s.kick9.start(e.kick9, tables[0], engine->getBandTableLength(0), period, pitchRatio);
    }
    for (int32_t m = 0; m < 2; ++m)
    {
        if (s.on[modal1 + m]) s.modal[m].start(e.modal[m], period, pitchRatio);
        // Grains and sample layers are started without pitchRatio, unlike the kicks, the modal
        // models and the resonator.
        if (s.on[grain1 + m])
        {
            // Spectra without tables leave the component silent.
            const int32_t spectrum = e.grainSpectrum[m];
            s.grain[m].start(engine->getBandTables(spectrum), e.grain[m],
                             engine->getBandTableLength(spectrum), spectrum == 0, period);
        }
    }
    for (int32_t l = 0; l < 3; ++l)
        if (s.on[layer1 + l])
        {
            // A setting outside the list picks the nearest cymbal instead of reading past the
            // samples.
            const int32_t choice = std::clamp(e.layerSample[l], 0, cymbalCount - 1);
            const Sample* cymbal = engine->getCymbalSample(choice);
            s.layer[l].start(cymbal != nullptr ? reinterpret_cast<const int16_t*>(cymbal->getData())
                                               : nullptr,
                             cymbal != nullptr ? int32_t(cymbal->frames) : 0, choice < 5, e.layer[l], period);
        }
    if (s.on[resonator]) s.resonator.start(e.resonator, noiseData, noiseFrames, period, pitchRatio);
}

// A block passes through the start delay, then takes either the replay branch or the model branch.
// Returning false ends the voice, so each early exit chooses between waiting (true) and being
// finished (false).
bool Voice::render(TarnVoice& head, State& s, float* left, float* right, int32_t n)
{
    DrumSynth* engine = s.engine;
    if (engine == nullptr) return false;
    if (s.startDelay > 0)
    {
        // kill sets state 0, so a hit that was killed while still waiting ends here without a
        // sound.
        if (head.state == 0) return false;
        // With a delay of 100 and blocks of 64, the first block leaves 36; the second skips 36
        // samples and renders the last 28. A delay equal to n goes on with an empty block.
        if (s.startDelay > n)
        {
            s.startDelay -= n;
            return true;
        }
        head.outputLeft = 0.0f;
        head.outputRight = 0.0f;
        if (left != nullptr)
        {
            left += s.startDelay;
            right += s.startDelay;
        }
        n -= s.startDelay;
        s.startDelay = 0;
    }

    if (s.mode == playBack)
    {
        const int16_t* cacheLeft = engine->cacheLeft.get();
        const int16_t* cacheRight = engine->cacheRight.get();
        const int32_t end = engine->cacheWritePosition;
        if (cacheLeft == nullptr) return false;
        const int32_t p = s.playbackPosition;
        // The voice ends with the last recorded frame. A recording begun since it started moves
        // that end back to 0: a voice already past it plays on through its own frames, which the
        // new recording has not reached, until it fades, but never past the cache itself.
        const int32_t limit = p < end ? end : engine->cacheLength;
        // For p = 1000, end = 1200 and n = 512 this gives 200 samples, and the voice ends below.
        // The lower bound of 0 keeps the loops from running on a negative length.
        const int32_t count = std::max(0, std::min(n, limit - p));
        const int16_t* fromLeft = cacheLeft + p;
        const int16_t* fromRight = cacheRight + p;
        // Turns the 16-bit cells back into floats and applies this hit's amplitude, which the
        // recording left out.
        const float scale = cacheUnit * s.amplitude;
        const float decay = s.playbackDecay;
        float gain = s.playbackGain;
        if (left != nullptr && decay == 1.0f)
        {
            // Not released: a constant gain, which the loop can run lanes wide.
            const float g = gain * scale;
            // __restrict promises the compiler that the outputs and the cache do not overlap,
            // which must stay true for every buffer passed in.
            float* __restrict l = left;
            float* __restrict r = right;
            const int16_t* __restrict cl = fromLeft;
            const int16_t* __restrict cr = fromRight;
            for (int32_t i = 0; i < count; ++i)
            {
                l[i] += float(cl[i]) * g;
                r[i] += float(cr[i]) * g;
            }
        }
        else
            for (int32_t i = 0; i < count; ++i)
            {
                // Without outputs the gain still falls, so a released voice fades out on time.
                if (left != nullptr)
                {
                    const float g = gain * scale;
                    left[i] += float(fromLeft[i]) * g;
                    right[i] += float(fromRight[i]) * g;
                }
                gain *= decay;
            }
        s.playbackGain = gain;
        if (p + count >= limit)
        {
            s.playbackPosition = p + count;
            return false;
        }
        // Reached only when the whole block fitted before the limit, so n samples were consumed.
        s.playbackPosition = p + n;
        // With the kill factor 0.95 a gain of 1 falls below this after 270 samples.
        const bool sounding = s.playbackGain > 1.0e-6f;
        head.stealPriority = sounding ? 1.0f : 0.0f;
        return sounding;
    }

    const bool records = s.mode == playAndRecord || s.mode == recordOnly;
    int16_t* cacheLeft = nullptr;
    int16_t* cacheRight = nullptr;
    if (records)
    {
        // A block that would just fill the cache is refused as well: at position 900 of 1000, n =
        // 100 ends the voice. Nothing of the refused block is written, so the recording ends at
        // the last whole block.
        if (engine->cacheWritePosition + n >= engine->cacheLength)
        {
            for (float& l : s.level)
                l = 0.0f;
            head.stealPriority = 0.0f;
            return false;
        }
        cacheLeft = engine->cacheLeft.get() + engine->cacheWritePosition;
        cacheRight = engine->cacheRight.get() + engine->cacheWritePosition;
        // The cells must be cleared because each component adds to them. A negative n would turn
        // into a huge size, hence the lower bound.
        std::memset(cacheLeft, 0, sizeof(int16_t) * size_t(std::max(n, 0)));
        std::memset(cacheRight, 0, sizeof(int16_t) * size_t(std::max(n, 0)));
    }
    // Mode 2 renders into the cache alone.
    if (s.mode == recordOnly || right == nullptr) left = nullptr;

    const float period = engine->samplePeriod;
    const ComponentSettings& e = *engine->settings;
    // A component below its threshold is skipped whole, so its model does not advance.
    auto audible = [&](int32_t c) { return s.on[c] && componentLevel(s, c) > audibleThreshold[c]; };

    // Compiled once per Sink type. Each component starts its own clock at s.time, which moves on
    // only after all of them have run, so every hold is measured from the same start.
    auto renderComponents = [&](const auto& sink)
    {
        if (audible(kick))
        {
            s.kick.wrapPhases();
            float t = s.time, level = s.level[kick];
            const float hold = s.hold[kick], decay = s.decay[kick];
            s.kick.renderBlock(n,
                               [&](int32_t i, float y)
                               {
                                   // Time advances before the test, so a hold of 0 lets the level
                                   // fall from the first sample.
                                   t += period;
                                   if (t > hold) level *= decay;
                                   const float x = y * level;
                                   sink.add(i, x, x);
                               });
            s.level[kick] = level;
        }
        if (audible(kick9))
        {
            s.kick9.wrapPhase();
            float t = s.time, level = s.level[kick9];
            const float hold = s.hold[kick9], decay = s.decay[kick9];
            // A glide due within the block retunes after its sample: the block is rendered in two
            // parts around it.
            int32_t first = 0;
            // first shifts the model's indices: for n = 64 and a glide after 10 samples, the first
            // part fills 0 to 9 and the second 10 to 63.
            auto renderPart = [&](int32_t count)
            {
                s.kick9.renderBlock(count,
                                    [&](int32_t i, float y)
                                    {
                                        t += period;
                                        if (t > hold) level *= decay;
                                        const float x = y * level;
                                        sink.add(first + i, x, x);
                                    });
                first += count;
            };
            if (s.glideDelay > 0 && s.glideDelay <= n)
            {
                renderPart(s.glideDelay);
                s.glideDelay = 0;
                // Ends recording from the next block on. The rest of this block still goes to the
                // cache, since the sink was chosen before.
                s.mode = play;
                s.glideNote = s.pendingGlideNote;
                s.kick9.setPitchTarget(engine->glideCoefficient, s.pendingGlideRatio);
            }
            else if (s.glideDelay > 0 && n > 0)
                s.glideDelay -= n;
            renderPart(n - first);
            s.level[kick9] = level;
        }
        for (int32_t m = 0; m < 2; ++m)
        {
            const int32_t c = modal1 + m;
            if (!audible(c)) continue;
            ModalModel& model = s.modal[m];
            model.wrapPhases();
            float t = s.time, level = s.level[c];
            const float hold = s.hold[c], decay = s.decay[c];
            model.renderBlock(n,
                              [&](int32_t i, float l, float r)
                              {
                                  t += period;
                                  if (t > hold) level *= decay;
                                  sink.add(i, l * level, r * level);
                              });
            model.updateRenderMode();
            s.level[c] = level;
        }
        for (int32_t g = 0; g < 2; ++g)
        {
            const int32_t c = grain1 + g;
            if (!audible(c)) continue;
            GrainNoiseModel& model = s.grain[g];
            bool finished = false;
            float t = s.time, level = s.level[c];
            const float hold = s.hold[c], decay = s.decay[c];
            model.renderBlock(n, finished,
                              [&](int32_t i, float l, float r)
                              {
                                  t += period;
                                  if (t > hold) level *= decay;
                                  sink.add(i, l * level, r * level);
                              });
            // A grain model that reports its end is silenced through its level, so later blocks
            // skip it.
            s.level[c] = finished ? 0.0f : level;
        }
        for (int32_t k = 0; k < 3; ++k)
        {
            const int32_t c = layer1 + k;
            if (!audible(c)) continue;
            SampleLayerModel& model = s.layer[k];
            float t = s.time, level = s.level[c];
            const float hold = s.hold[c], decay = s.decay[c], holdDecay = s.layerHoldDecay[k];
            const bool linear = e.layerLinearDecay[k];
            const float step = e.layerLinearStep[k];
            model.renderBlock(
                n,
                [&](bool fadedIn)
                {
                    // The gain handed to the model is the level before this sample's fall, so the
                    // first sample gets the full level.
                    const float gain = level;
                    t += period;
                    // The main decay waits for both the hold and the model's fade-in; until then
                    // the slower or faster hold decay applies. With linear fall the step comes off
                    // after the factor: 0.5 at decay 0.9 and step 0.01 becomes 0.44.
                    if (t > hold && fadedIn)
                    {
                        level *= decay;
                        if (linear) level = std::max(0.0f, level - step);
                    }
                    else
                        level *= holdDecay;
                    return gain;
                },
                [&](int32_t i, float l, float r) { sink.add(i, l, r); });
            s.level[c] = level;
        }
        if (audible(resonator))
        {
            s.resonator.wrapPhases();
            float level = s.level[resonator], envelope = s.resonatorEnvelope, step = s.resonatorStep;
            const float decay = s.decay[resonator];
            s.resonator.renderBlock(n,
                                    [&](int32_t i, float x, bool gate)
                                    {
                                        level *= decay;
                                        if (gate)
                                        {
                                            envelope += step;
                                            // Clearing the step along with the envelope keeps it
                                            // from running on below 0 and turning the sound's
                                            // sign.
                                            if (envelope < 0.0001f) envelope = step = 0.0f;
                                        }
                                        const float y = x * level * envelope;
                                        sink.add(i, y, y);
                                    });
            s.level[resonator] = level;
            s.resonatorEnvelope = envelope;
            s.resonatorStep = step;
        }
    };
    // Without any target the models still run, so levels and phases advance as if heard.
    if (cacheLeft == nullptr && left == nullptr)
        renderComponents(Sink<false, false>{nullptr, nullptr, nullptr, nullptr, s.amplitude});
    else if (cacheLeft == nullptr)
        renderComponents(Sink<true, false>{left, right, nullptr, nullptr, s.amplitude});
    else if (left == nullptr)
        renderComponents(Sink<false, true>{nullptr, nullptr, cacheLeft, cacheRight, s.amplitude});
    else
        renderComponents(Sink<true, true>{left, right, cacheLeft, cacheRight, s.amplitude});

    // Tests the choice made at the block's start, not s.mode, which a glide may have changed while
    // the block was written.
    if (records) engine->cacheWritePosition += n;
    s.time += float(n) * period;

    bool sounding = false;
    for (int32_t c = 0; c < componentCount; ++c)
    {
        const float level = componentLevel(s, c);
        // The negated test also catches a NaN level, which is then set to 0.
        if (!(level >= audibleThreshold[c]))
        {
            s.level[c] = 0.0f;
            if (c == resonator) s.resonatorEnvelope = 0.0f;
        }
        // The swap happens once per component. release and kill set the flag themselves, so their
        // own decays are not replaced here.
        if (!s.floorApplied[c] && componentLevel(s, c) < floorThreshold[c])
        {
            s.decay[c] = engine->floorDecay;
            s.floorApplied[c] = true;
        }
        sounding = sounding || (s.on[c] && componentLevel(s, c) > audibleThreshold[c]);
    }
    head.stealPriority = sounding ? head.priority + 1.0f : head.priority;
    return sounding;
}

void Voice::leaveRecording(State& s)
{
    // A recordOnly voice keeps recording through a release or kill; only a heard recording is cut
    // short and marked as interrupted.
    if (s.mode != playAndRecord) return;
    s.mode = play;
    if (s.engine != nullptr) s.engine->recordingInterrupted = true;
}

void Voice::kill(TarnVoice& head, State& s)
{
    leaveRecording(s);
    head.eventId = -1;
    head.state = 0;
    for (int32_t c = 0; c < componentCount; ++c)
    {
        s.floorApplied[c] = true;
        // At 0.95 per sample a full level falls below 0.0001 in 180 samples. The hold must go to 0
        // as well, or a held component would not start to fall.
        s.decay[c] = 0.95f;
        s.hold[c] = 0.0f;
    }
    // A layer that has not faded in uses this factor even with a hold of 0, so it needs the quick
    // fade too.
    for (float& d : s.layerHoldDecay)
        d = 0.95f;
    s.playbackDecay = 0.95f;
}

// Kicks take the new decay outright, while the modal, grain and layer components on a note-off
// keep their own if it is faster: 0.99 stays 0.99 against a release of 0.999. A replayed hit uses
// the engine's release decay in both cases.
void Voice::release(TarnVoice& head, State& s, bool hard)
{
    leaveRecording(s);
    head.state = 1;
    const float releaseDecay = s.engine != nullptr ? s.engine->releaseDecay : 0.95f;
    for (int32_t c = 0; c < componentCount; ++c)
    {
        s.floorApplied[c] = true;
        s.hold[c] = 0.0f;
    }
    s.decay[kick] = s.decay[kick9] = hard ? 0.95f : releaseDecay;
    s.playbackDecay = releaseDecay;
    for (int32_t c : {modal1, modal2, grain1, grain2, layer1, layer2, layer3})
        s.decay[c] = hard ? 0.99f : std::min(releaseDecay, s.decay[c]);
    s.decay[resonator] = 0.99f;
}

// A delayed glide is only stored, and render applies it while Kick 9 is audible. Until then
// soundingNote still answers with the old note. A new call replaces a pending glide.
void Voice::glideTo(TarnVoice&, State& s, DrumSynth* engine, int32_t note, int32_t delay, float ratio)
{
    s.glideDelay = delay;
    if (delay > 0)
    {
        s.pendingGlideRatio = ratio;
        s.pendingGlideNote = note;
        return;
    }
    s.mode = play;
    s.glideNote = note;
    if (engine != nullptr) s.kick9.setPitchTarget(engine->glideCoefficient, ratio);
}
} // namespace Duzar::Ruzave
