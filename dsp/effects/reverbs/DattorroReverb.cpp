#include "dsp/effects/reverbs/DattorroReverb.h"

#include "dsp/foundation/SharedParameterTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "framework/dsp/Avx2Clones.h"

#include <immintrin.h>

#include <algorithm>

namespace Duzar::Ruzave
{
namespace
{
/** What the groups of eight frames of a steady run read and write, from its first group on:
    each head's first place, the shifter's input and output, the buffer's write place, the heads'
    steps and the constants of the mix. */
struct SteadyGroups
{
    const float* reads[4];
    const float* in;
    float* out;
    float* write;
    const float* moves;
    float gradient, feedback, share, rest;
};

/** count groups of a steady run from the folds at start, left moved on past them in end: the
    groups as the plain loop of OctaveShifter::run() takes them, each pair of samples summed by
    one horizontal add, the same sum of the same two samples. Built in line with its callers, so
    that what it reads of s comes from their registers. */
[[gnu::always_inline]] inline __attribute__((target("avx2"))) void
steadyGroupsAvx2(const SteadyGroups& s, const float (*start)[8], float (*end)[8], int32_t count)
{
    const __m256 gradients = _mm256_set1_ps(s.gradient), quarters = _mm256_set1_ps(0.25f);
    const __m256 feedbacks = _mm256_set1_ps(s.feedback), shares = _mm256_set1_ps(s.share);
    const __m256 rests = _mm256_set1_ps(s.rest);
    __m256 fold0 = _mm256_load_ps(start[0]), fold1 = _mm256_load_ps(start[1]);
    __m256 fold2 = _mm256_load_ps(start[2]), fold3 = _mm256_load_ps(start[3]);
    const __m256 move0 = _mm256_set1_ps(s.moves[0]), move1 = _mm256_set1_ps(s.moves[1]);
    const __m256 move2 = _mm256_set1_ps(s.moves[2]), move3 = _mm256_set1_ps(s.moves[3]);
    const float *const read0 = s.reads[0], *const read1 = s.reads[1];
    const float *const read2 = s.reads[2], *const read3 = s.reads[3];
    // In locals, so that the stores through them do not make them reload from s.
    const float* const in = s.in;
    float *const out = s.out, *const write = s.write;
    auto term = [&](const float* read, const __m256& fold, int32_t group)
        __attribute__((always_inline, target("avx2")))
    {
        const __m256 pairs =
            _mm256_hadd_ps(_mm256_loadu_ps(read + 16 * group), _mm256_loadu_ps(read + 16 * group + 8));
        return _mm256_mul_ps(_mm256_mul_ps(fold, gradients), pairs);
    };
#pragma GCC unroll 2
    for (int32_t group = 0; group < count; ++group)
    {
        __m256 sum = _mm256_add_ps(_mm256_setzero_ps(), term(read0, fold0, group));
        sum = _mm256_add_ps(sum, term(read1, fold1, group));
        sum = _mm256_add_ps(sum, term(read2, fold2, group));
        sum = _mm256_add_ps(sum, term(read3, fold3, group));
        fold0 = _mm256_add_ps(fold0, move0);
        fold1 = _mm256_add_ps(fold1, move1);
        fold2 = _mm256_add_ps(fold2, move2);
        fold3 = _mm256_add_ps(fold3, move3);
        // The pair sums come in the frame order 0, 1, 4, 5, 2, 3, 6, 7.
        const __m256 y = _mm256_mul_ps(
            _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(sum), _MM_SHUFFLE(3, 1, 2, 0))),
            quarters);
        const __m256 x = _mm256_loadu_ps(in + 8 * group);
        _mm256_storeu_ps(write + 8 * group, _mm256_add_ps(x, _mm256_mul_ps(feedbacks, y)));
        _mm256_storeu_ps(out + 8 * group, _mm256_add_ps(_mm256_mul_ps(shares, y), _mm256_mul_ps(rests, x)));
    }
    _mm256_store_ps(end[0], fold0);
    _mm256_store_ps(end[1], fold1);
    _mm256_store_ps(end[2], fold2);
    _mm256_store_ps(end[3], fold3);
}

