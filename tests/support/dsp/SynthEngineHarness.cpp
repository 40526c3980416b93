/*
 * Plays one synth engine as a host would and measures what it renders. Construction makes the
 * engine by class name, attaches a recording observer and prepares it. The note and controller
 * helpers fill a MIDI event and hand it over at once with its frame in the coming block; the block
 * routine then fills the input, services voices, processes and advances the song position.
 * Rendering and both random soaks loop over that routine, so tone phase, position and log carry
 * over between calls. The functions at the end estimate period and pitch from samples.
 */
#include "tests/support/dsp/SynthEngineHarness.h"

#include "dsp/patch/TarnClassRegistry.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/voices/TarnVoiceManager.h"
#include "tests/support/dsp/SignalLevels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace TestSupport::Dsp
{
using namespace Duzar::Ruzave;

SynthEngineHarness::SynthEngineHarness(const std::string& name, vqDSP_Parent* parent, float rate,
                                       int32_t blockSize, double tempo)
    : description(rate, blockSize, tempo), buffers(2, size_t(std::max(blockSize, 1)))
{
    createEngine(name, parent != nullptr ? parent : &stubParent);
}

SynthEngineHarness::SynthEngineHarness(const std::string& name, InPatch inPatch, float rate,
                                       int32_t blockSize)
    : description(rate, blockSize, 120.0), buffers(2, size_t(std::max(blockSize, 1)))
{
    // The patch is handed the pool's plain pointer, so the pool comes first. The patch is prepared
    // before the engine is created with it as parent, so the engine meets a patch that already
    // knows rate and block size.
    pool = std::make_unique<TarnVoiceManager>(inPatch.voiceSize, size_t(TarnVoiceManager::maxVoices));
    ownPatch = std::make_unique<TarnPatch>(&stubParent, description.get(), inPatch.contentManager, pool.get(),
                                           nullptr);
    ownPatch->prepare(description.get());
    createEngine(name, ownPatch.get());
}

void SynthEngineHarness::createEngine(const std::string& name, vqDSP_Parent* parent)
{
    TarnPartEntry entry;
    TarnClassRegistry::createInstance(entry, name.c_str(), parent, description.get());
    dsp = entry.dsp;
    // With no engine from the registry, dsp stays null and nothing is attached or prepared. A test
    // has to check for this before it sends events or processes, since those calls use dsp
    // directly.
    if (dsp == nullptr) return;
    // Set before the observer is attached and prepare() runs, so that even a budget request made
    // during preparation is granted.
    log.grantBudget = true;
    // Room for the notices of a long run, so that a steady block records without allocating.
    log.notifications.reserve(1 << 16);
    // The engine deletes the observer, which writes to log through a reference. The log must
    // therefore outlive the engine, which the destructor secures by deleting the engine in its
    // body, before any member goes.
    dsp->setObserver(new RecordingObserver(log));
    dsp->prepare(description.get());
}

SynthEngineHarness::~SynthEngineHarness()
{
    // The engine gives its voices back to the pool, which the patch lends: engine first.
    delete dsp;
    dsp = nullptr;
}

TarnGROVOVoiceManagedInterface* SynthEngineHarness::voiceManaged() const
{
    // Null for an engine without this interface and also when dsp is null, so callers test the
    // result before using it.
    return dynamic_cast<TarnGROVOVoiceManagedInterface*>(dsp);
}

bool SynthEngineHarness::send(TarnMidiEvent event, int32_t frame)
{
    // The frame travels twice, inside the event and as the call's own argument, and the two must
    // agree.
    event.delay = frame;
    return dsp->handleMidiMessage(event.bytes(), frame);
}

bool SynthEngineHarness::noteOn(int32_t key, int32_t velocity, int32_t frame)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::noteOn;
    e.key = uint8_t(key);
    e.value = uint8_t(velocity);
    e.gain = 1.0f;
    return send(e, frame);
}

