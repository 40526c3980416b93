// Renders the sampler layer under many random settings, kits and note patterns and writes every
// output sample, as raw floats, to the file named by its first argument (then the number of
// trials, and "unit" for renders at the samples' own rate only): two builds that render the same
// bytes sound the same. Some kits carry samples that are not finite, or so loud that their
// sums overflow, so that what the output checks do is compared too.
#include "content/ReruProject.h"
#include "engine/instrument/KeyboardStateMidiProcessor.h"
#include "engine/instrument/ReruInstrument.h"
#include "engine/layers/ReruLayer.h"
#include "framework/state/JsonPluginDescription.h"
#include "sampler/InMemorySampleData.h"
#include "sampler/SampleKit.h"
#include "sampler/SamplerEngine.h"
#include "sampler/SamplerModules.h"
#include "tests/support/TestHub.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr float sampleRate = 48000.0f;
// Sizes both the buffers in renderTrial and the block limit given to the instrument, so a drawn
// block length, 1 to 512 frames, must never exceed it.
constexpr int maxBlock = 512;
/** Set for renders at the samples' own rate only: every sample at the engine's rate, every key
    its own region's root, the pitch parameters at their centres. */
bool unitRate = false;

// Each value comes from the caller's generator, so the number and order of draws are part of the
// test input: one draw added, dropped or moved changes everything that follows it in the trial.
// The standard leaves the algorithms of its distributions open, so dumps compare only between
// builds on the same standard library.
Reru::KitSample randomSample(std::mt19937& random)
{
    std::uniform_int_distribution<int> lengths(64, 24000);
    const std::int64_t frames = lengths(random);
    const int channels = 1 + static_cast<int>(random() % 2);
    auto data = std::make_shared<Reru::InMemorySampleData>(channels, frames);
    // Kinds 0 to 3 spoil the data and the other six of the ten leave plain noise, so most samples
    // still test ordinary rendering. Each channel of a spoiled sample gets its own bad value.
    const int kind = static_cast<int>(random() % 10);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* samples = data->getChannelData(c);
        for (std::int64_t i = 0; i < frames; ++i)
            samples[i] = 0.5f * noise(random);
        if (kind == 0) samples[random() % frames] = std::numeric_limits<float>::quiet_NaN();
        if (kind == 1) samples[random() % frames] = std::numeric_limits<float>::infinity();
        // 3.0e38 is finite, just under the float limit of about 3.4e38, but two such samples added
        // give 6.0e38, which becomes infinity.
        if (kind == 2)
            for (std::int64_t i = 0; i < frames; ++i)
                samples[i] = 3.0e38f;
        if (kind == 3) samples[frames - 1] = std::numeric_limits<float>::quiet_NaN();
    }
    Reru::KitSample sample;
    sample.data = data;
    sample.numFrames = frames;
    sample.numChannels = channels;
    // The draw is made in unit mode too, though its result is then ignored. Otherwise 0 gives
    // 44100, 1 gives 96000, and 2 or 3 the engine's own rate.
    const int rates = static_cast<int>(random() % 4);
    sample.sampleRate = unitRate ? sampleRate : (rates == 0 ? 44100.0 : (rates == 1 ? 96000.0 : sampleRate));
    sample.rootKey = 36 + static_cast<int>(random() % 48);
    sample.hasLoop = random() % 2 == 0;
    if (sample.hasLoop)
    {
        // Keeps 0 <= loopStart < loopEnd <= frames, with a loop of at least one frame. For 100
        // frames the start is 0 to 49; from a start of 49 the end is 50 to 100. The minimum length
        // of 64 keeps both divisors above zero.
        sample.loopStart = static_cast<std::int64_t>(random() % (frames / 2));
        sample.loopEnd =
            sample.loopStart + 1 + static_cast<std::int64_t>(random() % (frames - sample.loopStart));
    }
    return sample;
}

std::shared_ptr<Reru::SampleKit> randomKit(std::mt19937& random)
{
    auto kit = std::make_shared<Reru::SampleKit>();
    const int count = 1 + static_cast<int>(random() % 6);
    for (int s = 0; s < count; ++s)
        kit->samples.push_back(randomSample(random));
    // Steps of 1 to 4 keys against spans of 1 to 3 keys give both overlaps and gaps: a region over
    // 24 to 26 can be followed by one from 25, while a step of 4 after a single key leaves three
    // keys without a region.
    for (int key = 24; key < 96; key += 1 + static_cast<int>(random() % 4))
    {
        Reru::SampleKit::Region region;
        region.keyLow = key;
        // Unit mode makes no draw here, so from this point the same seed gives a different
        // sequence in the two modes.
        region.keyHigh = key + (unitRate ? 0 : static_cast<int>(random() % 3));
        region.rootKey = random() % 2 == 0 && !unitRate ? -1 : key;
        region.samples.push_back(random() % count);
        // The second index is drawn independently, so a region may list the same sample twice.
        if (random() % 3 == 0) region.samples.push_back(random() % count);
        kit->regions.push_back(region);
    }
    return kit;
}

