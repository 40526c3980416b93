// plume-libs: plume_synth_engine_harness
#include "GranularTestRig.h"

#include "dsp/foundation/Random.h"
#include "dsp/synthengines/template/GranularEnvelope.h"
#include "dsp/synthengines/template/GranularLfo.h"
#include "dsp/synthengines/template/GranularModulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <vector>

namespace
{
using namespace GranularTests;
using namespace Duzar::Ruzave::Granular;

/** One slot, all others off, over a buffer whose source s holds value: the offset of target. */
float slotOffset(const ModSlot& slot, float value, float amount = 1.0f)
{
    ModulationTargetHandler buffer;
    // Source 0 falls back to index 1 here, so the None case still has a non-zero value in the
    // buffer and its zero offset comes from the slot, not from an empty source.
    buffer.source(slot.source > 0 && slot.source < 16 ? slot.source : 1) = value;
    buffer.amount(0) = amount;
    ModSlot slots[8];
    // Every slot is switched off before the first is overwritten, so the offset read back is the
    // work of that one slot, whatever state a new ModSlot starts in.
    for (auto& s : slots)
        s.enabled = false;
    slots[0] = slot;
    applyModulationMatrix(buffer, slots);
    return buffer.offset(int32_t(slot.target));
}

// Builds a slot from raw option numbers. As the cases use them, type 0 is positive, 1 negative, 2
// bipolar and 3 reversed, while scale 0 leaves the offset as it is, 1 divides it by 10 and 2 by
// 100.
ModSlot slotOf(int32_t source, int64_t target, int32_t type, float min, float max, int32_t scale,
               bool enabled)
{
    ModSlot s;
    s.source = source;
    s.target = target;
    s.type = type;
    s.min = min;
    s.max = max;
    s.scale = scale;
    s.enabled = enabled;
    return s;
}

/** An envelope of these times (seconds) at count rate c, restarted. */
VoiceEnvelope envelopeOf(int32_t mode, float delay, float attack, float decay, float sustain, float release,
                         float c)
{
    EnvelopeSettings s;
    s.mode = mode;
    s.delay = delay;
    s.attack = attack;
    s.decay = decay;
    s.sustain = sustain;
    s.release = release;
    // A curve of 0.5 is the linear one, as the attack case further down checks, so the value
    // during a stage is a plain fraction of its length and can be worked out by hand.
    s.attackCurve = s.decayCurve = s.releaseCurve = 0.5f;
    VoiceEnvelope e;
    e.restart(s, c);
    return e;
}

// One row of the table: a name for the failure trace, a deferred measurement and the allowed
// difference. Properties that aren't a single number are folded into one, by adding a penalty such
// as 1 or 100 when a condition does not hold.
struct Case
{
    const char* what;
    /** The measured and the expected value. */
    std::function<std::pair<double, double>()> measure;
    double tolerance = 1e-6;
};

// Each case computes a property of the matrix, an envelope, an LFO or a random source and the
// value it must have, worked out independently of the code (closed forms, counts by hand).
TEST(GranularModulation, SourcesAndMatrixBehave)
{
    // The cases that capture the engine share this one and run in table order, so a parameter set
    // by one case stays set for those after it. A new case has to set whatever it depends on.
    GranularRig rig;
    GranularSynth& g = rig.engine();
    const Case cases[] = {
        {"source None adds nothing",
         [] {
             return std::pair{double(slotOffset(slotOf(0, 3, 0, 0, 1, 0, true), 1)), 0.0};
         }},
        {"disabled slot adds nothing",
         [] {
             return std::pair{double(slotOffset(slotOf(1, 3, 0, 0, 1, 0, false), 1)), 0.0};
         }},
        {"positive: amount × (min + (max − min)·v)",
         [] {
             // At v = 0.5 the range 0.2 … 0.6 gives 0.2 + 0.4 · 0.5 = 0.4, which the amount of 0.5
             // halves to 0.2.
             return std::pair{double(slotOffset(slotOf(1, 3, 0, 0.2f, 0.6f, 0, true), 0.5f, 0.5f)),
                              0.5 * 0.4};
         }},
        {"min above max inverts",
         [] {
             // With min 1 and max 0 the same formula runs backwards: 1 + (0 − 1) · 0.25 = 0.75.
             // Sorting or clamping the two limits would break this.
             return std::pair{double(slotOffset(slotOf(1, 3, 0, 1, 0, 0, true), 0.25f)), 0.75};
         }},
        {"negative",
         [] {
             return std::pair{double(slotOffset(slotOf(2, 7, 1, 0, 1, 0, true), 0.25f)), -0.25};
         }},
        {"bipolar",
         [] {
             // Bipolar stretches 0 … 1 to −1 … 1, so 0.25 becomes 2 · 0.25 − 1 = −0.5.
             return std::pair{double(slotOffset(slotOf(2, 7, 2, 0, 1, 0, true), 0.25f)), -0.5};
         }},
        {"reversed",
         [] {
             // Reversed differs from negative in where its zero lies: 0.25 − 1 = −0.75, so a
             // source at 1 leaves the target alone and a source at 0 pulls it down fully.
             return std::pair{double(slotOffset(slotOf(2, 7, 3, 0, 1, 0, true), 0.25f)), -0.75};
         }},
        {"scale /10",
         [] {
             return std::pair{double(slotOffset(slotOf(5, 7, 0, 0, 1, 1, true), 1)), 0.1};
         }},
        {"scale /100 moves a target at most 0.01",
         [] {
             return std::pair{double(slotOffset(slotOf(5, 71, 0, 0, 1, 2, true), 1)), 0.01};
         }},
        {"slots on one target add up",
         []
         {
             // The amounts are left as constructed, so the expected 3 · 0.5 = 1.5 also relies on
             // an amount starting at 1, and on the sum not being limited to 1.
             ModulationTargetHandler b;
             b.source(1) = 0.5f;
             ModSlot slots[8];
             for (int i = 0; i < 8; ++i)
                 slots[i] = slotOf(1, 4, 0, 0, 1, 0, i < 3);
             applyModulationMatrix(b, slots);
             return std::pair{double(b.offset(4)), 1.5};
         }},
        {"attack 0.001 s at 44.1 kHz: 45 counts, 0 … 1 in steps of 1/44",
         []
         {
             // 0.001 s · 44100 = 44.1, taken as 44 counts. Counting from 0 to 44 inclusive needs
             // 45 ticks, so the loop runs one more time than the length.
             VoiceEnvelope e = envelopeOf(0, 0, 0.001f, 1, 0.5f, 1, 44100.0f);
             double worst = std::abs(double(e.attackLength) - 44.0);
             for (int i = 0; i <= 44; ++i)
             {
                 const float out = e.tick();
                 worst = std::max(worst, std::abs(double(e.value) - i / 44.0));
                 // A wrong stage counts as an error of 1, far above the tolerance, so value and
                 // stage can share one result.
                 worst = std::max(worst, double(e.stage != VoiceEnvelope::stageAttack));
                 (void)out;
             }
             // The 46th tick is the first to leave the attack: the stage changes on the tick after
             // the value has reached 1, not on the tick that reaches it.
             e.tick();
             worst = std::max(worst, double(e.stage != VoiceEnvelope::stageDecay));
             return std::pair{worst, 0.0};
         },
         1e-6},
        {"rendering a block equals counting it one by one, through every stage to the end",
         []
         {
             double worst = 0.0;
             for (int mode : {0, 1, 2})
             {
                 // At 10000 counts a second the stages last 10, 20, 30 and 40 counts. Blocks of 37
                 // don't line up with these, so stage changes fall inside a block, where a block
                 // renderer has to split its work.
                 VoiceEnvelope a = envelopeOf(mode, 0.001f, 0.002f, 0.003f, 0.4f, 0.004f, 10000.0f);
                 a.attackCurve = 0.1f;
                 a.decayCurve = 0.8f;
                 a.releaseCurve = 0.7f;
                 // The copy has to come after the three curves are set, or the two envelopes would
                 // differ from the start. The curves differ from each other so that using the
                 // wrong one for a stage shows up.
                 VoiceEnvelope b = a;
                 std::vector<float> block(37);
                 for (int n = 0; n < 12; ++n)
                 {
                     // Eight blocks are 296 counts, beyond the 60 of delay, attack and decay, so
                     // mode 0 is released from its sustain. Both envelopes get the note-off at the
                     // same count.
                     if (n == 8)
                     {
                         a.noteOff();
                         b.noteOff();
                     }
                     a.render(block.data(), int64_t(block.size()));
                     // Once the counted envelope has finished it is no longer ticked and 0 is
                     // expected instead, so a block in which the envelope ends has to be filled
                     // with zeros up to its last frame.
                     for (float g : block)
                         worst = std::max(worst, std::abs(double(g) - double(b.finished ? 0.0f : b.tick())));
                     worst = std::max(worst,
                                      double(a.finished != b.finished) + std::abs(double(a.value - b.value)));
                 }
                 // LOOP is left out of the demand to have finished; how it ends is counted exactly
                 // by a case of its own below.
                 worst = std::max(worst, double(mode != 1 && !a.finished));
             }
             return std::pair{worst, 0.0};
         },
         1e-6},
        {"DADSR with sustain 1 decays at 1",
         []
         {
             VoiceEnvelope e = envelopeOf(0, 0, 0.001f, 0.01f, 1.0f, 1, 44100.0f);
             // The attack takes 45 ticks, so 50 put the envelope a few counts into its decay of
             // 0.01 · 44100 = 441 counts.
             for (int i = 0; i < 50; ++i)
                 e.tick();
             double worst = 0.0;
             int decaying = 0;
             for (int i = 0; i < 500; ++i)
             {
                 const float out = e.tick();
                 if (e.stage == VoiceEnvelope::stageDecay) ++decaying;
                 worst = std::max(worst, std::abs(double(out) - 1.0));
             }
             // The output alone can't tell decay from sustain here, since both sit at 1. More than
             // 400 of the 500 ticks must still report the decay stage, which shows that it isn't
             // skipped when it has no distance to cover.
             return std::pair{worst + (decaying > 400 ? 0.0 : 1.0), 0.0};
         }},
        {"LOOP never finishes while held",
         []
         {
             VoiceEnvelope e = envelopeOf(1, 0.001f, 0.002f, 0.003f, 0.5f, 0.004f, 10000.0f);
             int finished = 0, restarts = 0, previous = e.stage;
             for (int i = 0; i < 2000; ++i)
             {
                 e.tick();
                 finished += e.finished ? 1 : 0;
                 // A new pass is recognised by the step from release back to delay. One pass is 10
                 // + 20 + 30 + 40 counts and a few for the changes, so 2000 ticks hold well over
                 // the 10 restarts asked for.
                 restarts +=
                     previous == VoiceEnvelope::stageRelease && e.stage == VoiceEnvelope::stageDelay ? 1 : 0;
                 previous = e.stage;
             }
             return std::pair{double(finished) + (restarts >= 10 ? 0.0 : 100.0), 0.0};
         }},
        {"LOOP finishes after its release: release length + 2 counts",
         []
         {
             VoiceEnvelope e = envelopeOf(1, 0.001f, 0.002f, 0.003f, 0.5f, 0.004f, 10000.0f);
             // 77 ticks lie past the delay, attack and decay, so the note-off arrives while the
             // loop is already in its own release. The expected count shows that the release then
             // starts over at its full length.
             for (int i = 0; i < 77; ++i)
                 e.tick();
             e.noteOff();
             int n = 0;
             // The limit of 1000 turns an envelope that doesn't end into a wrong count instead of
             // a test that hangs.
             while (!e.finished && n < 1000)
             {
                 e.tick();
                 ++n;
             }
             // 41 counts down the 40-count release to 0, one more to start the ending stage.
             return std::pair{double(n), 42.0};
         }},
        {"ONE-SHOT ignores note-off and finishes once",
         []
         {
             VoiceEnvelope e = envelopeOf(2, 0, 0.001f, 0.001f, 0.5f, 0.001f, 10000.0f);
             // The note-off comes before the first tick, so if it had an effect, stages would be
             // cut short and the count would fall below 34.
             e.noteOff();
             int n = 0;
             while (!e.finished && n < 1000)
             {
                 e.tick();
                 ++n;
             }
             // Attack, decay and release of 10 counts take 11 each, plus one to end.
             return std::pair{double(n), 34.0};
         }},
        {"curve parameter 0 gives k = 1: a linear attack",
         [&g]
         {
             ModulationTargetHandler voice;
             g.setParameter(GranularSynth::pEnvelopeBase + GranularSynth::envAttackCurve, 0.0f);
             const EnvelopeSettings s = g.buildEnvelopeSettings(voice, 0);
             VoiceEnvelope e;
             e.restart(s, 1000.0f);
             double worst = std::abs(double(s.attackCurve) - 0.5);
             while (e.stage == VoiceEnvelope::stageAttack)
             {
                 const float out = e.tick();
                 // The stage is looked at again after the tick, because the last tick of the loop
                 // may already have moved on to the decay, whose output follows a different curve.
                 if (e.stage == VoiceEnvelope::stageAttack)
                     worst = std::max(worst, std::abs(double(out - e.value)));
             }
             return std::pair{worst, 0.0};
         }},
        {"the default curves: attack 0.25, decay and release 0.75",
         [&g]
         {
             g.setParameter(GranularSynth::pEnvelopeBase + GranularSynth::envAttackCurve, 0.5f);
             const EnvelopeSettings s = g.buildEnvelopeSettings(ModulationTargetHandler(), 1);
             // The weights 1, 10 and 100 pack three curves into one number: 0.25 + 10 · 0.75 + 100
             // · 0.75 = 82.75.
             return std::pair{double(s.attackCurve + 10 * s.decayCurve + 100 * s.releaseCurve),
                              0.25 + 7.5 + 75};
         }},
        {"curveShape against f(f(x; k); k)",
         []
         {
             double worst = 0.0;
             for (double k : {0.0, 0.5, 1.0, 1.5, 2.0})
                 for (double x = 0.0; x <= 1.0; x += 0.01)
                 {
                     // f bends with k: k = 1 gives f(x) = x, k = 0 gives 1 − (1 − x)² and k = 2
                     // gives x². Applied twice, x = 0.5 becomes 0.5, 0.9375 and 0.0625.
                     const double f = x * (2 - x) + k * x * (x - 1);
                     worst = std::max(worst, std::abs(double(curveShape(float(x), float(k))) -
                                                      (f * (2 - f) + k * f * (f - 1))));
                 }
             return std::pair{worst, 0.0};
         },
         1e-6},
        {"an LFO in its delay outputs 0, then its shape",
         []
         {
             ModLfo::Start s;
             s.shape = ModLfo::shapeSquare;
             s.increment = 0.1f;
             s.delayTicks = 5;
             ModLfo l;
             l.restart(s);
             double sum = 0.0;
             for (int i = 0; i < 5; ++i)
                 sum += std::abs(l.tick());
             // The square's first half after the delay is 0, its second 1.
             for (int i = 0; i < 10; ++i)
                 l.tick();
             // The phase starts at −1, so ten ticks of 0.1 use up the first half and the eleventh
             // is the first to read the second half.
             sum += std::abs(l.tick() - 1.0f);
             return std::pair{sum, 0.0};
         }},
        {"a one-shot LFO holds its last value",
         []
         {
             ModLfo::Start s;
             s.shape = ModLfo::shapeRampUp;
             s.increment = 0.25f;
             s.oneShot = true;
             ModLfo l;
             l.restart(s);
             float last = 0.0f;
             // Eight ticks of 0.25 cover the phase range of width 2 once. Without the one-shot
             // flag the ninth would begin the ramp again and show up as drift.
             for (int i = 0; i < 8; ++i)
                 last = l.tick();
             double drift = 0.0;
             for (int i = 0; i < 20; ++i)
                 drift += std::abs(l.tick() - last);
             // Phases −1 … 0.75 in steps of 0.25: the ramp's last value is 0.875.
             return std::pair{drift + std::abs(last - 0.875), 0.0};
         }},
        {"the pitch stepper with 2 steps plays steps 1 and 2",
         []
         {
             ModLfo::Start s;
             s.shape = ModLfo::shapePitchStepper;
             s.increment = 0.1f;
             s.stepCount = 2;
             for (int j = 0; j < 16; ++j)
                 s.steps[j] = float(j) / 16.0f;
             ModLfo l;
             l.restart(s);
             std::set<float> seen;
             // A cycle is 2 / 0.1 = 20 ticks, so 100 ticks pass both steps about five times. The
             // values seen are 0 and 1/16: two of them, plus the highest · 16 = 1, makes 3.
             for (int i = 0; i < 100; ++i)
                 seen.insert(l.tick());
             return std::pair{double(seen.size()) + *seen.rbegin() * 16.0, 2.0 + 1.0};
         }},
        {"a stepper phase just below 1 still plays the last step",
         []
         {
             ModLfo::Start s;
             s.shape = ModLfo::shapePitchStepper;
             s.stepCount = 2;
             // Every step has its own value, so reading one past the last of the two steps would
             // give 3/16 instead of 2/16.
             for (int j = 0; j < 16; ++j)
                 s.steps[j] = float(j + 1) / 16.0f;
             ModLfo l;
             l.restart(s);
             // (x + 1) rounds up to 2 here: the step index would be the step count itself.
             l.phase = std::nextafter(1.0f, 0.0f);
             return std::pair{double(l.tick()), 2.0 / 16.0};
         }},
        {"a synced LFO advances beats per sample × factor × 64 per tick, doubled",
         [&rig, &g]
         {
             g.setParameter(GranularSynth::pLfoSwitchBase, 1.0f);
             g.setParameter(GranularSynth::pLfoBase + 1, 10.0f / 17.0f); // division "4": 1 cycle a beat
             const double bps = rig.harness->stream().beatsPerSample;
             // A tick covers 64 samples. The factor 2 is there because a cycle spans −1 … 1, a
             // width of 2 and not 1.
             return std::pair{double(g.lfoIncrement(0)), 2.0 * bps * 1.0 * 64.0};
         },
         1e-9},
        {"a free LFO: Hz × 64 / rate, doubled",
         [&g]
         {
             g.setParameter(GranularSynth::pLfoSwitchBase + 18, 0.0f);
             g.setParameter(GranularSynth::pLfoBase + 6, 1.0f);
             // The top of the speed row is 50 Hz, which gives 2 · 50 · 64 / 44100 ≈ 0.145 of phase
             // per tick.
             return std::pair{double(g.lfoIncrement(1)), 2.0 * 50.0 * 64.0 / 44100.0};
         },
         1e-5},
        {"Boolean Mode draws only 0 or 1, both",
         [&g]
         {
             g.setParameter(GranularSynth::pRandomModeBase, 1.0f);
             ModulationTargetHandler v;
             std::set<float> seen;
             for (int i = 0; i < 200; ++i)
             {
                 g.updateRandomSources(v, i == 0);
                 seen.insert(v.source(ModulationTargetHandler::sourceRandom1));
             }
             // Two distinct values plus 10 for each of 0 and 1 that was seen makes 22; a value in
             // between or a missing one changes the sum.
             return std::pair{double(seen.size()) + (seen.count(0.0f) + seen.count(1.0f)) * 10.0, 22.0};
         }},
        {"Note-on Mode holds the note's draw; the others draw each tick",
         [&g]
         {
             // Each random source has two mode rows, Boolean and then Note-on, so offset 3 is the
             // second row of the second source. Boolean Mode is still on for Random1 from the case
             // before, which is why the free draws are taken from Random3.
             g.setParameter(GranularSynth::pRandomModeBase + 3, 1.0f); // Random2 Note-on Mode
             ModulationTargetHandler v;
             g.updateRandomSources(v, true);
             const float held = v.source(ModulationTargetHandler::sourceRandom1 + 1);
             std::set<float> free;
             double moved = 0.0;
             for (int i = 0; i < 50; ++i)
             {
                 g.updateRandomSources(v, false);
                 moved += std::abs(v.source(ModulationTargetHandler::sourceRandom1 + 1) - held);
                 free.insert(v.source(ModulationTargetHandler::sourceRandom1 + 2));
             }
             return std::pair{moved + (free.size() > 40 ? 0.0 : 1.0), 0.0};
         }},
        {"skew: u at 0.5, 1 − (1 − u)⁴ at 1, u⁴ at 0",
         []
         {
             double worst = 0.0;
             for (double u = 0.0; u < 1.0; u += 0.05)
             {
                 worst = std::max(worst, std::abs(shapeRandomSource(float(u), 0.5f, false) - u));
                 worst = std::max(
                     worst, std::abs(shapeRandomSource(float(u), 1.0f, false) - (1 - std::pow(1 - u, 4))));
                 // A skew below 0 has to act like 0. For u = 0.5 this end gives 0.0625 and the
                 // other end 0.9375, mirror images around 0.5.
                 worst =
                     std::max(worst, std::abs(shapeRandomSource(float(u), -0.3f, false) - std::pow(u, 4)));
             }
             return std::pair{worst, 0.0};
         },
         1e-6},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The measurement runs here, inside the trace, and not while the table is built, so a
        // failure carries the name of its case.
        const auto [measured, expected] = c.measure();
        EXPECT_NEAR(measured, expected, c.tolerance);
    }
}

// A voice's tick feeds the wheel into the matrix; a slot aimed at a slot's amount takes effect
// at the tick after.
TEST(GranularModulation, VoiceTickRoutesSourcesThroughTheSlots)
{
    GranularRig rig;
    GranularSynth& g = rig.engine();
    auto slotRow = [](int slot, int column) { return GranularSynth::pSlotBase + 7 * slot + column; };
    // Slot 1: Mod Wheel to Cutoff. Slot 2: Mod Wheel, negative, max 50 %, to Modulation Amount1.
    g.setParameter(slotRow(0, 1), 1.0f / 15.0f);
    // Options are chosen by index / (count − 1): 17/71 is entry 17 of the 72 targets, just as 1/15
    // is entry 1 of the 16 sources and 1/3 entry 1 of the four types.
    g.setParameter(slotRow(0, 2), 17.0f / 71.0f);
    g.setParameter(slotRow(0, 3), 1.0f);
    g.setParameter(slotRow(1, 1), 1.0f / 15.0f);
    g.setParameter(slotRow(1, 2), 64.0f / 71.0f);
    g.setParameter(slotRow(1, 3), 1.0f);
    g.setParameter(slotRow(1, 5), 0.5f);
    g.setParameter(slotRow(1, 6), 1.0f / 3.0f);
    // These stop the test early if a normalised value has rounded to a neighbouring option, since
    // the offsets below would then mean nothing.
    ASSERT_EQ(g.slot(0).target, 17);
    ASSERT_EQ(g.slot(1).target, 64);
    ASSERT_EQ(g.slot(1).type, ModSlot::typeNegative);
    rig.harness->controller(1, 127);
    rig.harness->processBlock();
    rig.harness->noteOn(60, 127);
    rig.harness->processBlock();
    auto* v = static_cast<GranularSynth::Voice*>(g.getActiveVoice(0));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->source(ModulationTargetHandler::sourceNote), 60.0f / 127.0f);
    v->updateModulation(true);
    EXPECT_EQ(v->source(ModulationTargetHandler::sourceEnv2), 0.0f) << "held at 0 at the note start";
    v->updateModulation(false);
    // The earlier ticks have already written −0.5 to target 64, so slot 1 now runs with an amount
    // of 1 − 0.5 = 0.5 and the full wheel gives 0.5.
    EXPECT_FLOAT_EQ(v->offset(17), 0.5f);
    EXPECT_FLOAT_EQ(v->offset(64), -0.5f);
    v->updateModulation(false);
    // The amount is worked out afresh from its parameter at each tick. If the −0.5 piled up, the
    // offset would have dropped to 0 by now.
    EXPECT_FLOAT_EQ(v->offset(17), 0.5f);
    // Without the wheel both slots read 0: the amount recovers at the tick after.
    g.setParameter(GranularSynth::pModWheel, 0.0f);
    v->updateModulation(false);
    EXPECT_FLOAT_EQ(v->offset(17), 0.0f);
    EXPECT_FLOAT_EQ(v->offset(64), 0.0f);
    // The amount still shows the −0.5 of the previous tick, although the offset on target 64 is
    // already 0: amounts are taken before the slots are evaluated.
    EXPECT_FLOAT_EQ(v->amount(0), 0.5f);
    v->updateModulation(false);
    EXPECT_FLOAT_EQ(v->amount(0), 1.0f);
}

