#include "dsp/foundation/vqStreamInfo.h"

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
    if (bpm == tempo) return false;
    tempo = bpm;
    recomputeBeatTiming();
    return true;
}

void vqStreamInfo::recomputeBeatTiming()
{
    const double samplesPerMinute = double(sampleRate) * 60.0;
    beatsPerSample = samplesPerMinute != 0.0 ? tempo / samplesPerMinute : 0.0;
    samplesPerBeat = beatsPerSample != 0.0 ? 1.0 / beatsPerSample : 0.0;
}

void vqStreamInfo::advancePosition(int32_t frames)
{
    position += double(frames) * beatsPerSample;
}
} // namespace Duzar::Ruzave
