/*
 * Computes one voice's modulated parameters from its settings, its modulation sources and the
 * matrix. Each pass first copies voice and engine state into flat arrays, then resets the
 * destinations to their unmodulated values, applies the four controller routes and finally the
 * active matrix rows in row order. Routes come before rows because they can rewrite the macros,
 * which rows then read as sources. A start pass must precede the control passes: it resolves the
 * pointers they follow and fixes the values of the destinations that are modulated only at note
 * start.
 */
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogV2.h"
#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoice.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using M = ModernAnalogMatrix;
// The position in this list is also the index into startValues, so both are read and written in
// the same order.
constexpr int32_t startDestinations[4] = {M::destinationUnisonDelay, M::destinationEnv1Attack,
                                          M::destinationEnv2Attack, M::destinationEnv3Attack};

int32_t startSlot(int32_t d)
{
    for (int32_t i = 0; i < 4; ++i)
        if (startDestinations[i] == d) return i;
    // The result indexes startValues directly, so callers must pass a listed destination; start
    // relies on appliesAtStart accepting no others.
    return -1;
}

/** A destination that is not a number would reach gains and frequencies: it falls back. */
float finiteOr(float v, float fallback)
{
    // Infinities are rejected as well as NaN. Callers pass the value from before the combination
    // as fallback, so a bad row or route acts as if it had been skipped.
    return std::isfinite(v) ? v : fallback;
}
} // namespace

// Lays sources, control sources and destinations end to end in one pointer array, so a row finds
// each operand by an offset. Destination 10, for example, sits at entry 51 + 10 = 61. Control
// source entries alias the sources array and hold no values of their own.
void ModernAnalogVoiceModulation::resolveTable()
{
    for (int32_t s = 0; s < M::sourceCount; ++s)
        table[s] = &sources[s];
    for (int32_t k = 0; k < M::controlSourceCount; ++k)
        table[controlSourceEntry + k] = &sources[M::controlSourceToSource(k)];
    for (int32_t d = 0; d < M::destinationCount; ++d)
        table[destinationEntry + d] = &destinations[d];
}

// Turns each route's type into a target, a depth, a source and a combination kind. This happens
// once per start, while depths and on switches are read again in every period.
void ModernAnalogVoiceModulation::resolveRoutes(const ModernAnalogMatrix& matrix)
{
    for (int32_t i = 0; i < M::routeCount; ++i)
    {
        RouteTarget& t = routes[i];
        // A type without a case keeps this null destination, which applyRoutes takes as nothing to
        // do.
        t = RouteTarget{};
        const int32_t type = matrix.route(i).type;
        // These are addresses of members that applyRoutes refills each period, so new controller
        // values arrive without resolving again. Direct routes use the controller as source;
        // vibrato routes use the LFO as source and the controller to scale its depth.
        const float* direct = &directDepth[i];
        const float* lfo = &lfoDepth[i];
        const float* q = &routeSource[i];
        const float* v = &vibratoValue;
        switch (type)
        {
        case 0:
            t = {&routeVolume, direct, q, 1};
            break;
        case 1:
            t = {&routePan, direct, q, 9};
            break;
        case 3:
            t = {&routeVibrato, lfo, v, 4};
            break;
        case 4:
            t = {&routeVolume, lfo, v, 1};
            break;
        case 5:
        // The type picks the filter: 5 gives routeCutoff[0] and 6 gives routeCutoff[1]. Types 7
        // and 8 do the same with the vibrato LFO.
        case 6:
            t = {&routeCutoff[type - 5], direct, q, 5};
            break;
        case 7:
        case 8:
            t = {&routeCutoff[type - 7], lfo, v, 5};
            break;
        default:
            if (type >= 9 && type <= 12)
                t = {&sources[M::sourceMacro1 + type - 9], direct, q, 6};
            else if (type >= 13 && type <= 16)
                t = {&sources[M::sourceMacro1 + type - 13], lfo, v, 6};
            break;
        }
    }
}

// Caches which rows are active and the last of them, so the row loops stop early. With rows 0 and
// 5 active they visit 0 to 5 and skip the four between; with none, highestRow stays −1 and they do
// not run.
void ModernAnalogVoiceModulation::refreshActiveRows(const ModernAnalogMatrix& matrix)
{
    highestRow = -1;
    for (int32_t r = 0; r < M::rowCount; ++r)
    {
        active[r] = matrix.isActive(r) ? 1 : 0;
        if (active[r] != 0) highestRow = r;
    }
    seenCounter = matrix.changeCounter();
    // The table follows the rows' choices; resolving it again keeps a voice that was copied
    // from another slot from reading that slot's values.
    resolveTable();
}

