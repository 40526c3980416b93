#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Duzar::Ruzave
{
/** The scale of a parameter: maps a normalised value x (0 … 1) to the physical value an effect
    uses, shows it with its unit, parses typed text back and answers steps, options and a type
    code. Type objects are constant configuration shared by every effect that points at them.

    Every text operation writes at most size bytes into the caller's buffer, always terminated
    (nothing for size 0), and formats and reads numbers in the C locale whatever locale the
    host set. */
class vqParameterType
{
public:
    vqParameterType(const char* format, const char* unit, int32_t offset, int32_t steps);
    virtual ~vqParameterType() = default;
    vqParameterType(const vqParameterType&) = delete;
    vqParameterType& operator=(const vqParameterType&) = delete;

    /** The number only. */
    virtual void valueToText(char* text, size_t size, float x) const = 0;
    /** The unit, or an empty text. */
    virtual void unitText(char* text, size_t size, float x) const;
    /** The number, then one blank and the unit when the number is not empty. */
    virtual void valueWithUnitText(char* text, size_t size, float x) const;
    virtual int32_t normalisedToIndex(float x) const;
    virtual float indexToNormalised(int32_t index) const;
    /** The normalised value of typed text; unreadable text gives the type's neutral answer. */
    virtual float textToNormalised(const char* text, float current) const;
    virtual float normalisedToValue(float x) const;
    /** Moves current by count steps; mode 2 moves coarse steps. */
    virtual float stepNormalised(int32_t count, int32_t mode, float current) const;
    virtual int32_t getStepCount() const { return steps; }
    virtual int32_t getOffset() const { return offset; }
    /** The option texts and their count, or null and 0. */
    virtual const char* const* getOptions(int32_t* count) const;
    virtual bool getFlag() const { return flag; }
    virtual void setFlag(bool newFlag) { flag = newFlag; }
    virtual float getRangeLow() const { return 0.0f; }
    virtual float getRangeHigh() const { return 1.0f; }
    virtual const char* getFormat() const { return format; }
    virtual const char* getUnit() const { return unit; }
    virtual int32_t getTypeCode() const { return 0; }

    static constexpr int32_t codeFloat = 1;
    static constexpr int32_t codeSquared = 2;
    static constexpr int32_t codeBiSquared = 3;
    static constexpr int32_t codePower = 4;
    static constexpr int32_t codePot = 5;
    static constexpr int32_t codeDecibels = 6;
    static constexpr int32_t codeCutBoost = 7;
    static constexpr int32_t codeExp = 8;
    static constexpr int32_t codeSeconds = 9;
    static constexpr int32_t codeInt = 10;
    static constexpr int32_t codePercent = 11;
    static constexpr int32_t codeBiPercent = 12;
    static constexpr int32_t codePan = 13;
    static constexpr int32_t codeOnOff = 14;
    static constexpr int32_t codeOff123 = 15;
    static constexpr int32_t codeNote = 16;
    static constexpr int32_t codeString = 17;

    /** Coarse stepping mode of stepNormalised. */
    static constexpr int32_t stepCoarse = 2;

protected:
    const char* format;
    const char* unit;
    int32_t offset;
    int32_t steps;
    bool flag = true;
};

/** A new array copy of a text; null for a null or empty text. */
std::unique_ptr<char[]> duplicateText(const char* text);

// ---- continuous family ------------------------------------------------------------------------

/** Linear: min + (max − min)·x. */
class vqParameterTypeFloat : public vqParameterType
{
public:
    vqParameterTypeFloat(const char* format, const char* unit, float min, float max);

    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeFloat; }

    /** (v − min)/(max − min), unclamped; 0 when min = max. */
    float valueToNormalised(float v) const;
    float getMin() const { return min; }
    float getMax() const { return max; }

protected:
    /** The ratio of a physical value within min … max, or 0 when min = max. */
    float clampedRatio(float v) const;

    float min;
    float max;
};

/** min + (max − min)·x². */
class vqParameterTypeSquared : public vqParameterTypeFloat
{
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeSquared; }
    /** √((v − min)/(max − min)) when that ratio is positive, else 0. */
    float valueToNormalised(float v) const;
};

/** max·y²·sign(y) with y = 2x − 1. */
class vqParameterTypeBiSquared : public vqParameterTypeFloat
{
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeBiSquared; }
};

/** min + (max − min)·x^power. */
class vqParameterTypePower : public vqParameterTypeFloat
{
public:
    vqParameterTypePower(const char* format, const char* unit, float min, float max, float power);
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codePower; }

protected:
    float power;
};

/** Integer powers of a base; min and max hold the exponents. */
class vqParameterTypePot : public vqParameterTypeFloat
{
public:
    vqParameterTypePot(int32_t base, int32_t minExponent, int32_t maxExponent, const char* unit,
                       const char* format);
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codePot; }
    /** The parse rule applied to a physical value. */
    float valueToNormalised(float v) const;

protected:
    int32_t base;
    float logBase;
};

/** Decibels on a squared amplitude law: 20·log10(x²) + max, −200 below x = 1e-20; values below
    min show belowMinText. */
class vqParameterTypedB : public vqParameterTypeFloat
{
public:
    vqParameterTypedB(const char* format, const char* unit, float min, float max,
                      const char* belowMinText = "-Inf");
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeDecibels; }

