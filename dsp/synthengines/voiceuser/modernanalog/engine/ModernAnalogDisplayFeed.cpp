/*
 * Passes a voice's oscillator traces, control offsets and step counters from the thread that
 * renders to the one that draws. writeTrace fills one of three slots per oscillator and moves to
 * the next when a trace is complete, while read copies the slot completed last into a buffer of
 * its own. writeValues turns the voice's modulated destinations back into distances along each
 * control's normalised travel and stores them by code. read then answers one code at a time from
 * these atomics, and gives zeros or nothing when no voice sounds.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogDisplayFeed.h"

#include "dsp/foundation/FourCharCode.h"
#include "dsp/foundation/PitchConstants.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogParameterTable.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
namespace T = ModernAnalogTable;
using M = ModernAnalogMatrix;
constexpr uint32_t codeAcct = fourCharCode("acct");
constexpr uint32_t codeVoices = fourCharCode("crVc");

// Linear search by id that skips rows without one; returns −1 when no row matches, which callers
// must check before indexing.
int32_t rowNamed(const char* id)
{
    const vqParameterDescriptor* rows = T::rows();
    for (int32_t i = 0; i < T::parameterCount; ++i)
        if (rows[i].id != nullptr && std::strcmp(rows[i].id, id) == 0) return i;
    return -1;
}

/** Table rows the display reads that the index list does not name. */
struct Rows
{
    int32_t rates[6];
    Rows()
    {
        const char* names[6] = {"LFO1Rate", "LFO2Rate", "Mod1Speed", "Mod2Speed", "Rand1Rate", "Rand2Rate"};
        for (int32_t i = 0; i < 6; ++i)
            rates[i] = rowNamed(names[i]);
    }
};

const Rows& rows()
{
    static const Rows r;
    return r;
}

// Replaces infinities and values that are not numbers with 0, so one bad destination shows as no
// offset.
float finite(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}
} // namespace

ModernAnalogDisplayFeed::ModernAnalogDisplayFeed()
{
    // Runs the name search now, so that writeValues later finds the static table already built.
    rows();
    reset();
}

void ModernAnalogDisplayFeed::reset()
{
    for (auto& slot : slots)
        for (auto& trace : slot)
            for (auto& e : trace)
                e.store(0.0f, std::memory_order_relaxed);
    for (auto& v : values)
        v.store(0.0f, std::memory_order_relaxed);
    for (auto& s : steps)
        s.store(0, std::memory_order_relaxed);
    for (Trace& t : traces)
    {
        t.position = 0.0f;
        // A last of −1 marks the start of a trace, so the stale lastValue is not read by the next
        // sample.
        t.last = -1;
        t.selector.store(0);
        t.fresh.store(false, std::memory_order_relaxed);
    }
    for (int32_t t = 0; t < 2; ++t)
        traces[t].out = slots[0][t];
}

float ModernAnalogDisplayFeed::traceEntry(int32_t t, int32_t i) const
{
    return slots[traceSelector(t)][t][i].load(std::memory_order_relaxed);
}

void ModernAnalogDisplayFeed::setRate(float rate)
{
    // An unusable rate gives a scale of 0, which makes every advance 0 and holds the traces in
    // place.
    traceScale = rate > 0.0f && std::isfinite(rate) ? float(traceLength) / rate : 0.0f;
}

void ModernAnalogDisplayFeed::writeTrace(int32_t t, float y, float frequency)
{
    writeTrace(t, &y, frequency, 1);
}

