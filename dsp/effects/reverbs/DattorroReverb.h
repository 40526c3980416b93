#pragma once

#include "dsp/effects/reverbs/PlateReverbEffect.h"
#include "dsp/foundation/LineMemory.h"

#include <cmath>
#include <cstdint>

namespace Duzar::Ruzave
{
/** The plate reverb: the shared plate network with an octave-up shifter that treats the input
    once ("Once") or sits on the right half's input inside the tank ("Infinite"), where every pass
    of the tail climbs another octave. */
class DattorroReverb : public PlateReverbEffect
{
public:
    enum Parameter : int64_t
    {
        preDelay,
        preLowCut,
        preHighCut,
        diffusion,
        decay,
        dampingLowCut,
        dampingHighCut,
        octaveMix,
        octaveMode,
        octaveFeedback,
        modulationSpeed,
        modulationAmount,
        stereoWidth,
        mix,
        parameterCount
    };

    /** Four heads read a 0.75 s buffer at twice the write speed; each head's weight rises from 0
        at the write position to 1 half a buffer away, and the four weights always sum to 2. */
    class OctaveShifter
    {
    public:
        /** Resizes for the rate when the length changes, restarting the heads. */
        void prepare(float sampleRate);
        /** Zeroes what the buffer was written since it was last zero. */
        void clear();
        float process(float x, float feedback)
        {
            const uint32_t m = uint32_t(length);
            float sum = 0.0f;
            for (int32_t j = 0; j < 4; ++j)
            {
                uint64_t head = heads[j];
                float s = buffer[size_t(head)];
                if (++head >= m) head = 0;
                s += buffer[size_t(head)];
                if (++head >= m) head = 0;
                heads[j] = head;
                const int32_t dist = std::abs(int32_t(head) - int32_t(write));
                const int32_t fold = dist < int32_t(m / 2) ? dist : int32_t(m) - dist;
                sum += float(fold) * slope * s;
            }
            const float y = sum * 0.25f;
            buffer[size_t(write)] = x + feedback * y;
            ++pushes;
            if (++write >= m) write = 0;
            return y;
        }
        int32_t getLength() const { return length; }
        uint64_t getHead(int32_t j) const { return heads[j]; }

    private:
        LineMemory buffer;
        int32_t length = 0;
        uint64_t write = 0;
        uint64_t heads[4] = {1, 0, 0, 0};
        float slope = INFINITY;
        /** The write position when the buffer was last zero, and the writes since. */
        uint64_t clearedAt = 0;
        uint64_t pushes = 0;
    };

    DattorroReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DattorroReverb() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    /** "gain" lowers the wet level to 0.25 for the rest of the object's life. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;

    static const vqParameterDescriptor* descriptors();

    const OctaveShifter& getShifter() const { return shifter; }
    float getWetGain() const { return wetGain; }

private:
    OctaveShifter shifter;
    float wetGain = 1.0f;
};
} // namespace Duzar::Ruzave