// A held random shape draws its value from the library's generator: seeded alike, two LFOs
// give the same values, each in 0 … 1.
TEST(GranularModulation, RandomShapesDrawFromTheLibraryGenerator)
{
    ModLfo::Start s;
    s.shape = ModLfo::shapeRandom;
    s.increment = 0.5f;
    // Seeding comes before the restart, so a draw made by the restart itself is part of the
    // repeated sequence too. The generator belongs to the thread, so both LFOs have to run on this
    // one.
    seedRandomForThisThread(7);
    ModLfo a;
    a.restart(s);
    std::vector<float> first;
    for (int i = 0; i < 40; ++i)
        first.push_back(a.tick());
    seedRandomForThisThread(7);
    ModLfo b;
    b.restart(s);
    for (int i = 0; i < 40; ++i)
    {
        const float v = b.tick();
        // Exact equality is meant: the same seed and the same order of calls must give the same
        // bits.
        EXPECT_EQ(v, first[size_t(i)]);
        EXPECT_GE(v, 0.0f);
        EXPECT_LT(v, 1.0f);
    }
    // At 0.5 per tick a cycle lasts 4 ticks, so 40 ticks make ten cycles. More than 5 distinct
    // values show that new draws happen, with room for the value being held between them.
    EXPECT_GT(std::set<float>(first.begin(), first.end()).size(), 5u);
}
} // namespace
