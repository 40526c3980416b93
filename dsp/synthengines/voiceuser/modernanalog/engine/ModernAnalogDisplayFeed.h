#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
class ModernAnalogVoiceModulation;

/** The live data the modern analogue engine hands its editor from one voice: an oscilloscope
    trace per oscillator in three rotating slots, the modulation offsets of the modulated controls
    and the step counters. The audio thread writes; the editor's thread reads through `read`.
    Everything the two threads share is atomic; one reader at a time. */
class ModernAnalogDisplayFeed
{
public:
    static constexpr int32_t traceLength = 400;
    static constexpr uint32_t firstCode = 1102;
    static constexpr uint32_t lastCode = 1174;
    static constexpr int32_t valueCount = int32_t(lastCode - firstCode) + 1;

    /** What the display values are computed from, besides the voice's destinations. */
    struct Inputs
    {
        /** The engine's normalised parameter values (578). */
        const float* parameters = nullptr;
        /** The engine's macros, −1 … +1. */
        const float* engineMacros = nullptr;
        /** The two filters' modulated cutoff frequencies in Hz. */
        float cutoffHz[2] = {20.0f, 20.0f};
    };

    ModernAnalogDisplayFeed();

    /** Clears the traces and the values. Not while a reader runs. */
    void reset();
    /** The internal rate the traces advance by; 48 kHz until set. */
    void setRate(float rate);
    /** One sample y of oscillator t (0, 1) at frequency f Hz: one period spans the trace, less
        0.1 Hz so that the picture drifts slowly. Audio thread only. */
    void writeTrace(int32_t t, float y, float frequency);
    /** count samples of oscillator t at one frequency, as writeTrace one by one. */
    void writeTrace(int32_t t, const float* samples, float frequency, int32_t count);
    /** Stores the display values of a voice after its block. */
    void writeValues(const ModernAnalogVoiceModulation& voice, const Inputs& inputs);
    void setStepCounter(int32_t modulator, int32_t step);
    /** The answer to code: a trace (1102, 1103), four bytes (1104 … 1174, 'acct', 'crVc') or
        nothing. activeVoices is the engine's count of sounding voices. */
    const void* read(uint32_t code, size_t* size, int32_t activeVoices);

    float value(uint32_t code) const { return values[code - firstCode].load(std::memory_order_relaxed); }
    float tracePosition(int32_t t) const { return traces[t].position; }
    int32_t traceSelector(int32_t t) const { return traces[t].selector.load(std::memory_order_relaxed); }
    /** Entry i of trace t in the slot being written. */
    float traceEntry(int32_t t, int32_t i) const;

private:
    struct Trace
    {
        float position = 0.0f;
        int32_t last = -1;
        float lastValue = 0.0f;
        std::atomic<int32_t> selector{0};
        std::atomic<bool> fresh{false};
        /** The slot being written, as the selector chose it. */
        std::atomic<float>* out = nullptr;
    };

    void store(uint32_t code, float v) { values[code - firstCode].store(v, std::memory_order_relaxed); }

    Trace traces[2];
    std::atomic<float> slots[3][2][traceLength];
    float output[2][traceLength] = {};
    std::atomic<float> values[valueCount];
    std::atomic<int32_t> steps[2];
    float traceScale = 400.0f / 48000.0f;
    int32_t counterAnswer = 0;
    float valueAnswer = 0.0f;
};
} // namespace Duzar::Ruzave
