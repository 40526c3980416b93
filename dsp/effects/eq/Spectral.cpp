/*
 * Shapes a stereo signal in the frequency domain, bin by bin, and blends the result with a delayed
 * dry copy. Spectral::process runs each channel through its own SpectralOverlapFFT, whose
 * processSpectrum gives every bin it visits a gain from level limits, a random mask, a pass band
 * and the distance to multiples of a played root. setParameter turns normalised values into
 * settings and writes them to both sides alike. The frequency settings need a sample rate, so
 * prepare sends all stored values again once it is known.
 */
#include "dsp/effects/eq/Spectral.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// This range also feeds setParameter, so changing it moves the actual band edges. The level, gain
// and seconds types are separate from the curves written out in setParameter: change both
// together, or the display no longer fits the sound.
const vqParameterTypeExp frequencyType("Hz", nullptr, 20.0f, 20000.0f);
const vqParameterTypeString divisionType("Bar|1/2|1/2T|1/4|1/4T|1/8|1/8T|1/16|1/16T|1/32|1/32T", -1);
const vqParameterTypeExp secondsType("s", nullptr, 0.01f, 10.0f);
const vqParameterTypeFloat levelType("%.1f", "dB", -100.0f, 0.0f);
const vqParameterTypeFloat gainType("%.1f", "dB", -24.0f, 24.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff onOffType;

const vqParameterDescriptor table[Spectral::parameterCount] = {
    {"MinFreq", "Min Freq", &frequencyType, nullptr, 0, 0, 0.0f, 0},
    {"MaxFreq", "Max Freq", &frequencyType, nullptr, 1, 0, 1.0f, 0},
    {"MinLev", "Min Level", &levelType, nullptr, 2, 0, 0.0f, 0},
    {"MaxLev", "Max Level", &levelType, nullptr, 3, 0, 1.0f, 0},
    {"Attack", "Attack", &secondsType, nullptr, 4, 0, 0.0f, 0},
    {"Release", "Release", &secondsType, nullptr, 5, 0, 0.0f, 0},
    {"Dissolve", "Dissolve", &percentType, nullptr, 6, 0, 0.0f, 0},
    {"Sync", "Sync", &onOffType, nullptr, 7, 0, 0.0f, 0},
    {"Rate", "Rate", &secondsType, nullptr, 8, 0, 0.0f, 0},
    {"Stereo", "Stereo Delink", &percentType, nullptr, 9, 0, 0.0f, 0},
    {"StereoLP", "Stereo Delink LP", &frequencyType, nullptr, 10, 0, 0.0f, 0},
    {"Mix", "Mix", &percentType, nullptr, 11, 0, 1.0f, 0},
    {"Gain", "Gain", &gainType, nullptr, 12, 0, 0.5f, 0},
    {"Harm", "Harmonize", &percentType, nullptr, 13, 0, 0.0f, 0},
    {"HarmOn", "HarmonizeOn", &onOffType, nullptr, 14, 0, 0.0f, 0},
};

// Lengths in beats, in the order of the options in divisionType, with a bar taken as 4 beats. A
// triplet lasts two thirds of its plain value: 1/4T is 2/3.
const float divisionBeats[11] = {4.0f,        2.0f,  4.0f / 3.0f, 1.0f,   2.0f / 3.0f, 0.5f,
                                 1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f, 1.0f / 12.0f};

// Returns the per-sample step towards the target. Once the step is below 1e-6 the value lands on
// the target and 0 is returned, which ends the glide instead of letting it creep on.
float blockStep(float& value, float target, float rampStep)
{
    const float step = (target - value) * rampStep;
    if (std::fabs(step) < 1e-6f)
    {
        value = target;
        return 0.0f;
    }
    return step;
}
} // namespace

SpectralOverlapFFT::SpectralOverlapFFT() = default;