/** steadyGroupsAvx2() as a call of its own, for the loop of OctaveShifter::run(). */
__attribute__((target("avx2"))) void runSteadyGroupsAvx2(const SteadyGroups& s, const float (*start)[8],
                                                         float (*end)[8], int32_t count)
{
    steadyGroupsAvx2(s, start, end, count);
}

const vqParameterTypeSquared preDelayType("%.0f", "ms", 0.0f, 250.0f);
const vqParameterTypeSquared speedType("%.2f", "Hz", 0.01f, 10.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeBiPercent biPercentType("%+.0f", "%", -100.0f, 100.0f);
const vqParameterTypeString modeType("Once|Infinite", -1);

const vqParameterDescriptor table[] = {
    {"PreDelay", "Pre-Delay", &preDelayType, nullptr, 0, 0, 0.25f, 0},
    {"PreLowCut", "Pre-Low Cut", &sharedParameterTypes().lowFrequency, nullptr, 1, 0, 0.5f, 0},
    {"PreHighCut", "Pre-High Cut", &sharedParameterTypes().highFrequency, nullptr, 2, 0, 0.5f, 0},
    {"Diffusion", "Diffusion", &percentType, nullptr, 3, 0, 0.5f, 0},
    {"Decay", "Decay", &percentType, nullptr, 4, 0, 0.75f, 0},
    {"DampingLowCut", "Damping (Low)", &sharedParameterTypes().lowFrequency, nullptr, 5, 0, 0.5f, 0},
    {"DampingHighCut", "Damping (High)", &sharedParameterTypes().highFrequency, nullptr, 6, 0, 0.5f, 0},
    {"OctaveMix", "Octaves", &percentType, nullptr, 7, 0, 0.25f, 0},
    {"OctaveMode", "Octaves Mode", &modeType, nullptr, 8, 0, 0.0f, 0},
    {"OctaveFeedback", "Octaves Feedback", &biPercentType, nullptr, 9, 0, 0.5f, 0},
    {"ModulationSpeed", "Modulation Speed", &speedType, nullptr, 10, 0, 0.0f, 0},
    {"ModulationAmount", "Modulation Amount", &percentType, nullptr, 11, 0, 0.0f, 0},
    {"StereoWidth", "Stereo Width", &percentType, nullptr, 12, 0, 0.5f, 0},
    {"Mix", "Dry/Wet Mix", &percentType, nullptr, 13, 0, 0.15f, 0},
};
} // namespace

// ---- octave shifter ---------------------------------------------------------------------------

void DattorroReverb::OctaveShifter::prepare(float sampleRate)
{
    const int32_t m = std::max(int32_t(0.75f * sampleRate), 4);
    if (m == length) return;
    buffer.allocate(size_t(m));
    length = m;
    write = 0;
    clearedAt = 0;
    pushes = 0;
    heads = _mm_setr_epi32(1, m / 4, m / 2, int32_t((3 * int64_t(m)) / 4));
    slope = 2.0f / float(m);
    runLeft = 0;
}

void DattorroReverb::OctaveShifter::clear()
{
    buffer.noteRingWrites(size_t(clearedAt), size_t(std::min<uint64_t>(pushes, uint64_t(length))));
    buffer.clear();
    clearedAt = write;
    pushes = 0;
}

// The groups of a call that a run of steady groups, left unfinished by the call before, takes
// whole, as the loop of run() would take them, without the loop's setup; the plate's render
// takes them here, without a call into run(). It is built in line with its callers, so that it
// costs no call of its own.
[[gnu::always_inline]] inline bool
DattorroReverb::OctaveShifter::runWhole(const float* in, float* out, int32_t n, float share, float feedback)
{
    const int32_t whole = n / 8;
    if (n % 8 == 0 && whole > 0 && runLeft >= whole && runRoom >= whole && write == runPosition &&
        _mm_movemask_epi8(_mm_cmpeq_epi32(heads, runHeads)) == 0xffff && __builtin_cpu_supports("avx2"))
    {
        takeSteadyGroups(in, out, whole, share, feedback);
        return true;
    }
    return false;
}