bool SynthEngineHarness::noteOnTransposed(int32_t key, int32_t velocity, int32_t semitones, float fine,
                                          int32_t frame)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::noteOn;
    e.key = uint8_t(key);
    e.value = uint8_t(velocity);
    e.semitoneOffset = fine;
    e.gain = 1.0f;
    // The whole semitones go in as a raw 32-bit integer at bytes 8 to 11 of the event, while the
    // fraction travels as a float in semitoneOffset. The copy comes after the named fields are
    // set.
    std::memcpy(reinterpret_cast<uint8_t*>(&e) + 8, &semitones, sizeof semitones);
    return send(e, frame);
}

bool SynthEngineHarness::noteOff(int32_t key, int32_t frame)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::noteOff;
    e.key = uint8_t(key);
    return send(e, frame);
}

bool SynthEngineHarness::controller(int32_t number, int32_t value, int32_t frame)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::controller;
    e.key = uint8_t(number);
    e.value = uint8_t(value);
    return send(e, frame);
}

bool SynthEngineHarness::pitchBend(float bend, int32_t frame, int32_t upRange, int32_t downRange)
{
    TarnMidiEvent e;
    e.kind = TarnMidiEvent::pitchBend;
    // The bend ranges ride in the bytes that hold key and velocity for a note: up in key, down in
    // value.
    e.key = uint8_t(upRange);
    e.value = uint8_t(downRange);
    e.bend = bend;
    return send(e, frame);
}

void SynthEngineHarness::processBlock(int64_t frames)
{
    frames = std::max<int64_t>(frames, 0);
    // Buffers only grow. After a longer block they stay longer than the current one, so readers
    // must take just the first frames samples.
    if (size_t(frames) > buffers.frameCount()) buffers = ChannelBuffers(2, size_t(frames));
    flags = vqDSP::flagOutputSilent | (uncleared ? vqDSP::flagInputSilent | vqDSP::flagClearOutputs : 0);
    for (int32_t k = 0; k < 2; ++k)
    {
        std::vector<float>& channel = buffers.channel(k);
        if (uncleared)
        {
            // Leftovers for an engine that has to clear or overwrite its outputs: a seven-sample
            // pattern, −3 to 3 times garbageLevel on the left and −2 to 4 times on the right, so
            // the channels differ. It covers the whole buffer, past the block's end too.
            for (size_t j = 0; j < channel.size(); ++j)
                channel[j] = garbageLevel * float(int32_t(j % 7) - 3 + k);
            continue;
        }
        std::fill(channel.begin(), channel.end(), 0.0f);
        if (toneLevel <= 0.0f) continue;
        for (int64_t j = 0; j < frames; ++j)
            channel[size_t(j)] = toneLevel * float(std::sin(tonePhase + toneStep * double(j)));
    }
    // Advanced once per block, after both channels used the same start phase, so the tone runs on
    // without a jump at the block border. The wrap to one turn keeps the phase small in long runs.
    if (toneLevel > 0.0f) tonePhase = std::fmod(tonePhase + toneStep * double(frames), 2.0 * M_PI);
    // Voices are serviced before processing, with the same frame count the engine is about to
    // render.
    if (auto* managed = voiceManaged()) managed->serviceVoices(frames);
    // Inputs and outputs are the same memory, so the engine works in place and its output replaces
    // the tone or garbage.
    dsp->process(buffers.inputs(), buffers.outputs(), frames, &flags, 0);
    description.info.advancePosition(int32_t(frames));
}

StereoRender SynthEngineHarness::renderBlock(int64_t frames)
{
    frames = std::max<int64_t>(frames, 0);
    processBlock(frames);
    StereoRender out;
    out.left.assign(buffers.channel(0).begin(), buffers.channel(0).begin() + frames);
    out.right.assign(buffers.channel(1).begin(), buffers.channel(1).begin() + frames);
    return out;
}

StereoRender SynthEngineHarness::render(int64_t frames)
{
    StereoRender out;
    const int64_t block = std::max<int32_t>(description.info.blockSize, 1);
    while (frames > 0)
    {
        // The last block is cut to what remains: 1000 frames at a block size of 512 render as 512
        // and 488.
        const StereoRender part = renderBlock(std::min(frames, block));
        out.left.insert(out.left.end(), part.left.begin(), part.left.end());
        out.right.insert(out.right.end(), part.right.begin(), part.right.end());
        frames -= int64_t(part.frames());
    }
    return out;
}