void ModernAnalogDisplayFeed::writeTrace(int32_t t, const float* samples, float frequency, int32_t count)
{
    Trace& trace = traces[t];
    // The trace's state lives in locals for the stretch: one sample's position feeds the next.
    std::atomic<float>* out = trace.out;
    float position = trace.position;
    int32_t last = trace.last;
    float lastValue = trace.lastValue;
    // A frequency below the drift, or not a number, leaves the trace where it is; one sample
    // never moves it more than a whole trace.
    float advance = (frequency - 0.1f) * traceScale;
    advance = advance > 0.0f ? std::min(advance, float(traceLength)) : 0.0f;
    for (int32_t n = 0; n < count; ++n)
    {
        // Halved and held to ±1 without branches: beyond ±2 is stored as ±1, not a number as −1.
        float y = 0.5f * samples[n];
        y = y > -1.0f ? y : -1.0f;
        y = y < 1.0f ? y : 1.0f;
        // The position stays in 0 … 399.5, so e is a valid entry.
        const int32_t e = int32_t(position + 0.5f);
        if (last < 0)
        {
            // The first sample after a wrap starts the line: the entries it skipped take its
            // value rather than what an older trace left there.
            for (int32_t k = 0; k <= e; ++k)
                out[k].store(y, std::memory_order_relaxed);
        }
        else if (last < e - 1)
        {
            // Entry last holds the previous sample, kept beside the trace rather than read back.
            const float step = (y - lastValue) / float(e - last);
            for (int32_t k = last + 1; k <= e; ++k)
                out[k].store(lastValue + step * float(k - last), std::memory_order_relaxed);
        }
        else if (last < e || e == 0)
            out[e].store(y, std::memory_order_relaxed);
        last = e;
        lastValue = y;
        position += advance;
        if (position + 0.5f >= float(traceLength))
        {
            // One subtraction is enough because the advance is at most a whole trace. The wrap
            // test fires half an entry early, from 399.5, so the difference can be slightly
            // negative and is held at 0.
            position = std::max(position - float(traceLength), 0.0f);
            last = -1;
            int32_t expected = 2;
            int32_t next = 0;
            // The selector runs 0, 1, 2, 0: the exchange succeeds only at 2, and otherwise the
            // value is 0 or 1 and goes up by one. It must never show 3, since it indexes the slots
            // directly.
            if (!trace.selector.compare_exchange_strong(expected, 0)) next = trace.selector.fetch_add(1) + 1;
            out = slots[next][t];
            trace.fresh.store(true, std::memory_order_relaxed);
        }
    }
    trace.out = out;
    trace.position = position;
    trace.last = last;
    trace.lastValue = lastValue;
}

void ModernAnalogDisplayFeed::setStepCounter(int32_t m, int32_t step)
{
    // m is 0 or 1 and is not checked; read answers these under codes 1104 and 1105.
    steps[m].store(step, std::memory_order_relaxed);
}

void ModernAnalogDisplayFeed::writeValues(const ModernAnalogVoiceModulation& v, const Inputs& in)
{
    const float* p = in.parameters;
    const float* d = v.destinations;
    const float* u = v.unmodulated;
    auto on = [&](int32_t row) { return p[row] > 0.5f; };
    auto offset = [&](uint32_t code, int32_t destination)
    { store(code, finite(d[destination] - u[destination])); };

    // Macros run from −1 to +1, so halving the difference expresses it on a 0 … 1 control: a
    // source of 0.5 against a macro of −0.5 gives 0.5.
    for (int32_t m = 0; m < 4; ++m)
        store(1106 + m, finite(0.5f * (v.sources[M::sourceMacro1 + m] - in.engineMacros[m])));
    const int32_t cutoffRows[2] = {T::filter1Cutoff, T::filter2Cutoff};
    for (int32_t f = 0; f < 2; ++f)
    {
        const float hz = std::max(in.cutoffHz[f], 1.0e-3f);
        // Inverts a logarithmic scale on which 20 Hz is 0 and 40 kHz is 1; about 894 Hz gives 0.5.
        // The floor on hz keeps the logarithm finite.
        const float position = std::log(hz / 20.0f) / std::log(2000.0f);
        store(1110 + f, finite(position - p[cutoffRows[f]]));
    }
    for (int32_t k = 0; k < 6; ++k)
    {
        offset(1112 + k, 24 + k);
        offset(1118 + k, 31 + k);
    }
    // Mixer levels: the gain is x², so the modulated position is sqrt(factor × x²).
    const int32_t levelRows[6] = {T::level1, T::sub1, T::ringMod, T::noise, T::level2, T::sub2};
    // Each switch has to match the level at the same k: the third level uses osc1On + 3 and the
    // fourth osc1On + 2.
    const int32_t switchRows[6] = {T::osc1On,     T::osc1On + 1, T::osc1On + 3,
                                   T::osc1On + 2, T::osc1On + 4, T::osc1On + 5};
    for (int32_t k = 0; k < 6; ++k)
    {
        const float x = p[levelRows[k]];
        // With x = 0.8 and a factor of 0.25 the position becomes sqrt(0.16) = 0.4, an offset of
        // −0.4. A switched-off level shows no offset.
        const float a = on(switchRows[k]) ? std::sqrt(std::max(d[38 + k] * x * x, 0.0f)) - x : 0.0f;
        store(1124 + k, finite(a));
    }
    {
        const float x = p[T::filtFdbk];
        store(1130,
              on(T::filtFdbkOn) ? finite(d[M::destinationFeedbackMix] * 16.0f * x * 0.0625f - x) : 0.0f);
    }
    {
        const float x = p[T::postLevel];
        store(1131,
              on(T::postOn) ? finite(std::sqrt(std::max(d[M::destinationPostMix] * x * x, 0.0f)) - x) : 0.0f);
    }
    for (int32_t k = 0; k < 7; ++k)
        offset(1132 + k, 45 + k);
    offset(1139, 4);
    offset(1140, 6);
    offset(1141, 5);
    offset(1142, 12);
    offset(1143, 13);
    offset(1144, 10);
    offset(1145, 11);
    offset(1146, 14);
    offset(1147, 15);
    offset(1148, 16);
    const int32_t postRows[2] = {T::filter1Post, T::filter2Post};
    const int32_t postSwitches[2] = {T::filt1On, T::filt2On};
    for (int32_t f = 0; f < 2; ++f)
    {
        const float x = p[postRows[f]];
        const float g = d[M::destinationFilt1Mix + f] * 0.5f * 2.0f * x * x;
        store(1149 + f, on(postSwitches[f]) ? finite(std::sqrt(std::max(g, 0.0f)) - x) : 0.0f);
    }
    offset(1151, 55);
    offset(1152, 56);
    offset(1153, 37);
    offset(1154, 52);
    for (int32_t k = 0; k < 6; ++k)
    {
        const float m = d[M::destinationLfo1Rate + k];
        const int32_t row = rows().rates[k];
        const float x = row >= 0 ? p[row] : 0.0f;
        // Scales the modulation into the travel left in its direction, so m within ±1 cannot leave
        // the control's range. At x = 0.75, m = 0.4 gives +0.1 and m = −0.4 gives −0.3.
        store(1155 + k, finite(m > 0.0f ? m * (1.0f - x) : m * x));
    }
    // Envelope times: attacks, decays, releases, then the two delays.
    const int32_t envelopeDestinations[11] = {58, 61, 64, 59, 62, 65, 60, 63, 66, 67, 68};
    for (int32_t k = 0; k < 11; ++k)
        offset(1161 + k, envelopeDestinations[k]);
    {
        const float x = p[T::masterVol];
        const float a = d[M::destinationAmp] * v.routeVolume;
        // The two constants multiply to about 1, leaving sqrt(a) × x − x; the square root undoes a
        // squared volume control.
        store(1172, finite(std::sqrt(std::max(a * 0.666667f * 1.5f * x * x, 0.0f)) - x));
    }
    const int32_t tuneRows[2] = {T::tune1, T::tune2};
    const int32_t pitch[2] = {M::destinationOsc1Pitch, M::destinationOsc2Pitch};
    for (int32_t o = 0; o < 2; ++o)
    {
        const float x = p[tuneRows[o]];
        const float r = d[pitch[o]] * d[M::destinationPitch] * v.routeVibrato;
        // Turns the product of pitch ratios into semitones on a control spanning 48 of them, so
        // twelve semitones up move it by 0.25. The clamp stops at the control's end: from x = 0.9
        // the offset is at most 0.1. A ratio of 0 or less has no logarithm and gives 0.
        const float t = r > 0.0f ? std::clamp(x + std::log(r) / logSemitone / 48.0f, 0.0f, 1.0f) - x : 0.0f;
        store(1173 + o, finite(t));
    }
}