void SpectralOverlapFFT::processSpectrum(float* spectrum, int32_t n)
{
    // Full coefficients on the first spectrum put the smoothed gains straight on their targets, so
    // no fade from the initial 1.0 is heard.
    float a = attack, r = release;
    if (firstFrame)
    {
        firstFrame = false;
        a = r = 1.0f;
    }
    // The tables are interleaved: slot 2k of binTable holds the power of bin k and slot 2k + 1 its
    // smoothed gain, which lasts from one spectrum to the next.
    const int32_t half = std::min(n / 2, 1024);
    for (int32_t k = 0; k < half; ++k)
    {
        const float re = spectrum[2 * k], im = spectrum[2 * k + 1];
        binTable[2 * k] = re * re + im * im;
    }
    // The mask is drawn again when the phase passes 1 and holds in between. A rate of 0.25 from
    // phase 0 first redraws on the fifth spectrum, at 1.25, and then on each fourth.
    ratePhase += rate;
    if (ratePhase > 1.0f)
    {
        ratePhase -= 1.0f;
        for (int32_t k = 0; k < half; ++k)
            dissolveMask[2 * k] = randomUnipolar() < dissolve ? 1 : 0;
    }
    // In the same units as j = 2k, steps of sampleRate / 4096, but not rounded. At 44100 Hz a root
    // of 110 Hz gives about 10.2.
    const float root = rootFrequency * 4096.0f * inverseSampleRate;
    // The multiples 2e, 3e … of the root, each the previous one plus e in float, exactly as a walk
    // from e per bin would add them; the bins rise, so one walk serves them all. The nearest
    // multiples below and at or above a bin are the closest of those the walk passes.
    float below = 0.0f, above = root + root;
    bool anyBelow = false;
    for (int32_t k = 0; k < half; ++k)
    {
        const int32_t j = 2 * k;
        // With the edges crossed (lowBin above highBin) the band turns inside out: bins up to
        // highBin and from lowBin upwards pass, and those between are muted.
        const bool passes = lowBin <= highBin ? (lowBin <= j && j <= highBin) : (j <= highBin || j >= lowBin);
        float g = 0.0f;
        if (passes)
        {
            // The lower limit is tested first, so it wins if the limits cross. The division cannot
            // meet a zero power, because power exceeds a limit that setParameter keeps at 0 or
            // more.
            const float power = binTable[j];
            float target = 1.0f;
            if (power < minimumLevel)
                target = 1e-8f;
            else if (power > maximumLevel)
                target = maximumLevel / power;
            // The mask overrides the level result but still goes through the smoothing below, so a
            // dissolved bin fades at the release speed.
            if (dissolveMask[j] != 0) target = 1e-8f;
            // Bins outside the band skip this update and keep their old gain, from which they
            // continue when the band opens over them again.
            float& smoothed = binTable[j + 1];
            smoothed += (target - smoothed) * (smoothed < target ? a : r);
            g = smoothed;
            if (harmonize)
            {
                const float jf = float(j);
                float distance = 10000.0f;
                // A root of 0 must not enter the walk, since above would then never grow and the
                // loop would not end.
                if (root > 0.0f && root < jf)
                {
                    while (above < jf)
                    {
                        below = above;
                        anyBelow = true;
                        above += root;
                    }
                    distance = std::min(distance, std::fabs(above - jf));
                    if (anyBelow) distance = std::min(distance, std::fabs(below - jf));
                }
                // The allowed distance shrinks as the bin rises: a tolerance of 1250 permits 12.5
                // units at j = 100 but 1.25 at j = 1000. This mutes g after the smoothing, so it
                // acts at once and leaves the smoothed gain untouched.
                if (harmonicTolerance < distance * jf) g = 0.0f;
            }
        }
        spectrum[j] *= g;
        spectrum[j + 1] *= g;
        const int32_t m = n - 1 - k;
        spectrum[2 * m] *= g;
        spectrum[2 * m + 1] *= g;
    }
}

const vqParameterDescriptor* Spectral::parameterTable()
{
    return table;
}

