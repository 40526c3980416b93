/*
 * Holds the expected record of each wrapped effect as a constant table, plus the tools to drive a
 * module under test. playAt120 puts a hub into a known playing state, and NoiseRenderer then feeds
 * a module fixed noise block by block, moving that hub's position on and tallying bad samples. The
 * renderer takes tempo and sample rate as given, so playAt120 has to run on the hub first. Read
 * position, transport position and tallies carry over from one render call to the next.
 */
#include "tests/modules/adapters/WrappedEffectTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace AdapterTest
{
// Counts from the effects' own tables; the 0s of rows still missing are filled when they land.
const WrappedRow wrappedRows[77] = {
    {"@TarnAmpSimulator", "AmpSimulator", 4118, 28, 0, nullptr},
    {"@TarnAnimatedReverb", "Animated Reverb", 6166, 56, 0, nullptr},
    {"@TarnAutoTune", "AutoTune", 4118, 11, 0, nullptr},
    {"@TarnChorus", "Chorus", 4118, 12, 0, nullptr},
    {"@TarnCompressor", "Compressor", 4118, 17, 0, nullptr},
    {"@TarnDattorroReverb", "Dattoro Reverb", 4118, 19, 0, nullptr},
    {"@TarnDattorroReverbSimplified", "Dattoro Reverb (no octaves)", 4118, 16, 0, nullptr},
    {"@TarnDecimator", "Decimator", 4118, 22, 0, nullptr},
    {"@TarnDeEsser", "DeEsser", 4118, 9, 0, nullptr},
    {"@TarnDelay", "Delay", 4118, 14, 0, nullptr},
    {"@TarnDiffuserDelay", "DiffusorDelay", 4118, 10, 0, nullptr},
    {"@TarnDiffusorDelayMKII", "DiffusorDelayMKII", 4118, 14, 0, nullptr},
    {"@TarnDigitalDistortion", "DigitalDistortion", 4118, 17, 0, nullptr},
    {"@TarnDimensionChorus", "DimensionChorus", 4118, 11, 0, nullptr},
    {"@TarnDiodeClip", "DiodeClip", 4118, 13, 0, nullptr},
    {"@TarnDistortion", "Distortion", 4118, 14, 0, nullptr},
    {"@TarnDJDelay", "DJDelay", 4118, 13, 0, nullptr},
    {"@TarnDoubleVibrato", "DoubleVibrato", 4118, 16, 0, nullptr},
    {"@TarnDyn3Compressor", "Dyn3Compressor", 4118, 12, 0, nullptr},
    {"@TarnDynamicDelay", "DynamicDelay", 4118, 17, 0, nullptr},
    {"@TarnEconomyReverb", "EconomyReverb", 4118, 13, 0, nullptr},
    {"@TarnEnhancer", "Enhancer", 4118, 12, 0, nullptr},
    {"@TarnEnsemble", "Ensemble", 4118, 11, 0, nullptr},
    {"@RuzaVepander", "Expander", 4118, 11, 0, nullptr},
    {"@TarnFilterTapDelay", "FilterTapDelay", 4118, 83, 0, nullptr},
    {"@TarnFinalDelay", "FinalDelay", 4118, 15, 0, nullptr},
    {"@TarnFlanger", "Flanger", 4118, 16, 0, nullptr},
    {"@TarnTinctureMKII", "TinctureMKII", 6166, 69, 0, nullptr},
    {"@TarnFrequencyShifter", "FrequencyShifter", 4118, 9, 0, nullptr},
    {"@TarnFuzzWah", "FuzzWah", 4118, 23, 0, nullptr},
    {"@TarnGate", "Gate", 4118, 13, 0, nullptr},
    {"@TarnGrainCloud", "GrainCloud", 4118, 24, 0, nullptr},
    {"@TarnGraphicEQ", "GraphicEQ", 4118, 16, 0, nullptr},
    {"@TarnHalfSpeed", "HalfSpeed", 4118, 15, 0, nullptr},
    {"@TarnHarmonicEQ", "HarmonicEQ", 4118, 9, 0, nullptr},
    {"@TarnBrio", "Brio", 4118, 7, 0, nullptr},
    {"@TarnJunoChorus", "JunoChorus", 4118, 9, 0, nullptr},
    {"@TarnKillEQ", "KillEQ", 4118, 15, 0, nullptr},
    {"@TarnMaximizer", "Maximizer", 4118, 11, 8, nullptr},
    {"@TarnModReverb", "ModReverb", 4118, 23, 0, nullptr},
    {"@TarnMultiChorus", "MultiChorus", 4118, 13, 0, nullptr},
    {"@TarnMultiTapDelay", "MultiTapDelay", 4118, 34, 0, nullptr},
    {"@TarnNoiseGate", "NoiseGate", 4118, 12, 0, nullptr},
    {"@TarnNonLinearReverb", "NonLinearReverb", 4118, 14, 0, nullptr},
    {"@TarnParametricEQ", "ParametricEQ", 4118, 30, 0, nullptr},
    {"@TarnPhaser", "Phaser", 4118, 15, 0, nullptr},
    {"@TarnPitchShift", "PitchShift", 4118, 6, 0, nullptr},
    {"@TarnPitchShifter", "PitchShifter", 6166, 8, 0, nullptr},
    {"@TarnProfiledDistortion", "ProfiledDistortion", 4118, 77, 0, nullptr},
    {"@TarnProfiledEQ", "ProfiledEQ", 4118, 9, 0, nullptr},
    {"@TarnPumper", "Pumper", 4118, 12, 0, nullptr},
    {"@TarnRotarySpeaker", "RotarySpeaker", 4118, 17, 0, nullptr},
    {"@TarnSafetyLimiter", "SafetyLimiter", 4118, 7, 0, nullptr},
    {"@TarnSpectral", "Spectral", 4118, 20, 2048, nullptr},
    {"@TarnSpringReverb", "SpringReverb", 4118, 11, 0, nullptr},
    {"@TarnStereoPanTrim", "StereoPanTrim", 4118, 13, 0, nullptr},
    {"@TarnStereoReverb", "StereoReverb", 4118, 23, 0, nullptr},
    {"@TarnStereoReverbSimplified", "StereoReverbSimplified", 4118, 11, 0, nullptr},
    {"@TarnStereoWidth", "StereoWidth", 4118, 12, 0, nullptr},
    {"@TarnStutter", "Stutter", 4118, 15, 0, nullptr},
    {"@TarnTalkBox", "TalkBox", 4118, 16, 0, nullptr},
    {"@TarnTapeDelay", "TapeDelay", 4118, 39, 0, nullptr},
    {"@TarnThreeBandEQ", "ThreeBandEQ", 4118, 14, 0, nullptr},
    {"@TarnTransient", "Transient", 4118, 16, 0, nullptr},
    {"@TarnTubeDrive", "TubeDrive", 4118, 9, 0, nullptr},
    {"@TarnPlenumDelay", "PlenumDelay", 4118, 12, 0, nullptr},
    {"@TarnVintageChorus", "VintageChorus", 4118, 9, 0, nullptr},
    {"@TarnVintageFilter", "VintageFilter", 4118, 16, 0, nullptr},
    {"@TarnVintageFlanger", "VintageFlanger", 4118, 10, 0, nullptr},
    {"@TarnVintagePhaser", "VintagePhaser", 4118, 12, 0, nullptr},
    {"@TarnVintageTremolo", "VintageTremolo", 4118, 11, 0, nullptr},
    {"@TarnVinyl", "Vinyl", 4118, 16, 0, nullptr},
    {"@TarnVinylNoise", "VinylNoise", 4118, 19, 0, nullptr},
    {"@TarnVocalDoubler", "VocalDoubler", 4118, 12, 0, nullptr},
    {"@TarnVocalHarmonizer", "VocalHarmonizer", 4118, 51, 0, nullptr},
    {"@TarnVocoder", "Vocoder", 4118, 20, 0, nullptr},
    {"@TarnVolumeMods", "VolumeMods", 4118, 15, 0, nullptr},
};

// Walks the table from the top and compares whole keys, case included, so "Chorus" without its
// "@Tarn" prefix finds nothing. The result points into the constant table and stays valid for the
// whole run. A null key must not be passed, since strcmp reads through it.
const WrappedRow* findWrappedRow(const char* key)
{
    // The row has to be taken by reference: with a copy, the returned address would be that of a
    // loop variable that is already gone.
    for (const WrappedRow& row : wrappedRows)
        if (std::strcmp(row.key, key) == 0) return &row;
    return nullptr;
}

// Calling it again rewinds the position to 0 but leaves transport.frame as it is;
// NoiseRenderer::render sets that one for each block.
void playAt120(TestSupport::TestHub& hub)
{
    // Rate and tempo together fix the beat length that render has built in: 48000 * 60 / 120 =
    // 24000 frames. Change either one and its divisor has to follow.
    hub.sampleRate = 48000.0f;
    hub.tempoValid = true;
    hub.tempo = 120.0f;
    hub.transport.playing = true;
    hub.transport.hasPosition = true;
    hub.transport.position = 0.0;
}

// The noise buffers take 128 * 375 = 48000 frames each, one second at 48 kHz, while left and right
// hold a single block. Sizing all four here is what lets render work without allocating.
NoiseRenderer::NoiseRenderer()
    : noiseLeft(blockFrames * blocksPerSecond), noiseRight(blockFrames * blocksPerSecond), left(blockFrames),
      right(blockFrames)
{
    // The fixed seed gives every renderer the same noise, so a failing row fails again on the next
    // run.
    std::mt19937 random(20261217u);
    // A peak of 0.5 is 20 * log10(0.5), about -6 dBFS.
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (std::size_t i = 0; i < noiseLeft.size(); ++i)
    {
        // The two channels take turns drawing from one generator, so they differ from each other
        // and a stereo effect gets a real side signal.
        noiseLeft[i] = uniform(random);
        noiseRight[i] = uniform(random);
    }
}

// The tallies are added to and not cleared here. A caller that wants the count of one stretch
// alone zeroes it before the call.
void NoiseRenderer::render(Reru::ReruEffect& module, TestSupport::TestHub& hub, int blocks)
{
    // Input and output are the same buffers, so the module overwrites what it reads. That is why
    // each block is copied out of the noise first.
    float* channels[] = {left.data(), right.data()};
    for (int block = 0; block < blocks; ++block)
    {
        // 48000 is a whole number of blocks, so no noise is left over: after block 375 the cursor
        // stands at 48000, and the next block starts again at 0.
        if (cursor + blockFrames > noiseLeft.size()) cursor = 0;
        std::memcpy(left.data(), noiseLeft.data() + cursor, blockFrames * sizeof(float));
        std::memcpy(right.data(), noiseRight.data() + cursor, blockFrames * sizeof(float));
        cursor += blockFrames;
        // Block and control tick both see the position of the block's start; it moves on only
        // after them, by 128 / 24000 = 0.0053 beats. 375 blocks make two beats.
        hub.transport.frame = 0;
        module.processReplacing(channels, channels, 0, blockFrames);
        module.controlTick();
        // A beat is 24000 frames at 120 and 48 kHz.
        hub.transport.position += blockFrames / 24000.0;
        for (std::int32_t i = 0; i < blockFrames; ++i)
            for (const float sample : {left[i], right[i]})
            {
                // NaN and infinity are counted here alone. Going on to the next sample keeps an
                // infinity out of beyondLimit and largest, so largest stays usable in a failure
                // message.
                if (!std::isfinite(sample))
                {
                    ++nonFinite;
                    continue;
                }
                // Exactly 64 still passes. Each channel counts on its own, so one frame can add
                // two.
                if (std::fabs(sample) > 64.0f) ++beyondLimit;
                largest = std::max(largest, std::fabs(sample));
            }
    }
}
} // namespace AdapterTest
