#pragma once

#include <cstddef>
#include <cstdint>

namespace Duzar::Ruzave
{
struct vqStreamInfo;
class vqParameterType;

/** The drawn LFO shape as it travels in a patch: an 8-byte header, then count (x, y) points. */
struct ModulatorShape
{
    static constexpr int32_t capacity = 33;
    static constexpr int32_t headerBytes = 8;

    uint8_t format = 1;
    /** 0 native little-endian; anything else big-endian (swapped on load). */
    uint8_t byteOrder = 0;
    uint8_t room = capacity;
    uint8_t count = 4;
    uint8_t loopStart = 0;
    uint8_t loopEnd = 3;
    /** Quantises a random start in step mode. */
    uint8_t steps = 0;
    uint8_t reserved = 0;
    struct Point
    {
        float x;
        float y;
    } points[capacity];

    /** The default shape: a triangle through (0, 0), (0.25, 1), (0.75, -1), (1, 0), looping. */
    ModulatorShape();
};
static_assert(sizeof(ModulatorShape) == ModulatorShape::headerBytes + 8 * ModulatorShape::capacity);

/** The settings and shared phase of one LFO, shared by all its voices (each a Modulator). Every
    parameter set and shape load raises the version, which tells the voices to re-read their rate. */
class ModulatorParams
{
public:
    enum Index : int32_t
    {
        onIndex = 0,
        modeIndex,
        syncIndex,
        rateIndex,
        trigIndex,
        delayIndex,
        fadeIndex,
        randomRateIndex,
        randomDepthIndex,
        randomStartIndex,
        parameterCount
    };
    enum TrigMode : int32_t
    {
        trigOff = 0,
        trigFirst = 1,
        trigOn = 2,
    };
    /** The tempo bit of the owner's tempo-change flags. */
    static constexpr int32_t tempoChangedFlag = 0x20;
    static constexpr int32_t presetCount = 12;

    /** One entry of the preset shape table: 1.0 first for a stepped shape, then the chunk. */
    struct Preset
    {
        float stepped;
        float spare[2];
        ModulatorShape shape;
    };

    ModulatorParams();
    virtual ~ModulatorParams() = default;

    /** Stores the rates of the stream and the control ticks, and restarts the free phase. */
    void prepare(vqStreamInfo* streamInfo, float controlRate);
    /** Sets parameter index (0 ... 9) from a normalised value and returns its value for display;
        other indexes change nothing. */
    float setParameter(int32_t index, float x);
    /** The rate's type: the sync divisions while sync is on, else hertz. */
    const vqParameterType& rateType() const;
    /** On a tempo change (flags with tempoChangedFlag) a synced rate follows the new tempo. */
    void updateTempo(int32_t flags);
    /** Once per block: the song phase at the block's position, and the free phase by the last block
        (it lags one block). */
    void advanceSongPosition(int32_t samples, double positionInBeats);
    /** The phase a new voice starts at. */
    double startPhase(bool firstNote);

    /** Restores a shape chunk from a patch. A chunk that is short, of another format, with fewer
        than 2 or more than 33 points, loop points outside them, or points whose x is not finite and
        rising within 0 ... 1 or whose y is not finite, restores the default shape instead; levels
        beyond -1 ... 1 are held at the edge. Returns whether the chunk was taken. */
    bool loadShape(const void* chunk, size_t length);
    void resetShape();
    /** The chunk of the shape: count * 8 + 8 bytes. */
    const uint8_t* getShape(size_t* length) const;
    const ModulatorShape& shapeData() const { return shape; }

    float valueAt(double phase) const;
    /** The segment i with x[i] <= phase < x[i + 1], within 0 ... count - 2. */
    int32_t segmentAt(double phase) const;
    float slopeOf(int32_t segment) const;

    static const Preset& presetShape(int32_t index);
    /** The shared option and value types of the LFO's parameters. */
    struct Types;
    static const Types& types();

    int32_t version = 1;
    float tickRatio = 0.0f;
    float controlRate = 0.0f;
    float controlPeriod = 0.0f;
    float samplePeriod = 0.0f;
    ModulatorShape shape;
    bool on = true;
    bool stepMode = false;
    bool sync = false;
    float rate = 0.5f;
    float delayTicks = 0.0f;
    float fadeStep = 1.0f;
    float randomRate = 0.0f;
    float randomDepth = 0.0f;
    float randomStart = 0.0f;
    int32_t trigMode = trigOff;
    vqStreamInfo* streamInfo = nullptr;
    double freePhase = 0.0;
    double blockAdvance = 0.0;
    double cyclesPerTick = 0.0;
    double cyclesPerSample = 0.0;
    double songPhase = 0.0;
    double syncDivision = 1.0;

private:
    void recomputeRate();
};
} // namespace Duzar::Ruzave
