#pragma once

#include "framework/state/Serializable.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Vuvazi
{
/** Maps MIDI notes to frequencies for a scale of ratios that repeats every period, anchored at
    a reference note and frequency. Equal temperament with A4 = 440 Hz by default. */
class TuningScale : public Serializable
{
public:
    TuningScale();
    ~TuningScale() override;

    void setEqualTemperament();
    void setReferenceNote(int32_t note);
    void setReferenceFrequency(float hz);
    void setReference(int32_t note, float hz);

    /** Reads a Scala ".scl" file. A missing or malformed file leaves the scale unchanged.
        Without rebuild the ratios are taken but the note table waits for the next change. */
    bool loadScalaFile(const std::string& path, bool rebuild);
    /** Reads the text of a Scala file; name is the scale's new name. */
    bool readScala(std::string_view text, const std::string& name, bool rebuild);

    /** Frequency in Hz of a fractional MIDI note, linear in Hz between notes. */
    float noteToFrequency(float note) const;
    /** Fractional MIDI note of a frequency; -512 below 0.0001 Hz. */
    float frequencyToNote(float hz) const;
    void transposeByRatio(int32_t& note, float& cents, float ratio) const;
    /** Frequency ratio of an interval in notes, measured from note 0. */
    float intervalToRatio(float interval) const;

    void writeToJson(picojson::value& value) override;
    /** Takes every member or none: a refused scale changes nothing. */
    bool readFromJson(picojson::value& value) override;

    const std::string& getName() const { return name; }
    const std::string& getDescription() const { return description; }
    const std::vector<float>& getRatios() const { return ratios; }
    int32_t getReferenceNote() const { return referenceNote; }
    float getReferenceFrequency() const { return referenceFrequency; }
    float getPeriodRatio() const { return periodRatio; }
    int32_t getNumSteps() const { return numSteps; }
    const std::array<float, 128>& getFrequencies() const { return frequencies; }

    /** The scale of modules that do not follow an instrument's tuning. */
    static TuningScale& getDefault();

    static constexpr float minFrequency = 0.0001f;
    static constexpr float maxFrequency = 22050.0f;

private:
    void rebuild();
    static bool isUsableScale(const std::vector<float>& ratios);

    std::string name;
    std::string description;
    std::vector<float> ratios;
    int32_t referenceNote = 69;
    float referenceFrequency = 440.0f;
    float periodRatio = 2.0f;
    float inversePeriodRatio = 0.5f;
    int32_t numSteps = 12;
    float inverseNumSteps = 1.0f / 12.0f;
    std::array<float, 128> frequencies{};
};
} // namespace Vuvazi