// The groups built in line, so that their pointers and constants reach them in registers rather
// than through memory.
__attribute__((target("avx2"))) void
DattorroReverb::OctaveShifter::takeSteadyGroups(const float* in, float* out, int32_t whole, float share,
                                                float feedback)
{
    alignas(16) int32_t first[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(first), heads);
    float* const data = buffer.data();
    const SteadyGroups groups{{data + first[0], data + first[1], data + first[2], data + first[3]},
                              in,
                              out,
                              data + write,
                              runMoves,
                              slope,
                              feedback,
                              share,
                              1.0f - share};
    steadyGroupsAvx2(groups, runFolds, runFolds, whole);
    if (runLeft > whole)
    {
        if (runLeft != INT32_MAX) runLeft -= whole;
        runPosition = write + uint64_t(8 * whole);
        runHeads = _mm_add_epi32(heads, _mm_set1_epi32(16 * whole));
        runRoom -= whole;
    }
    else
        runLeft = 0;
    heads = _mm_add_epi32(heads, _mm_set1_epi32(16 * whole));
    pushes += uint64_t(8 * whole);
    write += uint64_t(8 * whole);
    if (write >= uint64_t(length)) write = 0;
}

PLUME_AVX2_CLONES void DattorroReverb::OctaveShifter::run(const float* in, float* out, int32_t n, float share,
                                                          float feedback)
{
    if (runWhole(in, out, n, share, feedback)) return;
    using Floats = PlateLanes::Eight::Floats;
    using Ints = PlateLanes::Eight::Ints;
    // The members the loop moves on stay in locals, written back around each frame process()
    // takes, so that the stores to the buffer do not make them reload.
    const int32_t size = length;
    const float gradient = slope;
    __m128i at = heads;
    uint64_t position = write, pushed = pushes;
    const float rest = 1.0f - share;
    const __m128 shareLanes = _mm_set1_ps(share), restLanes = _mm_set1_ps(rest);
    const __m128 slopeLanes = _mm_set1_ps(gradient), quarter = _mm_set1_ps(0.25f);
    const __m128 feedbackLanes = _mm_set1_ps(feedback);
    const __m128i m = _mm_set1_epi32(size), half = _mm_set1_epi32(size / 2);
    const __m128i steps = _mm_setr_epi32(2, 3, 4, 5);
    // The eight frames' pair sums come out of two in-lane shuffles in the order 0, 1, 4, 5, 2,
    // 3, 6, 7; the weights are made in that order too, and the sum over the heads is put back
    // in frame order once.
    const Ints shuffledSteps = {2, 3, 6, 7, 4, 5, 8, 9};
    // Broadcast as the plate's lanes spell it, one instruction each in the AVX2 build.
    using Lanes = PlateLanes::Eight;
    const Floats shares = Lanes::all(share).v, rests = Lanes::all(rest).v, feedbacks = Lanes::all(feedback).v;
    const Floats gradients = Lanes::all(gradient).v, quarters = Lanes::all(0.25f).v;
    const int32_t halfLength = size / 2;
    // A head's first place must stay below length − 8 through four frames (length − 16 through
    // eight); a head 2 to 7 places behind the write position reads what the same four frames
    // write (2 to 15 for eight).
    const __m128i lastFirst = _mm_set1_epi32(size - 9), lastFirst8 = _mm_set1_epi32(size - 17);
    const __m128i catching = _mm_set1_epi32(-8), catching8 = _mm_set1_epi32(-16), caught = _mm_set1_epi32(-1);
    float* const data = buffer.data();
    int32_t i = 0;
    while (i < n)
    {
        const int32_t w = int32_t(position);
        if (i + 8 <= n && w + 8 <= size)
        {
            const __m128i behind = _mm_sub_epi32(at, _mm_set1_epi32(w));
            // Where a run of steady groups that an earlier call left unfinished goes on, its room
            // is known: each group it took since took one from each of its bounds.
            const bool resumes = runLeft > 0 && runRoom > 0 && position == runPosition &&
                                 _mm_movemask_epi8(_mm_cmpeq_epi32(at, runHeads)) == 0xffff;
            if (resumes ||
                _mm_movemask_epi8(_mm_or_si128(
                    _mm_cmpgt_epi32(at, lastFirst8),
                    _mm_and_si128(_mm_cmpgt_epi32(behind, catching8), _mm_cmplt_epi32(behind, caught)))) == 0)
            {
                alignas(16) int32_t first[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(first), at);
                alignas(16) int32_t gap[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(gap), behind);
                // The groups of eight that follow on from here before the write position comes
                // to the buffer's end, a head's first place passes length − 17 or a head comes
                // within 15 places behind the write position: a group moves the heads on 16
                // places and the write position 8, and takes exactly one from each bound.
                // (All four heads side by side; what is divided is not negative here.)
                int32_t room = runRoom;
                if (!resumes)
                {
                    using Heads = int32_t __attribute__((vector_size(16)));
                    Heads firsts, gaps;
                    __builtin_memcpy(&firsts, first, sizeof(firsts));
                    __builtin_memcpy(&gaps, gap, sizeof(gaps));
                    const Heads toEnd = ((size - 17 - firsts) >> 4) + 1;
                    const Heads toWrite = gaps <= -16 ? ((-16 - gaps) >> 3) + 1 : INT32_MAX;
                    Heads least = toEnd < toWrite ? toEnd : toWrite;
                    Heads other = __builtin_shufflevector(least, least, 2, 3, 0, 1);
                    least = other < least ? other : least;
                    other = __builtin_shufflevector(least, least, 1, 0, 3, 2);
                    least = other < least ? other : least;
                    room = std::min((size - w) / 8, int32_t(least[0]));
                }
                // Those the frames left reach.
                const int32_t groups = std::min((n - i) / 8, room);
                // Frame t of the eight: a head reads first + 2t and the place after, moves to
                // first + 2t + 2, and the write position is w + t.
                // (Vectors go by reference: the plain build has no AVX registers to pass them in.)
                auto addTerm = [&](Floats & sum, const Floats& fold, int32_t j, int32_t group)
                    __attribute__((always_inline))
                {
                    const float* const read = data + first[j] + 16 * group;
                    Floats a, b;
                    __builtin_memcpy(&a, read, sizeof(a));
                    __builtin_memcpy(&b, read + 8, sizeof(b));
                    const Floats pairs = __builtin_shufflevector(a, b, 0, 2, 8, 10, 4, 6, 12, 14) +
                                         __builtin_shufflevector(a, b, 1, 3, 9, 11, 5, 7, 13, 15);
                    sum = sum + (fold * gradients) * pairs;
                };
                // A head's fold: its distance from the write position after its move, folded
                // at half the length.
                auto foldOf = [&](Floats & fold, int32_t j, int32_t group) __attribute__((always_inline))
                {
                    const Ints d = (gap[j] + 8 * group) + shuffledSteps;
                    const Ints sign = d >> 31;
                    const Ints dist = (d ^ sign) - sign;
                    const Ints near = dist < halfLength;
                    fold = __builtin_convertvector((near & dist) | (~near & (size - dist)), Floats);
                };
                auto finish = [&](const Floats& sum, int32_t group) __attribute__((always_inline))
                {
                    const Floats y = __builtin_shufflevector(sum, sum, 0, 1, 4, 5, 2, 3, 6, 7) * quarters;
                    Floats x;
                    __builtin_memcpy(&x, in + i, sizeof(x));
                    const Floats fed = x + feedbacks * y, mixed = shares * y + rests * x;
                    __builtin_memcpy(data + w + 8 * group, &fed, sizeof(fed));
                    __builtin_memcpy(out + i, &mixed, sizeof(mixed));
                    i += 8;
                };
                for (int32_t group = 0; group < groups;)
                {
                    // The distance d of a head from the write position grows by one a frame and
                    // keeps its sign through the groups (no head comes within 15 places behind
                    // the write position). Its fold is d or −d while near, length ∓ d while far,
                    // so it moves by ±8 a group until one of its groups holds the turn at half
                    // the length: those groups take the fold in floats, exact for integers this
                    // small, and the one with a turn works it out whole.
                    // A run of steady groups that an earlier call left unfinished goes on from
                    // the folds it reached, where the heads and the write position stand as it
                    // left them.
                    const uint64_t here = position + uint64_t(8 * group);
                    const __m128i headsHere = _mm_add_epi32(at, _mm_set1_epi32(16 * group));
                    int32_t steady = INT32_MAX;
                    // Where a run goes on past the frames: the groups it has left, where they start
                    // and the room there; true when something is kept.
                    auto keepRest = [&](int32_t taken, int32_t steady) __attribute__((always_inline))
                    {
                        runLeft = 0;
                        if (taken >= steady) return false;
                        runLeft = steady == INT32_MAX ? INT32_MAX : steady - taken;
                        runPosition = position + uint64_t(8 * group);
                        runHeads = _mm_add_epi32(at, _mm_set1_epi32(16 * group));
                        runRoom = room - group;
                        return true;
                    };
                    // The groups of a run from the folds at start, each moving by its head's
                    // step; what is left of the run when the frames run out is kept.
                    auto runSteady = [&](const float(*start)[8], int32_t steady)
                        __attribute__((always_inline))
                    {
                        const int32_t taken = std::min(steady, groups - group);
                        if (__builtin_cpu_supports("avx2"))
                        {
                            const int32_t g = 16 * group;
                            const SteadyGroups groupsHere{{data + first[0] + g, data + first[1] + g,
                                                           data + first[2] + g, data + first[3] + g},
                                                          in + i,
                                                          out + i,
                                                          data + w + 8 * group,
                                                          runMoves,
                                                          gradient,
                                                          feedback,
                                                          share,
                                                          rest};
                            runSteadyGroupsAvx2(groupsHere, start, runFolds, taken);
                            group += taken;
                            i += 8 * taken;
                            keepRest(taken, steady);
                            return;
                        }
                        Floats fold0, fold1, fold2, fold3;
                        __builtin_memcpy(&fold0, start[0], sizeof(fold0));
                        __builtin_memcpy(&fold1, start[1], sizeof(fold1));
                        __builtin_memcpy(&fold2, start[2], sizeof(fold2));
                        __builtin_memcpy(&fold3, start[3], sizeof(fold3));
                        const Floats move0 = Lanes::all(runMoves[0]).v, move1 = Lanes::all(runMoves[1]).v;
                        const Floats move2 = Lanes::all(runMoves[2]).v, move3 = Lanes::all(runMoves[3]).v;
                        for (const int32_t last = group + taken; group < last; ++group)
                        {
                            Floats sum = {};
                            addTerm(sum, fold0, 0, group);
                            addTerm(sum, fold1, 1, group);
                            addTerm(sum, fold2, 2, group);
                            addTerm(sum, fold3, 3, group);
                            fold0 += move0;
                            fold1 += move1;
                            fold2 += move2;
                            fold3 += move3;
                            finish(sum, group);
                        }
                        if (keepRest(taken, steady))
                        {
                            __builtin_memcpy(runFolds[0], &fold0, sizeof(fold0));
                            __builtin_memcpy(runFolds[1], &fold1, sizeof(fold1));
                            __builtin_memcpy(runFolds[2], &fold2, sizeof(fold2));
                            __builtin_memcpy(runFolds[3], &fold3, sizeof(fold3));
                        }
                    };
                    if (runLeft > 0 && here == runPosition &&
                        _mm_movemask_epi8(_mm_cmpeq_epi32(headsHere, runHeads)) == 0xffff)
                    {
                        runSteady(runFolds, runLeft);
                        continue;
                    }
                    alignas(32) float folds[4][8];
                    for (int32_t j = 0; j < 4; ++j)
                    {
                        const int32_t g0 = gap[j] + 8 * group;
                        int32_t run = 0;
                        float move = 0.0f;
                        if (g0 + 2 > 0)
                        {
                            if (g0 + 2 >= halfLength)
                                run = INT32_MAX, move = -8.0f;
                            else if (g0 + 9 < halfLength)
                                run = (halfLength - g0 - 10) / 8 + 1, move = 8.0f;
                        }
                        else if (g0 + 9 <= -halfLength)
                            run = (-halfLength - g0 - 9) / 8 + 1, move = 8.0f;
                        else if (g0 + 2 > -halfLength)
                            run = INT32_MAX, move = -8.0f;
                        steady = std::min(steady, run);
                        Floats fold;
                        foldOf(fold, j, group);
                        __builtin_memcpy(folds[j], &fold, sizeof(fold));
                        runMoves[j] = move;
                    }
                    runLeft = 0;
                    if (steady == 0)
                    {
                        Floats sum = {};
#pragma GCC unroll 4
                        for (int32_t j = 0; j < 4; ++j)
                        {
                            Floats fold;
                            __builtin_memcpy(&fold, folds[j], sizeof(fold));
                            addTerm(sum, fold, j, group);
                        }
                        finish(sum, group);
                        ++group;
                        continue;
                    }
                    runSteady(folds, steady);
                }
                at = _mm_add_epi32(at, _mm_set1_epi32(16 * groups));
                pushed += uint64_t(8 * groups);
                position += uint64_t(8 * groups);
                if (position >= uint64_t(size)) position = 0;
                continue;
            }
        }
        if (i + 4 <= n && w + 4 <= size)
        {
            const __m128i behind = _mm_sub_epi32(at, _mm_set1_epi32(w));
            const __m128i blocked =
                _mm_or_si128(_mm_cmpgt_epi32(at, lastFirst), _mm_and_si128(_mm_cmpgt_epi32(behind, catching),
                                                                           _mm_cmplt_epi32(behind, caught)));
            if (_mm_movemask_epi8(blocked) == 0)
            {
                alignas(16) int32_t first[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(first), at);
                alignas(16) int32_t gap[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(gap), behind);
                // Frame t of the four: a head reads first + 2t and the place after, moves to
                // first + 2t + 2, and the write position is w + t.
                __m128 sum = _mm_setzero_ps();
                for (int32_t j = 0; j < 4; ++j)
                {
                    const __m128 a = _mm_loadu_ps(data + first[j]);
                    const __m128 b = _mm_loadu_ps(data + first[j] + 4);
                    const __m128 pairs = _mm_add_ps(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)),
                                                    _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                    const __m128i d = _mm_add_epi32(_mm_set1_epi32(gap[j]), steps);
                    const __m128i sign = _mm_srai_epi32(d, 31);
                    const __m128i dist = _mm_sub_epi32(_mm_xor_si128(d, sign), sign);
                    const __m128i near = _mm_cmplt_epi32(dist, half);
                    const __m128i fold = _mm_or_si128(_mm_and_si128(near, dist),
                                                      _mm_andnot_si128(near, _mm_sub_epi32(m, dist)));
                    sum = _mm_add_ps(sum, _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(fold), slopeLanes), pairs));
                }
                const __m128 y = _mm_mul_ps(sum, quarter);
                const __m128 x = _mm_loadu_ps(in + i);
                _mm_storeu_ps(data + w, _mm_add_ps(x, _mm_mul_ps(feedbackLanes, y)));
                _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(shareLanes, y), _mm_mul_ps(restLanes, x)));
                at = _mm_add_epi32(at, _mm_set1_epi32(8));
                pushed += 4;
                position += 4;
                if (position >= uint64_t(size)) position = 0;
                i += 4;
                continue;
            }
        }
        heads = at;
        write = position;
        pushes = pushed;
        const float x = in[i];
        out[i] = share * process(x, feedback) + rest * x;
        at = heads;
        position = write;
        pushed = pushes;
        ++i;
    }
    heads = at;
    write = position;
    pushes = pushed;
}