// Plays one trial that depends on the seed and the mode: builds a fresh instrument, fills its
// layers, then sends random notes while rendering block by block.
void renderTrial(std::uint32_t seed, std::FILE* out)
{
    std::mt19937 random(seed);
    TestSupport::TestHub hub{sampleRate};
    Vuvazi::JsonPluginDescription description("{}");
    Reru::ReruProject project(&hub, &description);
    Reru::registerSamplerModules();
    auto instrument =
        std::make_unique<Vuvazi::KeyboardStateMidiProcessor<Reru::ReruInstrument>>(&project, "instrument");
    instrument->makePrimary(true);
    instrument->setBlockSize(maxBlock);
    instrument->start();
    const int layers = 1 + static_cast<int>(random() % 2);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int l = 0; l < layers; ++l)
    {
        Reru::ReruLayer* layer = instrument->addLayer();
        auto* sampler = dynamic_cast<Reru::Sampler::Engine*>(layer->addOscillator("@Sampler", "sampler"));
        // Stops the whole run, since a dump without the sampler would compare nothing useful. The
        // modules are registered above so that "@Sampler" can be found.
        if (sampler == nullptr) std::abort();
        for (int p = 2; p < Reru::Sampler::Engine::numOscParameters; ++p)
            if (random() % 3 == 0 && (!unitRate || p <= 4)) sampler->setParameter(p, unit(random));
        // Replaces whatever the loop gave parameter 5 with one of 25 even steps from 0 to 1; a
        // draw of 12 gives 0.5.
        if (random() % 2 == 0 && !unitRate)
            sampler->setParameter(5, static_cast<float>(random() % 25) / 24.0f);
        if (random() % 2 == 0) sampler->setParameter(2, 0.0f);
        sampler->installKit(randomKit(random));
        const int polyphony = 1 + static_cast<int>(random() % 32);
        layer->layerSettings.polyphony = polyphony;
        if (random() % 3 == 0)
            layer->layerSettings.fastVoiceStealing = !layer->layerSettings.fastVoiceStealing;
        if (random() % 3 == 0) layer->layerSettings.noEnvFadeoutInverse = unit(random) * 4.0f;
        // Comes after the layer settings are written, with the same voice count as the one stored
        // in them.
        layer->applyPolyphony(polyphony);
    }
    std::vector<float> left(maxBlock), right(maxBlock);
    float* outputs[2] = {left.data(), right.data()};
    const int blocks = 150 + static_cast<int>(random() % 150);
    for (int b = 0; b < blocks; ++b)
    {
        const int events = static_cast<int>(random() % 4);
        // The event count is drawn for every block, but blocks 0 to 3 send nothing, so each trial
        // begins with four blocks without notes.
        for (int e = 0; e < events && b >= 4; ++e)
        {
            const auto key = static_cast<std::uint8_t>(24 + random() % 72);
            const bool on = random() % 3 != 0;
            // Velocity is 1 to 127, never 0, because MIDI reads a note-on of velocity 0 as a
            // note-off. Releases pick their key at random, so many hit keys that are not held.
            const std::uint8_t message[4] = {static_cast<std::uint8_t>(on ? 0x90 : 0x80), key,
                                             static_cast<std::uint8_t>(1 + random() % 127), 0};
            instrument->processMidiMessage(message);
        }
        const int frames = random() % 4 == 0 ? 1 + static_cast<int>(random() % maxBlock) : maxBlock;
        std::uniform_real_distribution<float> prior(-0.25f, 0.25f);
        // In a quarter of the blocks the buffers hold noise beforehand, so the dump also shows how
        // the call treats what is already in its outputs.
        const bool added = random() % 4 == 0;
        for (int k = 0; k < frames; ++k)
        {
            left[k] = added ? prior(random) : 0.0f;
            right[k] = added ? prior(random) : 0.0f;
        }
        instrument->processReplacingBlockSplitByEvents(nullptr, nullptr, outputs, frames);
        // All left frames of the block come before all right ones, and no block length is written,
        // so the dump is meant for byte comparison and not for playing.
        std::fwrite(left.data(), sizeof(float), static_cast<std::size_t>(frames), out);
        std::fwrite(right.data(), sizeof(float), static_cast<std::size_t>(frames), out);
    }
    // Destroys the instrument while the project, the hub and the output buffers still exist.
    instrument.reset();
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 300;
    // Must be set before the first trial, because the random helpers read it. The word counts only
    // as the third argument, so a trial count has to precede it.
    unitRate = argc > 3 && std::string(argv[3]) == "unit";
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    // The seed depends on the index alone (17, 7936, 15855 and so on), so a short run draws the
    // same inputs as the start of a longer one.
    for (int t = 0; t < trials; ++t)
        renderTrial(static_cast<std::uint32_t>(t) * 7919u + 17u, out);
    std::fclose(out);
    return 0;
}
