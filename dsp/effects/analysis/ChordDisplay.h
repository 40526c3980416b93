#pragma once

#include "dsp/effects/analysis/Chromagram.h"
#include "dsp/effects/analysis/LogLineQueue.h"
#include "dsp/foundation/SetupRecords.h"
#include "dsp/foundation/TarnEffect.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** An analysis effect that passes its audio unchanged and, about every 0.14 s, names the triad it
    hears (root, major or minor) with a twelve-digit picture of the pitch-class energies. It
    analyses the mono sum decimated to about 8 kHz: two Hann-windowed 2048-point frames half a
    frame apart, an FFT, a chromagram with harmonic-product weighting, six triad templates. The
    lines are built on the audio thread without allocation and reach the library's log (level 0)
    when reset() runs on the editing side. */
class ChordDisplay : public TarnEffect
{
public:
    static constexpr int32_t frameSize = 2048;
    /** Magnitudes of bins 0 … lastBin enter the chromagram. */
    static constexpr int32_t lastBin = 819;

    ChordDisplay(vqDSP_Parent* parent, vqStreamInfo* info);
    /** Writes lines still queued to the log. */
    ~ChordDisplay() override;

    bool prepare(vqStreamInfo* info) override;
    /** Copies the inputs to the outputs (two channels) and runs an analysis in a block where a
        frame completes with a peak above 0.001. */
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    /** Writes the queued lines to the log, then the base's notice. */
    void reset() override;

    /** The note names by pitch class ("C" … "B"). */
    static const char* noteName(int32_t pitchClass);
    /** The log line of a chromagram and its chord: "%.0f" of 9·√bin per bin, then " <root>" and
        "m" for minor. Writes at most size bytes, terminated. */
    static void formatLine(char* text, int32_t size, const Chromagram& chroma, int32_t root, bool minor);

    int32_t getDecimation() const { return decimation; }
    float getDecimatedRate() const { return decimatedRate; }
    int32_t getFirstBin() const;
    float getBinWidth() const { return decimatedRate / float(frameSize); }
    int32_t getAnalysisCount() const { return analysisCount; }
    const Chromagram& getChromagram() const { return chroma; }
    const LogLineQueue& getLogQueue() const { return logQueue; }

private:
    void feed(float* frame, int32_t& counter, float& peak, float r);
    void analyse(float* frame);

    AllpassCrossover antiAlias;
    int32_t decimation = 1;
    int32_t decimationCountdown = 1;
    int32_t counterA = frameSize / 2;
    int32_t counterB = 0;
    float decimatedRate = 0.0f;
    float peakA = 0.0f;
    float peakB = 0.0f;
    int32_t analysisCount = 0;
    float window[frameSize] = {};
    float frameA[2 * frameSize] = {};
    float frameB[2 * frameSize] = {};
    Chromagram chroma{12};
    /** The pitch class of every analysed bin at the prepared rate: a logarithm per bin and
        analysis saved. */
    int8_t classOfBin[lastBin + 1] = {};
    LogLineQueue logQueue;
};
} // namespace Duzar::Ruzave
