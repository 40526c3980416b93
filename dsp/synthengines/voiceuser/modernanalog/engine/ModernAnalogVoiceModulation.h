#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogMatrix.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** One voice's side of the modulation matrix and the controller routes. The voice writes its
    source values into `sources` and its unmodulated settings into `unmodulated`, calls `start`
    once and `control` once per control period, and reads `destinations` and the route values.
    A plain value kept in the voice's pool slot: `start` resolves the pointer table anew. */
class ModernAnalogVoiceModulation
{
public:
    static constexpr int32_t pointerCount = 120;
    static constexpr int32_t controlSourceEntry = 33;
    static constexpr int32_t destinationEntry = 51;

    /** What the routes read this control period. */
    struct Controllers
    {
        /** Smoothed wheel, smoothed channel pressure, the voice's per-note pressure and timbre. */
        float value[ModernAnalogMatrix::routeCount] = {};
        /** Output of the voice's vibrato LFO. */
        float vibrato = 0.0f;
        bool pressurePresent = false;
        bool timbrePresent = false;
        /** The voice's smoothed macros, before the routes. */
        float macros[4] = {};
    };

    /** Resolves the pointer table and the routes, computes the active rows and applies the rows
        that act once at the start (macro rows on "Unison Delay" and the envelope attacks). */
    void start(const ModernAnalogMatrix& matrix, const Controllers& controllers);
    /** One control period, after the voice advanced its sources. */
    void control(const ModernAnalogMatrix& matrix, const Controllers& controllers);

    /** The highest active row, −1 for none. */
    int32_t highestActiveRow() const { return highestRow; }
    bool isRowActive(int32_t r) const { return active[r] != 0; }

    /** Source values 0 … 32; entries 1 … 4 are the macros after the routes. */
    float sources[ModernAnalogMatrix::sourceCount] = {};
    float unmodulated[ModernAnalogMatrix::destinationCount] = {};
    float destinations[ModernAnalogMatrix::destinationCount] = {};
    float routeVolume = 1.0f;
    float routePan = 0.5f;
    float routeVibrato = 1.0f;
    float routeCutoff[2] = {};

private:
    struct RouteTarget
    {
        float* destination = nullptr;
        const float* depth = nullptr;
        const float* source = nullptr;
        int32_t kind = 0;
    };

    void resolveTable();
    void resolveRoutes(const ModernAnalogMatrix& matrix);
    void refreshActiveRows(const ModernAnalogMatrix& matrix);
    void resetDestinations(const Controllers& controllers);
    void applyRoutes(const ModernAnalogMatrix& matrix, const Controllers& controllers);

    float* table[pointerCount] = {};
    uint8_t active[ModernAnalogMatrix::rowCount] = {};
    int32_t highestRow = -1;
    int32_t seenCounter = 0;
    RouteTarget routes[ModernAnalogMatrix::routeCount];
    float directDepth[ModernAnalogMatrix::routeCount] = {};
    float lfoDepth[ModernAnalogMatrix::routeCount] = {};
    float vibratoValue = 0.0f;
    float routeSource[ModernAnalogMatrix::routeCount] = {};
    /** "Unison Delay" and the three attacks as the start rows left them. */
    float startValues[4] = {};
};
} // namespace Duzar::Ruzave
