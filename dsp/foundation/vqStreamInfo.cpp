/*
 * Keeps rate, tempo and beat position consistent: each setter stores its value before
 * recomputeBeatTiming derives the beat lengths from both, and advancePosition then moves by the
 * resulting beatsPerSample.
 */
#include "dsp/foundation/vqStreamInfo.h"

#include <cmath>

namespace Duzar::Ruzave
{
vqStreamInfo::vqStreamInfo() = default;
vqStreamInfo::~vqStreamInfo() = default;

void vqStreamInfo::setSampleRate(const float& rate)
{
    sampleRate = rate;
    inverseSampleRate = rate != 0.0f ? 1.0f / rate : 0.0f;
    recomputeBeatTiming();
}

bool vqStreamInfo::setTempo(double bpm)
{
    // A tempo that is not a finite number has no beat length: the last good one stays.
    if (bpm == tempo || !std::isfinite(bpm)) return false;
    tempo = bpm;
    recomputeBeatTiming();
    return true;
}

void vqStreamInfo::recomputeBeatTiming()
{
    const double samplesPerMinute = double(sampleRate) * 60.0;
    // At 48000 Hz and 120 bpm this is 120 / 2880000, or 1/24000 beat per sample, and so 24000
    // samples per beat. The zero tests avoid dividing by 0.
    beatsPerSample = samplesPerMinute != 0.0 && std::isfinite(tempo) ? tempo / samplesPerMinute : 0.0;
    samplesPerBeat = beatsPerSample != 0.0 ? 1.0 / beatsPerSample : 0.0;
}

void vqStreamInfo::advancePosition(int32_t frames)
{
    position += double(frames) * beatsPerSample;
}
double vqStreamInfo::usableBeatsPerSample() const
{
    return std::isfinite(beatsPerSample) ? beatsPerSample : 0.0;
}

double vqStreamInfo::beatsSinceOrigin() const
{
    const double difference = position - phaseOrigin;
    return std::isfinite(difference) ? difference : 0.0;
}
} // namespace Duzar::Ruzave