// Starting again from unmodulated values keeps modulation from piling up from period to period.
void ModernAnalogVoiceModulation::resetDestinations(const Controllers& c)
{
    for (int32_t d = 0; d < M::destinationCount; ++d)
        destinations[d] = unmodulated[d];
    // Overwrites the four start destinations with the values held since the note began, so later
    // changes to those settings do not reach them here.
    for (int32_t i = 0; i < 4; ++i)
        destinations[startDestinations[i]] = startValues[i];
    // Neutral values: vibrato and volume are multiplied in by their readers, and cutoff is added.
    routeVibrato = 1.0f;
    routeVolume = 1.0f;
    routePan = 0.5f;
    routeCutoff[0] = routeCutoff[1] = 0.0f;
    // Routes change macros in place, so these must be restored before each applyRoutes.
    for (int32_t m = 0; m < 4; ++m)
        sources[M::sourceMacro1 + m] = c.macros[m];
}

void ModernAnalogVoiceModulation::applyRoutes(const ModernAnalogMatrix& matrix, const Controllers& c)
{
    vibratoValue = c.vibrato;
    for (int32_t i = 0; i < M::routeCount; ++i)
    {
        const ModernAnalogRoute& route = matrix.route(i);
        directDepth[i] = route.depth;
        routeSource[i] = c.value[i];
        // A wheel at 0.5 with depth 0.4 gives the vibrato LFO a depth of 0.2; a wheel at zero
        // gives it none.
        lfoDepth[i] = c.value[i] * route.depth;
    }
    // The order matters when two routes share a target, since the later one combines with the
    // earlier one's result.
    constexpr int32_t order[M::routeCount] = {M::routeWheel, M::routeAftertouch, M::routePressure,
                                              M::routeTimbre};
    for (int32_t i : order)
    {
        const RouteTarget& t = routes[i];
        if (t.destination == nullptr || !matrix.route(i).on) continue;
        if (i == M::routePressure && !c.pressurePresent) continue;
        if (i == M::routeTimbre && !c.timbrePresent) continue;
        *t.destination = finiteOr(M::combine(t.kind, *t.destination, *t.depth, *t.source), *t.destination);
    }
}

void ModernAnalogVoiceModulation::start(const ModernAnalogMatrix& matrix, const Controllers& c)
{
    resolveTable();
    resolveRoutes(matrix);
    // Must run before resetDestinations, which copies startValues over the destinations and would
    // otherwise bring back the previous note's values.
    for (int32_t i = 0; i < 4; ++i)
        startValues[i] = unmodulated[startDestinations[i]];
    resetDestinations(c);
    applyRoutes(matrix, c);
    refreshActiveRows(matrix);
    for (int32_t r = 0; r <= highestRow; ++r)
    {
        if (active[r] == 0) continue;
        const ModernAnalogMatrixRow& row = matrix.row(r);
        // Other rows wait for the first control call. Start rows use their plain depth, without
        // scaling by a control source.
        if (!M::appliesAtStart(row.source, row.destination)) continue;
        float& d = destinations[row.destination];
        d = finiteOr(M::combine(row.kind, d, row.depth, sources[row.source]), d);
        // Stored after each row, so several rows on one destination build on each other and the
        // final result is held for the note.
        startValues[startSlot(row.destination)] = d;
    }
}

void ModernAnalogVoiceModulation::control(const ModernAnalogMatrix& matrix, const Controllers& c)
{
    resetDestinations(c);
    applyRoutes(matrix, c);
    // Rows are scanned again only when the matrix's counter differs from the one last seen.
    if (matrix.changeCounter() != seenCounter) refreshActiveRows(matrix);
    for (int32_t r = 0; r <= highestRow; ++r)
    {
        if (active[r] == 0) continue;
        const ModernAnalogMatrixRow& row = matrix.row(r);
        // Start rows acted once already; their result is the value the period began with.
        if (M::appliesAtStart(row.source, row.destination)) continue;
        // The control source scales the row's depth through rowAmount. A macro chosen here is read
        // after the routes have changed it.
        const float w = *table[controlSourceEntry + row.controlSource];
        const float h = M::rowAmount(row, w);
        float* d = table[destinationEntry + row.destination];
        *d = finiteOr(M::combine(row.kind, *d, h, *table[row.source]), *d);
    }
}