SynthEngineHarness::SoakReport SynthEngineHarness::soak(double seconds, uint32_t seed,
                                                        const std::function<int64_t()>& activeVoices)
{
    SoakReport report;
    std::mt19937 random(seed);
    const int32_t block = std::max<int32_t>(description.info.blockSize, 1);
    // Whole blocks only: one second at 48 kHz with 512 frames is 93.75, so 93 blocks run.
    const int64_t blocks = int64_t(seconds * double(description.info.sampleRate) / double(block));
    // Keys whose latest event was a note-on, kept so that the end of the soak can release exactly
    // those.
    std::vector<bool> held(128, false);
    auto frameIn = [&] { return int32_t(random() % uint32_t(block)); };
    for (int64_t b = 0; b < blocks; ++b)
    {
        const int events = int(random() % 6);
        for (int i = 0; i < events; ++i)
        {
            const uint32_t what = random() % 10;
            const int32_t key = 24 + int32_t(random() % 84);
            if (what < 5)
            {
                // Velocity starts at 1 because MIDI reads a note-on with velocity 0 as a note-off.
                noteOn(key, 1 + int32_t(random() % 127), frameIn());
                held[size_t(key)] = true;
                ++report.notesSent;
            }
            else if (what < 8)
            {
                noteOff(key, frameIn());
                held[size_t(key)] = false;
            }
            else if (what < 9)
            {
                static constexpr int32_t controllers[] = {1, 7, 10, 64, 71, 74, 120, 121, 123};
                controller(controllers[random() % std::size(controllers)], int32_t(random() % 128),
                           frameIn());
            }
            else
            {
                pitchBend(float(int32_t(random() % 2001) - 1000) / 1000.0f, frameIn());
            }
        }
        const StereoRender out = renderBlock(block);
        report.finite = report.finite && allFinite(out.left) && allFinite(out.right);
        ++report.blocks;
    }
    for (int32_t key = 0; key < 128; ++key)
        if (held[size_t(key)]) noteOff(key, 0);
    // The sustain pedal may have been left down by a random controller event and would hold the
    // released notes through the tail.
    controller(64, 0, 0);
    // Just over two seconds for releases to fade: at 48 kHz and 512 frames, 187 blocks plus 2.
    const int64_t tail = int64_t(2.0 * double(description.info.sampleRate) / double(block)) + 2;
    for (int64_t b = 0; b < tail; ++b)
    {
        const StereoRender out = renderBlock(block);
        report.finite = report.finite && allFinite(out.left) && allFinite(out.right);
        ++report.blocks;
    }
    // The budget of voices that ended in the last block goes back at the next service.
    if (auto* managed = voiceManaged()) managed->serviceVoices(block);
    report.unitsHeldAfter = log.heldBudgetUnits;
    if (activeVoices) report.voicesActiveAfter = activeVoices();
    return report;
}
SynthEngineHarness::VoiceManagedSoakReport SynthEngineHarness::soakVoiceManaged(double seconds, uint32_t seed)
{
    VoiceManagedSoakReport report;
    std::mt19937 random(seed);
    const int64_t total = int64_t(seconds * double(description.info.sampleRate));
    const int64_t parameters = dsp->getParameterCount(0);
    static constexpr int32_t controllers[] = {1, 7, 11, 64, 120, 121, 123};
    auto check = [&](const StereoRender& out)
    {
        report.finite = report.finite && allFinite(out.left) && allFinite(out.right);
        report.peak = std::max({report.peak, peakOf(out.left), peakOf(out.right)});
        ++report.blocks;
    };
    for (int64_t done = 0; done < total;)
    {
        // A new length from 1 to 1024 for each block, whatever block size was prepared. Event
        // frames are drawn below this length, and the last block may run past total.
        const int32_t frames = 1 + int32_t(random() % 1024);
        auto frameIn = [&] { return int32_t(random() % uint32_t(frames)); };
        const int events = int(random() % 5);
        for (int i = 0; i < events; ++i)
        {
            const uint32_t what = random() % 12;
            const int32_t key = 24 + int32_t(random() % 72);
            if (what < 5)
            {
                noteOn(key, 1 + int32_t(random() % 127), frameIn());
                ++report.notesSent;
            }
            else if (what < 8)
                noteOff(key, frameIn());
            else if (what < 9)
                controller(controllers[random() % std::size(controllers)], int32_t(random() % 128),
                           frameIn());
            else if (what < 10)
                pitchBend(float(int32_t(random() % 2001) - 1000) / 1000.0f, frameIn());
            else if (parameters > 0)
                dsp->setParameter(int64_t(random() % uint64_t(parameters)), float(random() % 1001) / 1000.0f);
        }
        check(renderBlock(frames));
        done += frames;
    }
    // No list of held keys is kept here: all-notes-off releases them, and lifting the pedal frees
    // those that sustain still holds.
    controller(123, 0, 0);
    controller(64, 0, 0);
    const int32_t block = 512;
    const int64_t tail = int64_t(2.0 * double(description.info.sampleRate) / double(block)) + 2;
    for (int64_t b = 0; b < tail; ++b)
        check(renderBlock(block));
    // Counts whatever the log holds, so notices from playing before this soak are included. Each
    // notice counts once, however many budget units it carries.
    for (const Notification& n : log.notifications)
    {
        if (n.kind == vqObserver::kindBudgetAcquired) ++report.voicesStarted;
        if (n.kind == vqObserver::kindBudgetReturned) ++report.voicesEnded;
    }
    if (pool) report.poolActiveAfter = pool->getActiveVoiceCount();
    return report;
}

