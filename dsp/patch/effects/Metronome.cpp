/*
 * Mixes a click into the output at beat positions taken from the stream info. The click is a
 * square wave that changes sign every intervalInUse samples and shrinks by decayFactor each
 * sample; render keeps it in clickValue and flipCountdown, so it rings on across blocks. process
 * finds the next half beat, renders the old click up to it, sets the new click's start value and
 * pitch, and renders the rest. Switching on or off is also passed to the patch's parent as a play
 * command.
 */
#include "dsp/patch/effects/Metronome.h"

#include "dsp/foundation/TarnPatch.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"
#include "dsp/patch/TarnPatch.h"
#include "dsp/patch/streams/TarnStreamManager.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
/** Half-beat counts stay well inside a 64-bit integer. */
constexpr double halfBeatLimit = 4.6e18;

const vqParameterTypeOnOff onType;
const vqParameterTypedB levelType("%+.1f", "dB", -100.0f, 0.0f);
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeExp pitchType("Hz", nullptr, 250.0f, 4000.0f);
const vqParameterTypeOff123 busType("Patch", nullptr, 0, 16);

const vqParameterDescriptor table[Metronome::parameterCount] = {
    {"On", "On", &onType, nullptr, 0, 0, 0.0f, 0},
    {"Level", "Level", &levelType, nullptr, 1, 0, 0.5f, 0},
    {"Decay", "Decay", &percentType, nullptr, 2, 0, 0.5f, 0},
    {"Pitch", "Pitch", &pitchType, nullptr, 3, 0, 0.5f, 0},
    {"Accent", "Accent Level", &percentType, nullptr, 4, 0, 0.2f, 0},
    {"AccentPitch", "Accent Pitch", &percentType, nullptr, 5, 0, 0.5f, 0},
    {"OutputBus", "Output Bus", &busType, nullptr, 6, 0, 0.0f, 0},
};

/** A click ends once its magnitude falls to this. */
constexpr float clickFloor = 1e-4f;

} // namespace

Metronome::Metronome(vqDSP_Parent* parent, vqStreamInfo* info) : TarnEffect(parent, info)
{
    setParameterTable(table, parameterCount, parameterCount);
    if (auto* patch = dynamic_cast<TarnPatch*>(findPatch(parent)))
    {
        streams = patch->getStreamManager();
        patchParent = patch->getParent();
    }
}

Metronome::~Metronome() = default;

const vqParameterDescriptor* Metronome::parameterTable()
{
    return table;
}

bool Metronome::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    for (int64_t i = 0; i < parameterCount; ++i)
        setParameter(i, values[i]);
    // With nothing counted as sent, a metronome that is on after prepare makes its play request
    // again from process.
    sentOn = 0;
    clickValue = 0.0f;
    return true;
}

void Metronome::setParameter(int64_t index, float value)
{
    if (!isParameterIndex(index)) return;
    vqDSP::setParameter(index, value);
    const float x = unitRange(values[index]);
    switch (index)
    {
    case onParameter:
        isOn = values[onParameter] >= 0.5f ? 1 : 0;
        // The switch decides the level too, so the level is worked out again, from its own stored
        // value and not from x.
        [[fallthrough]];
    case levelParameter:
    {
        const float v = unitRange(values[levelParameter]);
        level = isOn != 0 ? v * v : 0.0f;
        break;
    }
    case decayParameter:
        // The click shrinks at exp(7 − 4.5x) per second, falling to 1/e in about 0.9 ms at x = 0
        // and 82 ms at x = 1.
        decayFactor = std::exp(-std::exp(7.0f - 4.5f * x) * inverseSampleRate);
        break;
    case pitchParameter:
        clickInterval = sampleRate / pitchType.normalisedToValue(x);
        // 1.3863 is about ln 4, so the accent's interval runs from the plain one down to a quarter
        // of it. Being derived from clickInterval, it has to follow each pitch change.
        accentInterval = clickInterval * std::exp(-1.3863f * unitRange(values[accentPitchParameter]));
        break;
    case accentParameter:
        accentAmount = 0.7f * x;
        break;
    case accentPitchParameter:
        accentInterval = clickInterval * std::exp(-1.3863f * x);
        break;
    case outputBusParameter:
        bus = busType.normalisedToIndex(x);
        break;
    default:
        break;
    }
}

