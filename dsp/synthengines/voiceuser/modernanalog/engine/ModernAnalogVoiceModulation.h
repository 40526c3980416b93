#pragma once

#include "dsp/synthengines/voiceuser/modernanalog/engine/ModernAnalogMatrix.h"

#include <cstdint>

namespace Duzar::Ruzave
{
class ModernAnalogVoice;
class TarnVoice;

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

    /** start for a modern analogue voice: its start values, the engine's matrix and controllers. */
    void startVoice(ModernAnalogVoice& voice);
    /** control for a modern analogue voice, after it advanced its modulation sources. */
    void controlVoice(ModernAnalogVoice& voice, const TarnVoice* head);
    /** Frequency ratio of oscillator o: its own pitch row, "Pitch" and the route vibrato. */
    float pitchRatio(int32_t o) const
    {
        return destinations[o == 0 ? ModernAnalogMatrix::destinationOsc1Pitch
                                   : ModernAnalogMatrix::destinationOsc2Pitch] *
               destinations[ModernAnalogMatrix::destinationPitch] * routeVibrato;
    }
    /** The amplitude: "Amp" (the velocity gain unmodulated) times the route volume. */
    float amplitude() const { return destinations[ModernAnalogMatrix::destinationAmp] * routeVolume; }
    /** The modulated shape parameters P1 … P6 of oscillator o. */
    const float* shapeParameters(int32_t o) const { return &destinations[o == 0 ? 24 : 31]; }
    /** Pan of mixer source i (0 … 6) or filter output i − 7. */
    float sourcePan(int32_t i) const { return destinations[i < 7 ? 45 + i : 48 + i]; }
    /** Factor of the voice's level i: the six sources and the feedback, the two filter outputs
        (unmodulated), the two post gains, the post level and the master volume (unmodulated). */
    float levelFactor(int32_t i) const
    {
        return i < 7     ? destinations[38 + i]
               : i == 9  ? destinations[53]
               : i == 10 ? destinations[54]
               : i == 11 ? destinations[57]
                         : 1.0f;
    }
    /** Cutoff exponent offset of filter f: its own row and its route. */
    float cutoffOffset(int32_t f) const { return destinations[8 + f] + routeCutoff[f]; }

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

    void fill(ModernAnalogVoice& voice, Controllers& controllers, bool starting);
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