Spectral::Spectral(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : TarnEffect(parentSide, info), left(std::make_unique<SpectralOverlapFFT>()),
      right(std::make_unique<SpectralOverlapFFT>()),
      rateDescriptor(table[paramRate], &secondsType, &divisionType)
{
    setParameterTable(table, parameterCount, parameterCount);
    constexpr float pi = 3.14159265358979f;
    // Each side gets its own random phases between −π and π, so the two channels are given
    // different tables.
    for (int32_t i = 0; i < 2048; ++i)
    {
        phaseTableLeft[i] = pi * random.nextBipolar();
        phaseTableRight[i] = pi * random.nextBipolar();
    }
    left->setPhaseTable(phaseTableLeft);
    right->setPhaseTable(phaseTableRight);
}

Spectral::~Spectral() = default;

const void* Spectral::getProperty(uint32_t code, size_t* size)
{
    if (code == fourCharCode("ltcy"))
    {
        // Held in a member because the caller receives a pointer that must outlive this call.
        latency = 2048;
        if (size != nullptr) *size = sizeof(latency);
        return &latency;
    }
    if (size != nullptr) *size = 0;
    return nullptr;
}

const vqParameterDescriptor* Spectral::getParameterDescriptor(int64_t index) const
{
    if (index == paramRate) return rateDescriptor.get();
    return vqDSP::getParameterDescriptor(index);
}

bool Spectral::handleMidiMessage(const uint8_t* message, int64_t frameOffset)
{
    if (message == nullptr) return false;
    // The first byte with its top bit set is the status; the note and velocity are bytes 1 and 2.
    for (int i = 0; i < 3; ++i)
    {
        if ((message[i] & 0x80) == 0) continue;
        // A note-on with velocity 0 counts as a note-off by MIDI convention and goes to the base
        // class. Releasing a key does not clear the root here; it stays until the next note-on.
        if ((message[i] & 0xF0) == 0x90 && message[2] != 0)
        {
            const float root = 27.5f * std::exp2((float(message[1] & 0x7F) - 9.0f) / 12.0f);
            left->rootFrequency = root;
            right->rootFrequency = root;
            return true;
        }
        break;
    }
    return vqDSP::handleMidiMessage(message, frameOffset);
}

int32_t Spectral::binOf(float frequency) const
{
    // Rounds to the nearest step of sampleRate / 4096, the scale of j in processSpectrum. 1000 Hz
    // at 44100 Hz gives 92.9, so 93.
    return int32_t(frequency * 4096.0f / sampleRate + 0.5f);
}

void Spectral::setParameter(int64_t index, float value)
{
    const float x = unitRange(value);
    vqDSP::setParameter(index, x);
    if (!isParameterIndex(index)) return;
    // Without a sample rate a frequency has no bin, so those cases change nothing until prepare
    // replays the values.
    const bool rated = sampleRate > 0.0f;
    auto both = [this](auto apply)
    {
        apply(*left);
        apply(*right);
    };
    switch (index)
    {
    case paramMinFreq:
        if (rated)
        {
            const int32_t bin = binOf(frequencyType.normalisedToValue(x));
            both([bin](SpectralOverlapFFT& p) { p.lowBin = bin; });
        }
        break;
    case paramMaxFreq:
        if (rated)
        {
            const int32_t bin = binOf(frequencyType.normalisedToValue(x));
            both([bin](SpectralOverlapFFT& p) { p.highBin = bin; });
        }
        break;
    case paramMinLev:
    {
        // A power, not an amplitude, to match binTable: x = 0.5 gives about 1e-5, or −50 dB. Below
        // 0.01 the limit is 0, which no power can undercut, so the gate is off.
        const float level = x < 0.01f ? 0.0f : std::exp(23.0f * (x - 1.0f));
        both([level](SpectralOverlapFFT& p) { p.minimumLevel = level; });
        break;
    }
    case paramMaxLev:
    {
        const float level = x < 0.01f ? 0.0f : std::exp(23.0f * (x - 1.0f));
        both([level](SpectralOverlapFFT& p) { p.maximumLevel = level; });
        break;
    }
    case paramAttack:
    {
        // Share of the remaining distance covered per spectrum: x = 0 gives 1, an immediate jump,
        // and x = 1 gives about 0.01.
        const float c = std::exp(-4.6f * x);
        both([c](SpectralOverlapFFT& p) { p.attack = c; });
        break;
    }
    case paramRelease:
    {
        const float c = std::exp(-4.6f * x);
        both([c](SpectralOverlapFFT& p) { p.release = c; });
        break;
    }
    case paramDissolve:
    {
        // Probability that a bin is muted at a redraw: x = 0.5 gives about 0.97 and x = 1 about
        // 0.999.
        const float d = x < 0.01f ? 0.0f : 1.0f - std::exp(-6.9f * x);
        both([d](SpectralOverlapFFT& p) { p.dissolve = d; });
        break;
    }
    case paramSync:
    {
        const bool s = x >= 0.5f;
        const bool changed = s != left->sync;
        // The member must change before the nested call below, because the Rate case reads it to
        // choose between divisions and free time.
        left->sync = right->sync = sync = s;
        if (changed)
        {
            // This instance's own Rate descriptor: the shared table is never written.
            rateDescriptor.choose(s);
            setParameter(paramRate, values[paramRate]);
            if (observer)
                observer->notify(this, vqObserver::kindDescriptor, paramRate, 0, 0, values[paramRate]);
        }
        break;
    }
    case paramRate:
    {
        float rate;
        if (sync)
        {
            syncLength = divisionBeats[std::clamp(divisionType.normalisedToIndex(x), 0, 10)];
            // Phase advance per spectrum. At 2 beats per 44100 samples a quarter note gives about
            // 0.031, a new mask roughly every 32 spectra.
            rate = beatsPerSample * 682.0f / syncLength;
        }
        else
            rate = std::exp(-6.76f * x);
        both([rate](SpectralOverlapFFT& p) { p.rate = rate; });
        break;
    }
    case paramStereo:
        both([x](SpectralOverlapFFT& p) { p.setPhaseAmount(x); });
        break;
    case paramStereoLP:
        if (rated)
        {
            const int32_t bin = binOf(frequencyType.normalisedToValue(x));
            both([bin](SpectralOverlapFFT& p) { p.setPhaseLimit(bin); });
        }
        break;
    case paramMix:
        mixTarget = x * x;
        break;
    case paramGain:
        // Meets the displayed range at three points: x = 0 gives 0.0625 (−24 dB), 0.5 gives 1 and
        // 1 gives 16 (+24 dB).
        gainTarget = x < 0.5f ? 3.9375f * x * x + 0.0625f : 60.0f * (x - 0.5f) * (x - 0.5f) + 1.0f;
        break;
    case paramHarm:
    {
        // Falls from 1,010,000 at x = 0 through 1250 at 0.5 to 0 at 1, where bins above the root
        // must hit a multiple exactly. The extra term below 0.1 opens the filter widely near zero.
        float tolerance = 10000.0f * (1.0f - x) * (1.0f - x) * (1.0f - x);
        if (x < 0.1f) tolerance += 1e6f * (10.0f * (0.1f - x)) * (10.0f * (0.1f - x));
        both([tolerance](SpectralOverlapFFT& p) { p.harmonicTolerance = tolerance; });
        break;
    }
    case paramHarmOn:
    {
        const bool on = x > 0.5f;
        both([on](SpectralOverlapFFT& p) { p.harmonize = on; });
        break;
    }
    default:
        break;
    }
}

bool Spectral::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    left->setFrameSize(frameSize, 3);
    right->setFrameSize(frameSize, 3);
    const int32_t block = streamInfo != nullptr ? std::max(1, streamInfo->blockSize) : 4096;
    blockCapacity = block;
    for (SampleBuffer* b : {&inputLeft, &inputRight, &wetLeft, &wetLeft2, &wetRight, &wetRight2})
        b->request(block);
    dryIndex = 0;
    dryLeft.request(2048);
    dryRight.request(2048);
    for (SpectralOverlapFFT* p : {left.get(), right.get()})
    {
        std::fill(std::begin(p->binTable), std::end(p->binTable), 1.0f);
        p->ratePhase = 0.0f;
        p->inverseSampleRate = inverseSampleRate;
    }
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // Starting on the targets keeps the first block after prepare from gliding.
    mix = mixTarget;
    gain = gainTarget;
    if (info != nullptr) beatsPerSample = float(info->beatsPerSample);
    left->firstFrame = right->firstFrame = true;
    return true;
}

