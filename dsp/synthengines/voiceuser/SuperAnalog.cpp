/*
 * Renders subtractive synth voices from seven band-limited impulse trains that are summed in a
 * ring and integrated into saw, square and sub-octave shapes, then filtered. startNote sets a
 * voice up; renderVoice then alternates controlValues, which turns the modulated cells into source
 * and filter settings, with runs of samples in which a Runner steps the oscillator bank. The
 * Runner works on copies, so store has to follow a run or the voice would repeat it. The base
 * part's process has to come before the voices, which add to the outputs.
 */
#include "dsp/synthengines/voiceuser/SuperAnalog.h"

#include "dsp/synthengines/voiceuser/SuperAnalogImpulseTable.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterDescriptor placeholderRow = {"PrivateParameterPlaceholder",    nullptr, nullptr, nullptr,
                                              DetuneShapeSubSynth::hiddenIndex, 0,       0.0f,    0};

// The centre oscillator takes the index after the six detuned ones. It has levels of its own, but
// its next step is not looked up in phases: it lies at 1, the end of the master period.
constexpr int32_t centreOscillator = DetunedOscillatorBank::oscillatorCount;
constexpr int32_t ringMask = DetunedOscillatorBank::ringSize - 1;
} // namespace

float SuperAnalogSource::spreadOf(float b)
{
    // Not a number counts as no detune.
    if (!(b > 0.0f)) return 0.0f;
    // A detune of 2 gives a spread of 1; from about 2.83 on the result stays at 2.
    return std::min(0.25f * b * b, 2.0f);
}

SuperAnalogSource::Runner::Runner(SuperAnalogVoice& voice)
    : v(voice), masterPhase(voice.bank.eventTime), nextEventTime(voice.bank.nextEventTime),
      y(voice.bank.outputState), k(voice.bank.resetLevel), sawMix(voice.sawMix), subLevel(voice.subLevel),
      spread(voice.spread), nextOscillator(int32_t(voice.bank.nextOscillator)), writeIndex(voice.writeIndex)
{
}

void SuperAnalogSource::Runner::store()
{
    v.bank.eventTime = masterPhase;
    v.bank.nextEventTime = nextEventTime;
    v.bank.outputState = y;
    v.bank.nextOscillator = nextOscillator;
    v.writeIndex = writeIndex;
}

float SuperAnalogSource::Runner::sample(float p)
{
    DetunedOscillatorBank& bank = v.bank;
    const float* T = superAnalogImpulseTable;
    masterPhase += p;
    while (masterPhase > nextEventTime)
    {
        const int32_t c = nextOscillator;
        // Where the step fell within this sample, in 64ths. Held inside the table: several steps
        // in one sample, or a glide, may put an earlier one more than a sample back.
        float d = (masterPhase - nextEventTime) / p * 64.0f;
        // The preset j 63 with r 1 reads entry 64t + 64, a delay of one full sample. For the last
        // tap that is entry 2048, the end of the table.
        int32_t j = 63;
        float r = 1.0f;
        if (!(d >= 0.0f)) d = 0.0f;
        if (d < 64.0f)
        {
            j = int32_t(d);
            r = d - float(j);
        }
        const float a = (sawMix + bank.levelsA[c]) + subLevel * bank.levelsB[c];
        for (int32_t t = 0; t < superAnalogImpulseTaps; ++t)
        {
            const float e = T[64 * t + j];
            bank.correctionRing[(writeIndex + t) & ringMask] += (e + (T[64 * t + j + 1] - e) * r) * a;
        }
        // levelsA changes sign at each step of an oscillator and levelsB at every second one, so
        // the sub runs an octave below the square.
        if (bank.levelsA[c] < 0.0f) bank.levelsB[c] = -bank.levelsB[c];
        bank.levelsA[c] = -bank.levelsA[c];
        if (c == centreOscillator)
        {
            for (float& time : bank.phases)
                if (time >= 1.0f) time -= 1.0f;
            masterPhase -= 1.0f;
        }
        // The centre oscillator's boundary is always at 1; a detuned oscillator's next impulse is
        // stored at once, one of its own periods on.
        float candidate = std::min(bank.phases[0], 1.0f);
        int32_t next = bank.phases[0] < 1.0f ? 0 : centreOscillator;
        for (int32_t o = 1; o < DetunedOscillatorBank::oscillatorCount; ++o)
            if (bank.phases[o] < candidate)
            {
                candidate = bank.phases[o];
                next = o;
            }
        nextEventTime = candidate;
        nextOscillator = next;
        // With the spread at most 2 and the lowest factor −0.2775, a period never falls below
        // 0.445, so time moves forward and the loop ends.
        if (next != centreOscillator) bank.phases[next] += 1.0f + spread * detuneFactors[next];
    }
    const float x = bank.correctionRing[writeIndex];
    bank.correctionRing[writeIndex] = 0.0f;
    writeIndex = (writeIndex + 1) & ringMask;
    // A leaky integrator that also takes off a slope of k per master period. At spread 0 the seven
    // oscillators add 7·(1 − shape) per period on average, which is just what k takes away.
    y = y + x - (k + y) * p;
    return y;
}