void Metronome::render(float* left, float* right, int64_t count)
{
    float value = clickValue;
    float countdown = flipCountdown;
    const float interval = intervalInUse;
    const float factor = decayFactor;
    for (int64_t n = 0; n < count; ++n)
    {
        countdown -= 1.0f;
        if (countdown < 0.0f)
        {
            value = -value;
            // Adding the interval instead of assigning it keeps the fraction: an interval of 2.5
            // settles into gaps of 3 and 2 samples.
            countdown += interval;
        }
        value *= factor;
        left[n] += value;
        right[n] += value;
    }
    clickValue = value;
    flipCountdown = countdown;
}

int64_t Metronome::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                           int64_t offset)
{
    // The play request goes out from the audio side once per change; the patch's parent decides
    // what starting the transport means.
    if (isOn != sentOn && patchParent != nullptr)
    {
        sentOn = isOn;
        uint8_t state = isOn;
        patchParent->handleCommand(commandPlay, 1, &state);
    }
    if (level < clickFloor || streamInfo == nullptr)
    {
        // Switching off brings the level to 0, which cuts a ringing click here at once.
        clickValue = 0.0f;
        return 0;
    }

    float* const* target = outputs;
    if (bus >= 1 && bus <= 16 && streams != nullptr) target = streams->getOutputBus(bus - 1, 2);
    if (target == nullptr) return 0;
    float* left = target[0] + offset;
    float* right = target[1] + offset;
    // Sound sent to another bus leaves this effect's own outputs untouched, so flagOutputSilent is
    // cleared for bus 0 alone.
    const bool ownOutputs = bus == 0;

    const vqStreamInfo& info = *streamInfo;
    const double samplesPerBeat = info.samplesPerBeat;
    // The position of the previous sample, in half beats.
    const double o = 2.0 * (info.position - info.phaseOrigin - info.usableBeatsPerSample());
    // A position that is not finite, or too far out for a 64-bit half-beat count, places no click:
    // the one sounding rings on.
    const bool placed = std::isfinite(o) && std::fabs(o) < halfBeatLimit;
    const double whole = placed ? std::floor(o) : 0.0;
    const int64_t t = int64_t(whole) + 1;
    const double f = o - whole;
    // frames + 1 stands for no click in this block. The minimum is taken before the cast, so a
    // distant half beat can't overflow. With 24000 samples per beat and f = 0.75, it is 3000
    // samples away.
    int64_t n = frames + 1;
    if (placed && samplesPerBeat > 0.0 && std::isfinite(samplesPerBeat))
        n = int64_t(std::min((1.0 - f) * 0.5 * samplesPerBeat, double(n)));
    // Below a quarter beat per bar the half-beat count would round to 0: a bar is at least one
    // half beat.
    const double halfBeatsPerBar = 2.0 * info.beatsPerBar + 0.5;
    const int64_t u = std::isfinite(halfBeatsPerBar) && std::fabs(halfBeatsPerBar) < halfBeatLimit
                          ? std::max<int64_t>(1, int64_t(halfBeatsPerBar))
                          : 1;
    // A bar with an even count of half beats clicks on whole beats, an odd one on every half beat:
    // 4 beats give 8.5, cut to 8, while 3.5 beats give 7.
    if ((t & 1) != 0 && u % 2 == 0) n = frames + 1;

    int64_t done = 0;
    if (n <= frames)
    {
        if (n > 0 && std::fabs(clickValue) > clickFloor)
        {
            render(left, right, n);
            if (ownOutputs && flags != nullptr) *flags &= ~flagOutputSilent;
        }
        // t can be negative before the origin and % keeps the sign, so u is added: t = −3 with u =
        // 8 gives 5, not a bar start.
        const bool barStart = ((t % u) + u) % u == 0;
        // Chosen once per click, so a pitch change is heard from the next click on.
        intervalInUse = barStart ? accentInterval : clickInterval;
        flipCountdown = intervalInUse;
        clickValue = (barStart ? 1.0f + accentAmount : 1.0f - accentAmount) * level;
        // When n equals frames nothing is left to render, and the new click first sounds in the
        // next block.
        done = std::max<int64_t>(n, 0);
    }
    if (done < frames && std::fabs(clickValue) > clickFloor)
    {
        render(left + done, right + done, frames - done);
        if (ownOutputs && flags != nullptr) *flags &= ~flagOutputSilent;
    }
    return 0;
}
} // namespace Duzar::Ruzave
