#pragma once

#include "dsp/effects/reverbs/PlateReverbEffect.h"
#include "dsp/foundation/LineMemory.h"

#include <cmath>
#include <cstdint>
#include <emmintrin.h>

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
            // The four heads side by side: each reads its place and the next, both wrapped to
            // the buffer, and moves on two; its weight follows its distance from the write
            // position after the move.
            const __m128i m = _mm_set1_epi32(length);
            const __m128i one = _mm_set1_epi32(1);
            const auto wrap = [m](__m128i at)
            { return _mm_sub_epi32(at, _mm_andnot_si128(_mm_cmplt_epi32(at, m), m)); };
            const __m128i next = wrap(_mm_add_epi32(heads, one));
            const __m128i moved = wrap(_mm_add_epi32(next, one));
            alignas(16) int32_t first[4], second[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(first), heads);
            _mm_store_si128(reinterpret_cast<__m128i*>(second), next);
            heads = moved;
            const float* const data = buffer.data();
            const __m128 s = _mm_setr_ps(data[first[0]] + data[second[0]], data[first[1]] + data[second[1]],
                                         data[first[2]] + data[second[2]], data[first[3]] + data[second[3]]);
            const __m128i d = _mm_sub_epi32(moved, _mm_set1_epi32(int32_t(write)));
            const __m128i sign = _mm_srai_epi32(d, 31);
            const __m128i dist = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
            const __m128i near = _mm_cmplt_epi32(dist, _mm_set1_epi32(length / 2));
            const __m128i fold =
                _mm_or_si128(_mm_and_si128(near, dist), _mm_andnot_si128(near, _mm_sub_epi32(m, dist)));
            alignas(16) float term[4];
            _mm_store_ps(term, _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(fold), _mm_set1_ps(slope)), s));
            float sum = 0.0f;
            for (const float t : term)
                sum += t;
            const float y = sum * 0.25f;
            buffer[size_t(write)] = x + feedback * y;
            ++pushes;
            if (++write >= uint64_t(length)) write = 0;
            return y;
        }
        /** process() over n samples x of in, each giving share · y + (1 − share) · x to out (which
            may be in itself, but no other overlap): four or eight frames at once where no head
            wraps or reads what those frames write. */
        void run(const float* in, float* out, int32_t n, float share, float feedback);
        /** run() where a run of steady groups left unfinished by the call before takes the call
            whole; false, with nothing done, where it does not. */
        bool runWhole(const float* in, float* out, int32_t n, float share, float feedback);
        /** run() in place. */
        void run(float* samples, int32_t n, float share, float feedback)
        {
            run(samples, samples, n, share, feedback);
        }
        int32_t getLength() const { return length; }
        uint64_t getHead(int32_t j) const
        {
            alignas(16) int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), heads);
            return uint64_t(lanes[j]);
        }

    private:
        /** The whole groups of a call that a steady run left unfinished takes, with the run's
            state moved on past them: what runWhole() does once it has found that it may. */
        __attribute__((target("avx2"))) void takeSteadyGroups(const float* in, float* out, int32_t whole,
                                                              float share, float feedback);

        LineMemory buffer;
        int32_t length = 0;
        uint64_t write = 0;
        /** The four read heads, one a lane. */
        __m128i heads = _mm_setr_epi32(1, 0, 0, 0);
        float slope = INFINITY;
        /** The write position when the buffer was last zero, and the writes since. */
        uint64_t clearedAt = 0;
        uint64_t pushes = 0;
        /** A run of groups of eight frames in which every head's fold moves by a steady step,
            left unfinished at the end of a call: the groups left (INT32_MAX for a run without
            end), the write position and heads where it goes on, the four heads' folds there and
            their steps. */
        int32_t runLeft = 0;
        /** The groups the run may take from where it goes on before the write position comes to
            the buffer's end, a head's first place passes length − 17 or a head comes within 15
            places behind the write position. */
        int32_t runRoom = 0;
        uint64_t runPosition = 0;
        __m128i runHeads = _mm_setzero_si128();
        alignas(32) float runFolds[4][8] = {};
        float runMoves[4] = {};
    };

    DattorroReverb(vqDSP_Parent* parent, vqStreamInfo* info);
    ~DattorroReverb() override;

    bool prepare(vqStreamInfo* info) override;
    int64_t process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                    int64_t offset) override;
    void setParameter(int64_t index, float value) override;
    void resetParametersToDefaults() override;
    /** "gain" lowers the wet level to 0.25 for the rest of the object's life. */
    bool handleCommand(uint32_t code, int64_t argument, void* data) override;

    static const vqParameterDescriptor* descriptors();

    const OctaveShifter& getShifter() const { return shifter; }
    float getWetGain() const { return wetGain; }

private:
    /** What a block takes of the parameters that reach it through process() alone, worked out
        again as they change rather than every block. */
    struct BlockValues
    {
        float octaveShare = 0.0f;
        float octaveFeedback = 0.0f;
        bool infinite = false;
        float decayGain = 0.0f;
        float widthFactor = 0.0f;
    };
    void updateBlockValues();

    OctaveShifter shifter;
    BlockValues blockValues;
    float wetGain = 1.0f;
};
} // namespace Duzar::Ruzave