int64_t Spectral::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                          int64_t offset)
{
    int64_t localFlags = 0;
    int64_t& word = flags != nullptr ? *flags : localFlags;
    if (frames <= 0 || blockCapacity <= 0) return 0;
    if (tailRunOut(word, frames)) return 0;

    if (sync && streamInfo != nullptr && syncLength > 0.0f)
    {
        const float phase =
            float(std::fmod(streamInfo->position - streamInfo->phaseOrigin, double(syncLength))) / syncLength;
        // The phase follows the song position: 1.5 beats into a division of 2 gives 0.75. A NaN
        // would stay in the phase and stop all redraws, hence the fallback to 0.
        left->ratePhase = right->ratePhase = std::isfinite(phase) ? phase : 0.0f;
    }
    const float mixStep = blockStep(mix, mixTarget, rampStep);
    const float gainStep = blockStep(gain, gainTarget, rampStep);
    const bool ramping = mixStep != 0.0f || gainStep != 0.0f;

    // The buffers hold one block of the size given at prepare: a longer block goes in pieces.
    int64_t done = 0;
    while (done < frames)
    {
        const int64_t n = std::min<int64_t>(frames - done, blockCapacity);
        const float* inL = inputs[0] + offset + done;
        const float* inR = inputs[1] + offset + done;
        // Working from copies lets the host pass the same buffers for input and output, since the
        // dry path below reads the input after outputs have been written.
        std::copy(inL, inL + n, inputLeft.get());
        std::copy(inR, inR + n, inputRight.get());
        const float* leftIn[1] = {inputLeft.get()};
        const float* rightIn[1] = {inputRight.get()};
        float* leftOut[2] = {wetLeft.get(), wetLeft2.get()};
        float* rightOut[2] = {wetRight.get(), wetRight2.get()};
        left->process(leftIn, leftOut, n, 0);
        right->process(rightIn, rightOut, n, 0);

        float* outL = outputs[0] + offset + done;
        float* outR = outputs[1] + offset + done;
        float* dl = dryLeft.get();
        float* dr = dryRight.get();
        // Each side renders two outputs from its one input. The left channel takes the first of
        // its pair and the right channel the second.
        const float* wl = wetLeft.get();
        const float* wr = wetRight2.get();
        int32_t d = dryIndex;
        for (int64_t i = 0; i < n; ++i)
        {
            if (ramping)
            {
                mix += mixStep;
                gain += gainStep;
            }
            // Writing one slot behind the read position makes the sample read at d 2047 samples
            // old. The mask relies on the ring length being 2048, a power of two.
            const int32_t w = (d + 2047) & 2047;
            const float l = inputLeft[i], r = inputRight[i];
            dl[w] = l;
            dr[w] = r;
            // Gain scales the wet part alone, so it has no effect when mix is 0.
            const float wetShare = 0.5f * gain * mix;
            outL[i] = wetShare * wl[i] + (1.0f - mix) * dl[d];
            outR[i] = wetShare * wr[i] + (1.0f - mix) * dr[d];
            d = (d + 1) & 2047;
        }
        dryIndex = d;
        done += n;
    }
    return 0;
}
} // namespace Duzar::Ruzave
