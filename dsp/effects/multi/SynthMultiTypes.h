#pragma once

#include "dsp/effects/delays/DelayTimeTypes.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqParameterTypeSpecial.h"

#include <cstdint>

namespace Duzar::Ruzave
{
/** The compressor attack of the multi-effects: 0.01 … 20 ms on an exponential law. Typed numbers
    are read on the stored 0 … 0.8 scale (as saved by older patches), not in milliseconds. */
class vqParameterTypeCompAttackSM : public vqParameterTypeFloat
{
public:
    vqParameterTypeCompAttackSM();
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;

private:
    float a = 0.00001f;
    float b = 0.1f;
    float logRange = 9.2103405f;
};

/** The compressor release: about 100 ms … 2.5 s on an exponential law; typed numbers are read
    on the stored 0.4 … 0.8 scale. */
class vqParameterTypeCompReleaseSM : public vqParameterTypeFloat
{
public:
    vqParameterTypeCompReleaseSM();
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
    float normalisedToValue(float x) const override;

private:
    float a = 0.01f;
    float b = 10.0f;
    float logRange = 6.9077554f;
};

/** 1 … 4000 ms on a squared law, tenths of a millisecond below one second, seconds above. */
class ParameterInfo_SM_DelayTime : public DelayMillisecondsType
{
public:
    ParameterInfo_SM_DelayTime() : DelayMillisecondsType(4000.0f, "%.1f") {}
};

/** 10 … 5000 mHz, shown in hertz ("%.2f") from 1 Hz up, else in whole millihertz. */
class vqParameterTypeSMLFORate : public vqParameterTypeExp
{
public:
    vqParameterTypeSMLFORate();
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
};

/** A band's Q, 0.5 … 10 on the law 1/(2 − 1.9x). Its value slot keeps the linear rule. */
class vqParameterTypeSMQ : public vqParameterTypeFloat
{
public:
    vqParameterTypeSMQ();
    void valueToText(char* text, size_t size, float x) const override;
    float textToNormalised(const char* text, float current) const override;
};

/** The output limiter threshold, −12 … +12 dB over the first 99 % of the range; the top 1 % is
    "Off" (a threshold no signal reaches). */
class vqParameterTypeLimThresh : public vqParameterTypeFloat
{
public:
    vqParameterTypeLimThresh();
    void valueToText(char* text, size_t size, float x) const override;
    void unitText(char* text, size_t size, float x) const override;
    float normalisedToValue(float x) const override;
};

/** The option lists and look-up tables both multi-effects index. */
namespace SynthMultiTables
{
inline constexpr const char* distortionModels =
    "Amp Classic|Amp Heavy|Tubes|Transformer|Vinyl|Speaker|Diodes|Synth|Digital";
inline constexpr const char* mod1Modes = "Flutter|Wow|Tremolo|Auto-Pan";
inline constexpr const char* mod2Modes = "Chorus|Multi-Chorus|Phaser|Flanger";
inline constexpr const char* pitchIntervals =
    "Oct High|Oct Low|Minor|Minor Low|Major|Major Low|Fifth|Fifth Low";
inline constexpr const char* pitchModes = "Notes|Bass|Perc|Chords|Textures";
inline constexpr const char* pitchTargets = "Reverb|Del & Rev";
inline constexpr const char* tapModes = "Single|Dual|Cross";
inline constexpr const char* reverbModes = "Dense|Gritty|Loose|Roomy|Boxy|Cramped|Tiny|Nano";
inline constexpr const char* compressorRoutings = "Mix|Sidechain|Del+Rev";
inline constexpr const char* feedbackSetups =
    "Flat|Tape Low|Tape Low Mid|Tape Mid|Tape High Mid|Tape High|EQ Low|EQ Low Mid|EQ Mid|EQ High Mid|"
    "EQ High|Reso Low|Reso Low Mid|Reso Mid|Reso High Mid|Reso High|Dist Low|Dist Low Mid|Dist Mid|"
    "Dist High Mid|Dist High|Highpass Low|Highpass Mid|Highpass High";
inline constexpr const char* eqModes =
    "MANUAL|Amp Bass 1|Amp Bass 2|Amp Guitar 1|Amp Guitar 2|Dance Mix|Earbuds New|Earbuds Old|Boom Box 1|"
    "Boom Box 2|Gramophone 1|Gramophone 2|Headphones 1|Headphones 2|Into The Pale|Low & Soft|Megaphone 1|"
    "Megaphone 2|Phone Handset|Phone Mobile|Radio Transistor 1|Radio Transistor 2|Radio Tube 1|"
    "Radio Tube 2|Speaker Old 1|Speaker Old 2|Speaker Old 3|Studio Large|Studio Medium|Studio Old|"
    "Studio Small|Studio Tiny";
/** What a control shows while it means nothing in the current mode. */
inline constexpr const char* placeholder = "-";

inline constexpr float pitchSemitones[8] = {12.0f, -12.0f, 3.0f, -9.0f, 4.0f, -8.0f, 7.0f, -5.0f};

/** One feedback setup: the eight hidden loop controls it writes and its feedback scale. */
struct FeedbackSetup
{
    float values[8];
    float scale;
};
inline constexpr int32_t feedbackSetupCount = 24;
extern const FeedbackSetup feedbackSetupTable[feedbackSetupCount];

/** What a reverb mode gives the reverb core. */
struct ReverbMode
{
    float density;
    float roomSize;
    float ambience;
    float lowDecay;
    float timeBoost;
};
inline constexpr int32_t reverbModeCount = 8;
extern const ReverbMode reverbModeTable[reverbModeCount];
} // namespace SynthMultiTables
/** The type objects both multi-effects' tables and per-instance rows point at; built once when
    the library loads and never changed. */
namespace SynthMultiTypeObjects
{
extern const vqParameterTypeCompAttackSM attackType;
extern const vqParameterTypeCompReleaseSM releaseType;
extern const ParameterInfo_SM_DelayTime delayTimeType;
extern const vqParameterTypeSMLFORate feedbackLfoRateType;
extern const vqParameterTypeSMQ qType;
extern const vqParameterTypeLimThresh limiterType;

extern const vqParameterTypeOnOff onOffType;
extern const vqParameterTypePercent percentType;
extern const vqParameterTypeBiPercent biPercentType;
extern const vqParameterTypePan panType;
extern const vqParameterTypeCutBoost cutBoostType;
extern const vqParameterTypedB outGainType;
extern const vqParameterTypeLfoRate modRateType;
extern const vqParameterTypeFloat flutterRateType;
extern const vqParameterTypeFloat wowRateType;
extern const vqParameterTypeFloat feedbackType;
extern const vqParameterTypeFloat offsetType;
extern const vqParameterTypeFloat shelfType;
extern const vqParameterTypeSquared preDelayType;
extern const vqParameterTypeExp splitType;
extern const vqParameterTypeExp smoothType;
extern const vqParameterTypeExp lowCutType;
extern const vqParameterTypeExp highCutType;
extern const vqParameterTypeExp resoFreqType;
extern const vqParameterTypeExp lowFreqType;
extern const vqParameterTypeExp midFreqType;
extern const vqParameterTypeExp highFreqType;
/** The second version's manual low cut, 10 … 1000 Hz. */
extern const vqParameterTypeExp eqLowCutType;

extern const vqParameterTypeString distModelType;
extern const vqParameterTypeString mod1ModeType;
extern const vqParameterTypeString mod2ModeType;
extern const vqParameterTypeString intervalType;
extern const vqParameterTypeString pitchModeType;
extern const vqParameterTypeString pitchTargetType;
extern const vqParameterTypeString tapModeType;
extern const vqParameterTypeString divisionType;
extern const vqParameterTypeString reverbModeType;
extern const vqParameterTypeString routingType;
extern const vqParameterTypeString setupType;
extern const vqParameterTypeString eqModeType;
extern const vqParameterTypeString placeholderType;
} // namespace SynthMultiTypeObjects
} // namespace Duzar::Ruzave