// ---- effect -----------------------------------------------------------------------------------

namespace
{
/** The network over a block, the octaves on its input or, when infinite, on the tank's right
    half: built a second time for AVX2, where the plate's passes take eight frames at once. */
PLUME_AVX2_CLONES void renderOctavePlate(PlateNetwork& network, DattorroReverb::OctaveShifter& shifter,
                                         bool infinite, float share, float feedback, const float* inL,
                                         const float* inR, float* outL, float* outR, int32_t n, bool ramping,
                                         const PlateNetwork::BlockSettings& block)
{
    // In place on the tank, from the pre-delay into the network's own samples on the input.
    struct Shift
    {
        DattorroReverb::OctaveShifter& shifter;
        float share, feedback;
        void operator()(float* u, int32_t count) const { shifter.run(u, u, count, share, feedback); }
        void operator()(const float* from, float* to, int32_t count) const
        {
            if (!shifter.runWhole(from, to, count, share, feedback))
                shifter.run(from, to, count, share, feedback);
        }
    };
    const Shift shift{shifter, share, feedback};
    const PlateNetwork::Pass pass;
    if (infinite)
        network.render(inL, inR, outL, outR, n, ramping, block, pass, shift);
    else
        network.render(inL, inR, outL, outR, n, ramping, block, shift, pass);
}
} // namespace

