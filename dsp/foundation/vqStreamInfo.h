#pragma once

#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The stream a DSP object runs in, owned and filled by the host side and shared with the
    object through prepare(). The host fills it in this order: constructor, setSampleRate,
    blockSize, inputs and outputs, setTempo; it changes it between blocks only. */
struct vqStreamInfo
{
    vqStreamInfo();
    ~vqStreamInfo();
    vqStreamInfo(const vqStreamInfo&) = delete;
    vqStreamInfo& operator=(const vqStreamInfo&) = delete;

    /** Sets the rate and its inverse (0 for a rate of 0) and recomputes the beat timing. */
    void setSampleRate(const float& rate);
    /** False, changing nothing, when bpm equals the stored tempo exactly. */
    bool setTempo(double bpm);
    /** beatsPerSample and samplesPerBeat from the stored rate and tempo; 0 where undefined. */
    void recomputeBeatTiming();
    /** Moves the transport position by a number of frames at the current tempo. */
    void advancePosition(int32_t frames);
    /** beatsPerSample when it is finite, else 0: a host may write the fields directly, and a NaN
        tempo would otherwise run into every synced phase. */
    double usableBeatsPerSample() const;
    /** position − phaseOrigin, or 0 when that is not finite. */
    double beatsSinceOrigin() const;

    float sampleRate = 44100.0f;
    float inverseSampleRate = 1.0f / 44100.0f;
    int32_t blockSize = 4096;
    int32_t inputs = 2;
    int32_t outputs = 2;
    double position = 0.0;
    /** Beat position from which tempo-synced LFOs count their phase. */
    double phaseOrigin = 0.0;
    double beatsPerBar = 4.0;
    double tempo = 120.0;
    /** 0 until a setter has run. */
    double beatsPerSample = 0.0;
    double samplesPerBeat = 0.0;
    uint8_t transportFlags[2] = {0, 0};
    std::unique_ptr<float[]> auxiliaryArrays[2];
};
} // namespace Duzar::Ruzave