double periodOf(const std::vector<float>& x, size_t begin, size_t count, int minLag, int maxLag,
                double within)
{
    // One extra lag is computed on either side so that every candidate has two neighbours. This
    // needs minLag of at least 1 and begin + count + maxLag + 1 samples in x.
    std::vector<double> r(size_t(maxLag) + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (size_t i = begin; i < begin + count; ++i)
        {
            sum += double(x[i]) * x[i + size_t(lag)];
            e0 += double(x[i]) * x[i];
            e1 += double(x[i + size_t(lag)]) * x[i + size_t(lag)];
        }
        // Dividing by the energy of both windows makes lags comparable when the signal decays; the
        // tiny term keeps the divisor above zero.
        r[size_t(lag)] = sum / std::sqrt(e0 * e1 + 1e-30);
    }
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[size_t(lag)]);
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double g = r[size_t(lag)];
        // The shortest local peak close enough to the best wins, not the best itself, because two
        // or three periods correlate about as well as one.
        if (g < within * best || g < r[size_t(lag - 1)] || g < r[size_t(lag + 1)]) continue;
        const double a = r[size_t(lag - 1)], c = r[size_t(lag + 1)];
        // The top of a parabola through the three points gives a fraction of a sample: with 0.8,
        // 1.0 and 0.9 around lag 100 the result is about 100.17.
        return lag + 0.5 * (a - c) / (a - 2.0 * g + c);
    }
    return 0.0;
}

double estimatePitch(const std::vector<float>& samples, double sampleRate, size_t begin, size_t end)
{
    end = std::min(end, samples.size());
    double first = -1.0;
    double last = -1.0;
    int64_t crossings = 0;
    for (size_t i = std::max<size_t>(begin, 1); i < end; ++i)
    {
        const double a = samples[i - 1];
        const double b = samples[i];
        if (a < 0.0 && b >= 0.0)
        {
            // Straight-line position of the upward zero crossing: from −0.25 to 0.75 it lies a
            // quarter of a sample after i − 1.
            const double at = double(i - 1) + a / (a - b);
            if (first < 0.0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // n crossings enclose n − 1 periods: 11 crossings spread over 1000 samples at 48 kHz give 480
    // Hz. Extra crossings within a period, as strong overtones cause, raise the estimate.
    return sampleRate * double(crossings - 1) / (last - first);
}
} // namespace TestSupport::Dsp