// The returned pointer refers to this object's own storage, and the four-byte answers share a
// member per type, so the caller must take the data before asking for the next code. size may be
// null.
const void* ModernAnalogDisplayFeed::read(uint32_t code, size_t* size, int32_t activeVoices)
{
    auto answer = [&](const void* data, size_t bytes) -> const void*
    {
        if (size != nullptr) *size = bytes;
        return data;
    };
    if (code == codeAcct)
    {
        counterAnswer = 1;
        return answer(&counterAnswer, 4);
    }
    if (code == codeVoices)
    {
        counterAnswer = activeVoices;
        return answer(&counterAnswer, 4);
    }
    if (code < firstCode || code > lastCode) return answer(nullptr, 0);
    if (code <= firstCode + 1)
    {
        if (activeVoices <= 0) return answer(nullptr, 0);
        const int32_t t = int32_t(code - firstCode);
        Trace& trace = traces[t];
        if (trace.fresh.load(std::memory_order_relaxed))
        {
            // Adding 2 modulo 3 steps back one slot: with the selector at 1 the finished trace is
            // in slot 0. The writer has to complete two more traces before it writes there again.
            const int32_t slot = (trace.selector.load() + 2) % 3;
            for (int32_t i = 0; i < traceLength; ++i)
                output[t][i] = slots[slot][t][i].load(std::memory_order_relaxed);
            trace.fresh.store(false, std::memory_order_relaxed);
        }
        // Without a newly finished trace, the previous copy is answered again.
        return answer(output[t], sizeof output[t]);
    }
    if (code <= firstCode + 3)
    {
        // Codes 1104 and 1105 map to counters 0 and 1.
        counterAnswer = activeVoices > 0 ? steps[code - firstCode - 2].load(std::memory_order_relaxed) : 0;
        return answer(&counterAnswer, 4);
    }
    valueAnswer = activeVoices > 0 ? values[code - firstCode].load(std::memory_order_relaxed) : 0.0f;
    return answer(&valueAnswer, 4);
}
} // namespace Duzar::Ruzave