protected:
    const char* belowMinText;
};

class vqParameterTypeCutBoost : public vqParameterTypeFloat
{
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    int32_t getTypeCode() const override { return codeCutBoost; }
};

/** min·e^(x·ln(max/min)). Without a format the value shows three significant digits with an
    SI prefix on the unit (1.50 kHz); typed text takes SI letters and guesses a missing
    factor of 1000 ("2" on 20 … 20000 Hz is 2000 Hz). */
class vqParameterTypeExp : public vqParameterTypeFloat
{
public:
    vqParameterTypeExp(const char* unit, const char* format, float min, float max);
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeExp; }
    /** ln(v/min)/logRatio, 0 where that is undefined. */
    float valueToNormalised(float v) const;

protected:
    float logRatio;
};

/** min + scale·(e^(curve·x) − 1) + slope·x: exponential with an adjustable curve, linear at 0. */
class vqParameterTypeVariableExp : public vqParameterTypeFloat
{
public:
    vqParameterTypeVariableExp(const char* unit, const char* format, float min, float max, float curve);
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeExp; }
    /** Owner's set-up only, never while processing. */
    void setCurve(float newCurve);

protected:
    float scale = 0.0f;
    float slope = 0.0f;
    float curve = 0.0f;
};

/** As VariableExp with x^power inside the exponential. */
class vqParameterTypeVariableExpPower : public vqParameterTypeVariableExp
{
public:
    vqParameterTypeVariableExpPower(const char* unit, const char* format, float min, float max, float curve,
                                    float power);
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;

protected:
    float power;
    float inversePower;
};

/** Seconds, shown in ms below one second. With min ≤ 0 the range starts at 0: linear up to
    x = 0.02, exponential above. */
class vqParameterTypeSec : public vqParameterTypeFloat
{
public:
    vqParameterTypeSec(float min, float max);
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;
    int32_t getTypeCode() const override { return codeSeconds; }

protected:
    float logRatio;
    float linearSlope;
};

class vqParameterTypePercent : public vqParameterTypeFloat
{
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    int32_t getTypeCode() const override { return codePercent; }
};

class vqParameterTypeBiPercent : public vqParameterTypeFloat
{
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    int32_t getTypeCode() const override { return codeBiPercent; }
};

/** Left/right position; format holds the side letters ("LCR"), max the full width, so each
    side reads 0 … max/2 ("L 50", "<C>", "R 100"). */
class vqParameterTypePan : public vqParameterTypeFloat
{
public:
    using vqParameterTypeFloat::vqParameterTypeFloat;
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    int32_t getTypeCode() const override { return codePan; }
};

// ---- stepped family ---------------------------------------------------------------------------

/** Whole indexes offset … offset + steps. */
class vqParameterTypeInt : public vqParameterType
{
public:
    vqParameterTypeInt(const char* format, const char* unit, int32_t offset, int32_t steps,
                       int32_t coarseStep = 1);

    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float stepNormalised(int32_t count, int32_t mode, float current) const override;
    int32_t getTypeCode() const override { return codeInt; }

protected:
    int32_t clampIndex(int64_t index) const;

    int32_t coarseStep;
};

/** "On" above 0.5, else "Off". */
class vqParameterTypeOnOff : public vqParameterTypeInt
{
public:
    explicit vqParameterTypeOnOff(const char* unit = nullptr);
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    int32_t getTypeCode() const override { return codeOnOff; }
};

/** Indexes with a word for the lowest one ("OMNI", "Any"); format holds the word. */
class vqParameterTypeOff123 : public vqParameterTypeInt
{
public:
    using vqParameterTypeInt::vqParameterTypeInt;
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    int32_t getTypeCode() const override { return codeOff123; }
};

/** MIDI notes shown as names ("C3", "F#-2") with the process-wide middle-C octave; 128 and
    above show "-". */
class vqParameterTypeNote : public vqParameterTypeInt
{
public:
    vqParameterTypeNote(const char* unit, int32_t offset, int32_t steps, int32_t coarseStep = 12);
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    int32_t getTypeCode() const override { return codeNote; }

    /** The octave shown for note 60; 0 shows plain numbers. 3 at start; any thread. */
    static void setMiddleCOctave(int32_t octave) { middleCOctave.store(octave, std::memory_order_relaxed); }
    static int32_t getMiddleCOctave() { return middleCOctave.load(std::memory_order_relaxed); }

private:
    static std::atomic<int32_t> middleCOctave;
};

/** Named options from a "|"-separated list; typed text picks the option whose start matches
    best, case-insensitively. */
class vqParameterTypeString : public vqParameterTypeInt
{
public:
    /** count: the step count, or below 0 for one step per option. */
    vqParameterTypeString(const char* list, int32_t count);
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    const char* const* getOptions(int32_t* count) const override;
    int32_t getTypeCode() const override { return codeString; }
    /** Owner's set-up only, never while processing. A null list or a count of 0 leaves no
        options. */
    void setOptions(const char* list, int32_t count);

private:
    std::unique_ptr<char[]> optionText;
    std::unique_ptr<const char*[]> options;
    int32_t optionCount = 0;
};
} // namespace Duzar::Ruzave