float SuperAnalogSource::sample(SuperAnalogVoice& v, float p)
{
    Runner runner(v);
    const float out = runner.sample(p);
    runner.store();
    return out;
}

SuperAnalog::SuperAnalog(vqDSP_Parent* parent, vqStreamInfo* info)
    : DetuneShapeSubSynth(parent, info, placeholderRow)
{
    prepare(info);
}

SuperAnalog::~SuperAnalog()
{
    releaseAllVoices();
}

bool SuperAnalog::prepare(vqStreamInfo* info)
{
    TarnSynth::prepare(info);
    // The log of master periods per sample at pitch 0, added to the voice's pitch before
    // controlTick takes the exponential: 523.25 / 44100 is 0.0119, or −4.43 as a log.
    pitchBase = std::log(baseFrequency * (1.0f / sampleRate));
    for (int64_t i = 0; i < visibleCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void SuperAnalog::startNote(const TarnMidiEvent& e, bool glide)
{
    // A pool whose slots are smaller than the voice would be written past its slots.
    if (getPool() == nullptr || getPool()->getVoiceSize() < voiceSize) return;
    TarnVoice* voice = allocateVoice(0, nullptr);
    if (voice == nullptr) return;
    SuperAnalogVoice* v = superVoice(voice);
    v->detuneBase = v->detuneCell = detune;
    initVoice(voice, e, glide);
    // initVoice sets pitchBase to 0, so it can only be filled in afterwards.
    v->common.pitchBase = pitchBase;
    v->bank = DetunedOscillatorBank{};
    v->writeIndex = 0;
    v->spread = 0.0f;
    v->sawMix = 1.0f - shape;
    v->subLevel = subLevel;
    v->filter = FourStageLadder{};
}

void SuperAnalog::controlValues(SuperAnalogVoice* v)
{
    TarnSynthVoice& s = v->common;
    // The negated comparison also sends a pitch that is not a number to the limit.
    if (!(s.pitch <= maxPitchRatio)) s.pitch = maxPitchRatio;
    const float b = SuperAnalogSource::spreadOf(v->detuneCell);
    // The cell now holds the shaped value, so it has to carry the plain detune again before the
    // next call, or the square is taken twice.
    v->detuneCell = b;
    v->spread = b;
    v->sawMix = 1.0f - shape;
    v->subLevel = subLevel;
    v->bank.resetLevel = SuperAnalogSource::rampConstant(b, shape);
    FourStageLadder::coefficients(s.cutoff, s.resonance, v->filter.d, v->filter.k);
}

bool SuperAnalog::renderVoice(TarnVoice* voice, float* left, float* right, int32_t frames)
{
    SuperAnalogVoice* v = superVoice(voice);
    TarnSynthVoice* s = &v->common;
    // The samples between two control steps run on local copies of the bank, the filter and the
    // gain ramps.
    const bool started = runControlSteps(
        voice, frames, [&] { controlValues(v); },
        [&](int32_t begin, int32_t end)
        {
            FourStageLadder filter = v->filter;
            SuperAnalogSource::Runner bank(*v);
            float leftGain = s->leftGain, rightGain = s->rightGain;
            const float leftStep = s->leftStep, rightStep = s->rightStep, p = s->pitch;
            for (int32_t i = begin; i < end; ++i)
            {
                const float out = filter.process(bank.sample(p) * 0.5f);
                left[i] += out * leftGain;
                leftGain += leftStep;
                right[i] += out * rightGain;
                rightGain += rightStep;
            }
            bank.store();
            v->filter = filter;
            s->leftGain = leftGain;
            s->rightGain = rightGain;
        });
    // A voice that has not started yet counts as alive; false would report it as ended.
    if (!started) return true;
    voice->stealPriority = float(voice->state) + voice->priority + s->gain;
    return !s->ampEnv.isFinished();
}

int64_t SuperAnalog::process(const float* const* inputs, float* const* outputs, int64_t frames,
                             int64_t* flags, int64_t offset)
{
    TarnSynth::process(inputs, outputs, frames, flags, offset);
    processVoicesOf<&SuperAnalog::renderVoice>(this, outputs, frames, flags, offset);
    return 0;
}
} // namespace Duzar::Ruzave
