#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogVoiceModulation.h"

#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
using M = ModernAnalogMatrix;
constexpr int32_t startDestinations[4] = {M::destinationUnisonDelay, M::destinationEnv1Attack,
                                          M::destinationEnv2Attack, M::destinationEnv3Attack};

int32_t startSlot(int32_t d)
{
    for (int32_t i = 0; i < 4; ++i)
        if (startDestinations[i] == d) return i;
    return -1;
}

/** A destination that is not a number would reach gains and frequencies: it falls back. */
float finiteOr(float v, float fallback)
{
    return std::isfinite(v) ? v : fallback;
}
} // namespace

void ModernAnalogVoiceModulation::resolveTable()
{
    for (int32_t s = 0; s < M::sourceCount; ++s)
        table[s] = &sources[s];
    for (int32_t k = 0; k < M::controlSourceCount; ++k)
        table[controlSourceEntry + k] = &sources[M::controlSourceToSource(k)];
    for (int32_t d = 0; d < M::destinationCount; ++d)
        table[destinationEntry + d] = &destinations[d];
}

void ModernAnalogVoiceModulation::resolveRoutes(const ModernAnalogMatrix& matrix)
{
    for (int32_t i = 0; i < M::routeCount; ++i)
    {
        RouteTarget& t = routes[i];
        t = RouteTarget{};
        const int32_t type = matrix.route(i).type;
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

void ModernAnalogVoiceModulation::resetDestinations(const Controllers& c)
{
    for (int32_t d = 0; d < M::destinationCount; ++d)
        destinations[d] = unmodulated[d];
    for (int32_t i = 0; i < 4; ++i)
        destinations[startDestinations[i]] = startValues[i];
    routeVibrato = 1.0f;
    routeVolume = 1.0f;
    routePan = 0.5f;
    routeCutoff[0] = routeCutoff[1] = 0.0f;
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
        lfoDepth[i] = c.value[i] * route.depth;
    }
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
    for (int32_t i = 0; i < 4; ++i)
        startValues[i] = unmodulated[startDestinations[i]];
    resetDestinations(c);
    applyRoutes(matrix, c);
    refreshActiveRows(matrix);
    for (int32_t r = 0; r <= highestRow; ++r)
    {
        if (active[r] == 0) continue;
        const ModernAnalogMatrixRow& row = matrix.row(r);
        if (!M::appliesAtStart(row.source, row.destination)) continue;
        float& d = destinations[row.destination];
        d = finiteOr(M::combine(row.kind, d, row.depth, sources[row.source]), d);
        startValues[startSlot(row.destination)] = d;
    }
}

void ModernAnalogVoiceModulation::control(const ModernAnalogMatrix& matrix, const Controllers& c)
{
    resetDestinations(c);
    applyRoutes(matrix, c);
    if (matrix.changeCounter() != seenCounter) refreshActiveRows(matrix);
    for (int32_t r = 0; r <= highestRow; ++r)
    {
        if (active[r] == 0) continue;
        const ModernAnalogMatrixRow& row = matrix.row(r);
        // Start rows acted once already; their result is the value the period began with.
        if (M::appliesAtStart(row.source, row.destination)) continue;
        const float w = *table[controlSourceEntry + row.controlSource];
        const float h = M::rowAmount(row, w);
        float* d = table[destinationEntry + row.destination];
        *d = finiteOr(M::combine(row.kind, *d, h, *table[row.source]), *d);
    }
}
} // namespace Duzar::Ruzave