const vqParameterDescriptor* DattorroReverb::descriptors()
{
    return table;
}

DattorroReverb::DattorroReverb(vqDSP_Parent* parentSide, vqStreamInfo* info)
    : PlateReverbEffect(parentSide, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    updateBlockValues();
}

DattorroReverb::~DattorroReverb() = default;

void DattorroReverb::updateBlockValues()
{
    blockValues.octaveShare = 0.75f * values[octaveMix];
    blockValues.octaveFeedback = values[octaveFeedback] - 0.5f;
    blockValues.infinite = values[octaveMode] >= 0.5f;
    blockValues.decayGain = PlateNetwork::decayGain(values[decay]);
    blockValues.widthFactor = 1.0f - 2.0f * values[stereoWidth];
}

bool DattorroReverb::prepare(vqStreamInfo* info)
{
    const float rate = preparePlate(info);
    shifter.prepare(rate);
    shifter.clear();
    settlePlate(parameterCount);
    return true;
}

void DattorroReverb::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    const float x = values[index];
    if (!setPlateControl<DattorroReverb>(index, x)) updateBlockValues();
}

void DattorroReverb::resetParametersToDefaults()
{
    vqDSP::resetParametersToDefaults();
    updateBlockValues();
}

bool DattorroReverb::handleCommand(uint32_t code, int64_t argument, void* data)
{
    if (code == fourCharCode("gain"))
    {
        wetGain = 0.25f;
        return true;
    }
    return false;
}

int64_t DattorroReverb::process(const float* const* inputs, float* const* outputs, int64_t frames,
                                int64_t* flags, int64_t offset)
{
    const float b = blockValues.octaveShare;
    const float fb = blockValues.octaveFeedback;
    const bool infinite = blockValues.infinite;
    return processPlateAtGain(
        inputs, outputs, frames, flags, offset, blockValues.decayGain, blockValues.widthFactor, wetGain,
        [&](const float* inL, const float* inR, float* outL, float* outR, int32_t n, bool ramping,
            const PlateNetwork::BlockSettings& block)
        { renderOctavePlate(network, shifter, infinite, b, fb, inL, inR, outL, outR, n, ramping, block); });
}
} // namespace Duzar::Ruzave