// Loads the unmodulated values and sources that a pass works from. Macros go into the controllers
// rather than the sources, because resetDestinations copies them across.
void ModernAnalogVoiceModulation::fill(ModernAnalogVoice& v, Controllers& c, bool starting)
{
    const ModernAnalogV2& e = *v.engine;
    const ModernAnalogSettings& s = e.getSettings();
    float* u = unmodulated;
    u[M::destinationAmp] = v.velocityGain;
    u[M::destinationPan] = 0.5f;
    u[M::destinationPitch] = 1.0f;
    u[4] = s.unisonDetune;
    u[5] = s.unisonSpread;
    u[M::destinationUnisonDelay] = s.unisonDelay;
    u[7] = u[8] = u[9] = 0.0f;
    u[10] = s.filter[0].envAmount;
    u[11] = s.filter[1].envAmount;
    u[12] = v.resonance[0];
    u[13] = v.resonance[1];
    u[14] = v.smoothed[0];
    u[15] = v.smoothed[1];
    u[16] = s.filter[0].initClick;
    for (int32_t d = M::destinationLfo1Rate; d <= M::destinationRand2Rate; ++d)
        u[d] = 0.0f;
    u[M::destinationOsc1Pitch] = u[M::destinationOsc2Pitch] = 1.0f;
    for (int32_t k = 0; k < 6; ++k)
    {
        u[M::destinationOsc1P1 + k] = s.osc[0].shapeParameters[k];
        u[M::destinationOsc2P1 + k] = s.osc[1].shapeParameters[k];
    }
    u[37] = s.osc[1].fm;
    // Mix destinations are factors on levels, so 1 leaves a level unchanged, as levelFactor does
    // for levels without a destination.
    for (int32_t d = M::destinationOsc1Mix; d <= M::destinationFeedbackMix; ++d)
        u[d] = 1.0f;
    for (int32_t k = 0; k < 7; ++k)
        u[45 + k] = v.smoothed[2 + k];
    u[52] = s.feedbackHighPass;
    u[M::destinationFilt1Mix] = u[M::destinationFilt2Mix] = u[M::destinationPostMix] = 1.0f;
    u[55] = v.smoothed[9];
    u[56] = v.smoothed[10];
    for (int32_t k = 0; k < 3; ++k)
    {
        // Attack, decay and release are interleaved per envelope: the second envelope (k = 1) uses
        // 61, 62 and 63.
        u[58 + 3 * k] = s.envAttack[k];
        u[59 + 3 * k] = s.envDecay[k];
        u[60 + 3 * k] = s.envRelease[k];
    }
    u[67] = s.env1Delay;
    u[68] = s.env3Delay;

    float* src = sources;
    src[0] = 0.0f;
    for (int32_t k = 0; k < 3; ++k)
        src[M::sourceEnv1 + k] = v.envelopeOut[k];
    src[M::sourceSlope] = v.slopeOut;
    src[9] = v.spikeOut;
    src[10] = v.lfoOut[0];
    src[11] = v.lfoOut[1];
    src[12] = v.stepOut[0];
    src[13] = v.stepOut[1];
    src[14] = v.randomOut[0];
    src[15] = v.randomOut[1];
    // Maps velocity 1 to 127 onto 0 to 1: 64 gives 63/126 = 0.5.
    src[16] = float(v.velocityByte - 1) * (1.0f / 126.0f);
    src[17] = v.keyValue;
    src[18] = v.gate;
    src[19] = v.noteAlt;
    src[M::sourceWheel] = v.modWheel;
    src[21] = v.channelPressure;
    src[22] = v.expression;
    src[23] = v.keyPressure;
    src[24] = v.softPedal;
    src[25] = v.bend;
    src[26] = v.bendMagnitude;
    src[27] = v.controller65;
    src[28] = v.sequencerControl[0];
    src[29] = v.sequencerControl[1];
    src[M::sourceSeqNote] = v.sequencerNote;
    src[31] = v.sequencerVelocity;
    src[32] = v.sequencerGate != 0.0f ? 1.0f : 0.0f;

    c.value[M::routeWheel] = v.modWheel;
    c.value[M::routeAftertouch] = v.channelPressure;
    c.value[M::routePressure] = v.smoothedPressure;
    c.value[M::routeTimbre] = v.smoothedTimbre;
    c.vibrato = v.lfoOut[2];
    c.pressurePresent = v.pressurePresent;
    c.timbrePresent = v.timbrePresent;
    // At the start the voice has not smoothed its macros yet: they begin at the engine's.
    for (int32_t m = 0; m < 4; ++m)
        c.macros[m] = starting ? s.macros[m] : v.macros[m];
}

void ModernAnalogVoiceModulation::startVoice(ModernAnalogVoice& v)
{
    Controllers c;
    fill(v, c, true);
    start(v.engine->getMatrix(), c);
}

void ModernAnalogVoiceModulation::controlVoice(ModernAnalogVoice& v, const TarnVoice*)
{
    Controllers c;
    fill(v, c, false);
    control(v.engine->getMatrix(), c);
    // The six rate rows reach the modulators for their next period; a random generator that
    // follows the engine-wide one hands its rate to that one.
    for (int32_t i = 0; i < 2; ++i)
    {
        // The rate destinations are consecutive, two per modulator type: i = 1 reads offsets 1, 3
        // and 5 from the first LFO rate.
        v.lfos[i].setRateModulation(destinations[M::destinationLfo1Rate + i]);
        v.stepModulators[i].setRateModulation(destinations[M::destinationLfo1Rate + 2 + i]);
        const float random = destinations[M::destinationLfo1Rate + 4 + i];
        if (v.randomFromEngine[i])
            v.engine->setEngineRandomRateModulation(i, random);
        else
            v.randoms[i].setRateModulation(random);
    }
}
} // namespace Duzar::Ruzave
