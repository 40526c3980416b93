/*
 * Chops a stereo stream into tempo-locked slices and replays them repeated, re-ordered, gated,
 * scratched or frozen. process records the whole block into a ring of recent audio, then renders
 * it in stretches that end where nextDecision falls. At each such point decide draws the treatment
 * of the coming segment, retires the sounding player and starts the other through startPlayer, so
 * one fades out while the other fades in. Jumps back in time count from writePosition, which
 * process keeps at the frame being rendered. prepare must size the ring first; until then the
 * input passes through.
 */
#include "dsp/effects/delays/BeatCutter.h"

#include "dsp/effects/common/OptionIndex.h"
#include "dsp/effects/common/RateOrDefault.h"
#include "dsp/effects/common/SilenceProtocol.h"
#include "dsp/foundation/Random.h"
#include "dsp/foundation/UnitRange.h"
#include "dsp/foundation/vqParameterType.h"
#include "dsp/foundation/vqStreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Duzar::Ruzave
{
namespace
{
const vqParameterTypeString speedType("1/8 note|1/16 note|1/8 triplet|1/16 triplet", -1);
const vqParameterTypeSquared probabilityType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeOnOff buttonType;
const vqParameterTypePercent percentType("%.0f", "%", 0.0f, 100.0f);
const vqParameterTypeString scratchTypeType("1|2|3|4|5|6|Random|Oct Up|Oct Down", -1);
const vqParameterTypeFloat rateType("%.1f", "ms", 68.0f, 2.0f);
const vqParameterTypeFloat sweepType("%+.2f", "semi", -12.0f, 12.0f);

constexpr int32_t button = vqParameterDescriptor::groupButton;

const vqParameterDescriptor table[BeatCutter::parameterCount] = {
    {"Speed", "Speed", &speedType, nullptr, 0, 0, 0.33f, 2},
    {"Repeat", "Repeat Probability", &probabilityType, nullptr, 1, 0, 0.0f, 0},
    {"RepeatNow", "Repeat", &buttonType, nullptr, 2, button, 0.0f, 0},
    {"Reorder", "Re-order Probability", &probabilityType, nullptr, 3, 0, 0.0f, 0},
    {"ReorderNow", "Re-order", &buttonType, nullptr, 4, button, 0.0f, 0},
    {"Gate", "Gate Probability", &probabilityType, nullptr, 5, 0, 0.0f, 0},
    {"GateNow", "Gate", &buttonType, nullptr, 6, button, 0.0f, 0},
    {"GateTime", "Gate Time", &percentType, nullptr, 7, 0, 0.33f, 0},
    {"AutoPan", "Auto Pan", &percentType, nullptr, 8, 0, 0.5f, 0},
    {"Scratch", "Scratch Probability", &probabilityType, nullptr, 9, 0, 0.0f, 0},
    {"ScratchNow", "Scratch", &buttonType, nullptr, 10, button, 0.0f, 0},
    {"ScratchType", "Scratch Type", &scratchTypeType, nullptr, 11, 0, 0.75f, 2},
    {"Freeze", "Freeze Probability", &probabilityType, nullptr, 12, 0, 0.0f, 0},
    {"FreezeNow", "Freeze", &buttonType, nullptr, 13, button, 0.0f, 0},
    {"Rate", "Rate", &rateType, nullptr, 14, 0, 0.5f, 0},
    {"RandomRate", "Random Rate", &percentType, nullptr, 15, 0, 0.0f, 0},
    {"Sweep", "Sweep", &sweepType, nullptr, 16, 0, 0.5f, 0},
    {"RandomSweep", "Random Sweep", &percentType, nullptr, 17, 0, 0.0f, 0},
    {"Steps", nullptr, nullptr, nullptr, 18, 0, 0.0f, 0},
};

// Slices in one pass of the pattern and beats per slice, both indexed by the Speed option, so
// their order must follow speedType. One pass lasts 16 × 0.5 = 8 beats, then 4, 8 and 4 for the
// other options.
constexpr int32_t slicesBySpeed[4] = {16, 16, 12, 12};
constexpr double sliceBeatsBySpeed[4] = {0.5, 0.25, 2.0 / 3.0, 1.0 / 3.0};
// How far the speed falls over a scratched segment, by scratch curve 1 … 6.
constexpr float scratchCurves[6] = {0.4f, 1.1f, 1.52f, 1.3f, 2.8f, 1.3f};
constexpr float playerGain = 1.3333f;

/** An integer from a double, held where index arithmetic cannot overflow; 0 for NaN. */
int64_t heldInteger(double x)
{
    // The negated test also catches NaN, which fails every comparison and must not reach the cast
    // below.
    if (!(x > -1.0e15)) return x != x ? 0 : int64_t(-1.0e15);
    return int64_t(std::min(x, 1.0e15));
}

int32_t floorModulo(int64_t a, int32_t n)
{
    // The remainder takes the sign of a, so a slice number before the origin would index below
    // zero: −1 with 16 slices leaves −1, which becomes 15.
    const int64_t r = a % n;
    return int32_t(r < 0 ? r + n : r);
}
} // namespace

const vqParameterDescriptor* BeatCutter::parameterTable()
{
    return table;
}

BeatCutter::BeatCutter(vqDSP_Parent* parentSide, vqStreamInfo* info) : TarnEffect(parentSide, info)
{
    std::memset(weights, 240, sizeof weights);
    setParameterTable(table, visibleParameterCount, parameterCount);
}

BeatCutter::~BeatCutter() = default;

// ---- parameters -------------------------------------------------------------------------------

void BeatCutter::setParameter(int64_t index, float value)
{
    vqDSP::setParameter(index, value);
    if (!isParameterIndex(index)) return;
    // The continuous controls use x, held to 0 … 1. The buttons test v itself, where NaN compares
    // false and so reads as off.
    const float v = values[index];
    const float x = unitRange(v);
    switch (index)
    {
    case speedParameter:
    {
        const int32_t i = optionIndex(speedType, v);
        slices = slicesBySpeed[i];
        sliceBeats = sliceBeatsBySpeed[i];
        break;
    }
    case repeatParameter:
        // Squared for finer control of small chances: 0.5 gives 0.25. decide multiplies the result
        // by the weight of the current slice.
        repeatProbability = x * x;
        break;
    case repeatNowParameter:
        repeatNow = v >= 0.5f;
        break;
    case reorderParameter:
        reorderProbability = x * x;
        break;
    case reorderNowParameter:
        reorderNow = v >= 0.5f;
        break;
    case gateParameter:
        gateProbability = x * x;
        break;
    case gateNowParameter:
        gateNow = v >= 0.5f;
        break;
    case gateTimeParameter:
        gateTime = x;
        break;
    case autoPanParameter:
        autoPanStep = 0.5f * x * x;
        break;
    case scratchParameter:
        scratchProbability = x * x;
        break;
    case scratchNowParameter:
        scratchNow = v >= 0.5f;
        break;
    case scratchTypeParameter:
        scratchType = optionIndex(scratchTypeType, v);
        break;
    case freezeParameter:
        freezeProbability = x * x;
        break;
    case freezeNowParameter:
        freezeNow = v >= 0.5f;
        break;
    case rateParameter:
        // Depends on the sample rate, which is why prepare sends the visible parameters through
        // here again.
        rateSamples = rateType.normalisedToValue(x) * 0.001f * rateOrDefault(sampleRate);
        break;
    case randomRateParameter:
        randomRate = x;
        break;
    case sweepParameter:
        sweep = 2.0f * x - 1.0f;
        break;
    case randomSweepParameter:
        randomSweep = x * x;
        break;
    default:
        break;
    }
}

// ---- commands and properties ------------------------------------------------------------------

bool BeatCutter::handleCommand(uint32_t code, int64_t size, void* data)
{
    // The copy below takes sizeof weights bytes whatever size says, so the 16 tested here and the
    // size of that array must stay equal.
    if (code != weightsCode || size != 16 || data == nullptr) return false;
    std::memcpy(weights, data, sizeof weights);
    return true;
}

const void* BeatCutter::getProperty(uint32_t code, size_t* size)
{
    // The answers point into this object, so they show later changes and end with it. An unknown
    // code gives null and size 0.
    const void* answer = nullptr;
    size_t answerSize = 0;
    if (code == weightsCode)
    {
        answer = weights;
        answerSize = sizeof weights;
    }
    else if (code == sourceSliceCode)
    {
        answer = &sourceSlice;
        answerSize = sizeof sourceSlice;
    }
    if (size != nullptr) *size = answerSize;
    return answer;
}

BeatCutter::PlayerView BeatCutter::getPlayer(int32_t index) const
{
    const Player& p = players[index & 1];
    return {p.remaining, p.kind, p.speed, p.multiplier, p.leftGain, p.rightGain, p.fade, p.jump, p.start};
}

// ---- life -------------------------------------------------------------------------------------

bool BeatCutter::prepare(vqStreamInfo* info)
{
    TarnEffect::prepare(info);
    const float sr = rateOrDefault(sampleRate);
    const int64_t block = streamInfo != nullptr ? std::max<int64_t>(streamInfo->blockSize, 1) : 4096;
    if (streamInfo != nullptr) groove.setLength(streamInfo->beatsPerBar);
    historyCount = 0;
    // Four seconds plus one block, since process records a block ahead of playing it, at two
    // floats per frame. At 44.1 kHz with 4096 frames this is 2 × (176400 + 4096) = 360992. The
    // buffer gets two floats more for the frame that record repeats at the top.
    const int64_t c = 2 * (int64_t(4.0f * sr) + block);
    if (c != length || buffer.size() != size_t(c + 2))
        buffer.assign(size_t(c + 2), 0.0f);
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    length = c;
    // Left samples lie at odd indices and right ones just below, so writePosition stays odd and
    // the players' read positions stay even.
    writePosition = c - 1;
    oneMs = std::max<int64_t>(1, int64_t(std::floor(0.001f * sr)));
    fadeStep = 1.0f / float(oneMs);
    for (Player& p : players)
    {
        p.remaining = 0;
        p.fade = 0.0f;
        p.fadeStep = fadeStep;
        p.dcLeft = p.dcRight = 0.0f;
        p.dcCoefficient = 100.0f / sr;
        p.start = p.read = c - 2;
        p.repeatCountdown = 0;
    }
    currentSlice = 0;
    active = 0;
    // Earlier than any position from 0 upwards, so the first block that runs there decides at
    // once.
    nextDecision = -1.0;
    pan = 0.5f;
    for (int64_t i = 0; i < visibleParameterCount; ++i)
        setParameter(i, values[i]);
    return true;
}

void BeatCutter::tempoChanged(int32_t flags, float)
{
    if (streamInfo == nullptr) return;
    if ((flags & 0x40) != 0) groove.setLength(streamInfo->beatsPerBar);
    // Moves the next decision to the current position, so process decides afresh when it gets
    // there instead of waiting for a point planned earlier.
    if ((flags & (0x4 | 0x8)) != 0) nextDecision = streamInfo->position;
}

void BeatCutter::reset()
{
    vqDSP::reset();
    // After a reading, nine calls pass without one and the tenth reads the groove again.
    if (grooveCountdown-- <= 1)
    {
        grooveCountdown = 10;
        groove.readFromParent(parent);
    }
}

float BeatCutter::samplesPerBeatNow()
{
    // The beat clock keeps the last usable tempo, so decide gets a positive slice length even
    // without a stream.
    return beatClock.samplesPerBeat(streamInfo, rateOrDefault(sampleRate));
}

double BeatCutter::shiftedOrigin() const
{
    // The grid runs a millisecond early, so that each decision's crossfade is done on the beat.
    const double origin = streamInfo != nullptr ? streamInfo->phaseOrigin : 0.0;
    // At 120 beats per minute and 44.1 kHz, 44 frames shift the grid by about 0.002 beats.
    const double beatsPerSample = streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 0.0;
    return origin - double(oneMs) * beatsPerSample;
}

// ---- recording and playing --------------------------------------------------------------------

void BeatCutter::record(const float* left, const float* right, int64_t frames)
{
    // Fills the ring downwards, so apart from the wrap a higher index holds older audio. A null
    // side is written as silence, which keeps time moving in the ring.
    float* b = buffer.data();
    int64_t w = writePosition;
    for (int64_t i = 0; i < frames; ++i)
    {
        b[w] = left != nullptr ? left[i] : 0.0f;
        b[w - 1] = right != nullptr ? right[i] : 0.0f;
        if (w == 1)
        {
            // The oldest frame's older neighbour, read by the interpolation at the top end.
            b[length] = b[0];
            b[length + 1] = b[1];
            w = length - 1;
        }
        else
            w -= 2;
    }
    writePosition = w;
}

// Interpolates from the frame at even index i towards its older neighbour, two floats up. At i =
// length − 2 that neighbour is the copy kept past the end.
inline void BeatCutter::valueAt(int64_t i, float fraction, float& left, float& right) const
{
    const float* b = buffer.data() + i;
    left = b[1] + (b[3] - b[1]) * fraction;
    right = b[0] + (b[2] - b[0]) * fraction;
}

// Sets a player going jump frames behind writePosition, with p panning from 0 (left) to 1 (right).
// The dc fields are left alone, as decide carries them over.
void BeatCutter::startPlayer(Player& player, int64_t frames, int64_t jump, int32_t kind, float p)
{
    const float sr = rateOrDefault(sampleRate);
    player.remaining = frames;
    player.kind = kind;
    player.jump = jump;
    // A jump may be longer than the recording (slow tempos, Oct Up): positions wrap as often as it takes.
    const int64_t start = (writePosition + 2 * (jump % length)) % length - 1;
    player.start = player.read = start;
    player.fraction = 0.0f;
    player.fade = 0.0f;
    float gain = playerGain;
    if (kind == kindFreeze)
    {
        player.rateFactor = 1.0f + randomBipolar() * randomRate;
        const int64_t minimum = std::max<int64_t>(1, int64_t(0.001f * sr));
        const int64_t loop = std::max(int64_t(player.rateFactor * rateSamples), minimum);
        // Short loops play more softly: 2 ms gives 0.512 of playerGain, 68 ms about 0.908.
        gain = ((float(loop) / (0.001f * sr)) * 0.006f + 0.5f) * playerGain;
        // The speed changes by one factor per repeat and ends near 2 to the power of spread. With
        // a loop of 1000 in 5000 frames and a spread of 1, four repeats at about 1.189 reach 2.
        const float spread = (randomBipolar() - sweep) * randomSweep + sweep;
        // A gated segment shorter than its loop never repeats: no sweep to spread over it.
        player.multiplier =
            frames > loop ? std::exp(spread * (float(loop) / float(frames - loop)) * 0.693f) : 1.0f;
        player.speed = 1.0f;
        player.slope = 0.0f;
        player.repeatCountdown = loop;
    }
    else
    {
        player.repeatCountdown = 0;
        player.multiplier = 1.0f;
        player.speed = kind == kindOctaveDown ? 0.5f : kind == kindOctaveUp ? 2.0f : 1.0f;
        // Spreads the fall over the whole segment: a curve of 2.8 takes the speed from 1 to −1.8,
        // so the sound stops after about 36 % and then runs backwards.
        player.slope =
            kind >= 1 && kind <= 6 ? -scratchCurves[kind - 1] / float(std::max<int64_t>(frames, 1)) : 0.0f;
    }
    player.leftGain = (1.0f - p * p) * gain;
    player.rightGain = (2.0f * p - p * p) * gain;
}

// Adds to the outputs rather than overwriting them, so the two players overlap as a crossfade. It
// returns as soon as the player has faded out.
void BeatCutter::render(Player& player, float* left, float* right, int64_t frames)
{
    const float sr = rateOrDefault(sampleRate);
    const int64_t c = length;
    for (int64_t n = 0; n < frames; ++n)
    {
        // The fade-out begins when the segment is used up and so rings on for about a millisecond.
        // decide triggers the same fade by setting remaining to 0.
        if (player.remaining < 2)
        {
            player.fade -= player.fadeStep;
            if (player.fade <= 0.0f) return;
        }
        else if (player.fade < 1.0f)
            player.fade = std::min(player.fade + player.fadeStep, 1.0f);

        if (player.repeatCountdown > 0 && --player.repeatCountdown == 0)
        {
            int64_t countdown = int64_t(player.rateFactor * rateSamples);
            const float v = 0.02f * sr;
            // Loops of 20 ms or more get the full splice correction, shorter ones the square of
            // their share: 10 ms gets 0.25.
            const float weight =
                float(countdown) >= v ? 1.0f : (float(countdown) / v) * (float(countdown) / v);
            countdown = std::max(countdown, std::max<int64_t>(1, int64_t(0.05f * v)));
            player.repeatCountdown = countdown;
            float readL, readR, startL, startR;
            valueAt(player.read, player.fraction, readL, readR);
            valueAt(player.start, player.fraction, startL, startR);
            // Shifts the running average by the step between the two read points. At full weight
            // the output is unbroken, since start − (dc − (read − start)) equals read − dc.
            player.dcLeft -= (readL - startL) * weight;
            player.dcRight -= (readR - startR) * weight;
            player.read = player.start;
            player.speed = std::min(player.speed * player.multiplier, 4.0f);
        }

        float valueL, valueR;
        valueAt(player.read, player.fraction, valueL, valueR);

        player.speed += player.slope;
        player.fraction -= player.speed;
        // Newer audio lies lower, so forward play walks read down, in several steps per frame when
        // the speed is above 1.
        while (player.fraction < 0.0f)
        {
            player.fraction += 1.0f;
            player.read -= 2;
            if (player.read < 0) player.read += c;
        }
        // Reached only at a negative speed, when a scratch has turned round and runs back into
        // older audio.
        while (player.fraction > 1.0f)
        {
            player.fraction -= 1.0f;
            player.read += 2;
            if (player.read >= c) player.read -= c;
        }

        // A running average with a time constant of about 10 ms is subtracted from the sound. It
        // removes offsets and lets the splice corrections die away.
        player.dcLeft += (valueL - player.dcLeft) * player.dcCoefficient;
        player.dcRight += (valueR - player.dcRight) * player.dcCoefficient;
        left[n] += (valueL - player.dcLeft) * player.fade * player.leftGain;
        right[n] += (valueR - player.dcRight) * player.fade * player.rightGain;
        --player.remaining;
    }
}

// Plans the segment starting at beat t: gate and pan, then how far back to read, then scratch or
// freeze, then the time of the next decision. A held button forces its effect, except that Repeat
// acts only on odd slices and never twice running.
void BeatCutter::decide(double t)
{
    ++decisions;
    players[active].remaining = 0;
    active ^= 1;
    Player& player = players[active];
    const Player& other = players[active ^ 1];

    const float w = weightOf(currentSlice);
    const float L = samplesPerBeatNow() * float(sliceBeats);

    float segment = L;
    bool gated = false;
    if (gateTime >= 0.995f)
        pan = 0.5f;
    else
    {
        const float r = randomUnipolar();
        // A pan left of centre forces another gate, so a gate on the left is answered by its
        // mirror on the right. While gates keep coming the pairs widen: with a step of 0.125, pan
        // runs 0.375, 0.625, 0.25, 0.75.
        if (gateNow || r < gateProbability * w || pan < 0.49f)
        {
            segment = gateTime * L;
            pan = 1.0f - pan;
            gated = true;
            if (autoPanStep > 0.0f)
            {
                if (pan <= 0.5f) pan = std::max(pan - autoPanStep, 0.0f);
            }
            else
                pan = 0.5f;
        }
        else
            pan = 0.5f;
    }

    int32_t base = slices + currentSlice;
    // How many decisions back the sound is taken from; 0 plays the current input.
    int32_t k = 0;
    float r = randomUnipolar();
    if (((repeatNow && (currentSlice & 1) != 0) || r < repeatProbability * w) && repeatCounter == 0)
    {
        repeatCounter = 1;
        k = 1;
    }
    else
    {
        repeatCounter = 0;
        r = randomUnipolar();
        // Uses the lower digits of r, because r as a whole is biased low once it has passed the
        // chance test: 0.12345 gives 1234 & 7 = 2.
        if (reorderNow || r < reorderProbability * w) k = int32_t(r * 10000.0f) & 7;
    }
    base -= k;
    sourceSlice = floorModulo(base, slices);
    int64_t jump = 0;
    if (k >= 1 && k <= historyCount)
    {
        // Older positions are higher, except across the wrap. With a length of 100, a stored 3 and
        // a writePosition of 97 give −94, then 6 floats, which is 3 frames.
        int64_t back = history[(historyIndex + k - 1) & 7] - writePosition;
        if (back < 0) back += length;
        jump = back / 2;
    }
    else if (k > historyCount)
        jump = k;

    // Stepping down makes larger offsets older. It must follow the lookup above, where offset 0
    // still means the previous decision.
    historyIndex = (historyIndex + 7) & 7;
    history[historyIndex] = writePosition;
    historyCount = std::min(historyCount + 1, 8);

    double e = sliceBeats;
    int32_t kind = kindPlain;
    // An ungated segment gets four slices in reserve, because the next decision ends it and may
    // come later than one slice.
    float frames = gated ? segment : 4.0f * L;
    r = randomUnipolar();
    if (scratchNow || r < scratchProbability * w)
    {
        frames = std::min(segment, L);
        if (scratchType == 8)
            kind = kindOctaveDown;
        else if (scratchType == 7)
        {
            kind = kindOctaveUp;
            // At double speed the player gains one frame on the recording per frame played.
            // Starting a slice and a millisecond back keeps it behind the newest frame until its
            // fade is done.
            jump = std::max(jump, int64_t(float(oneMs) + L));
        }
        else
        {
            const int32_t type = scratchType == 6 ? int32_t(r * 10000.0f) % 6 : scratchType;
            kind = type + 1;
            // These curves last two or four slices. e grows along with frames so that the next
            // decision waits for their end.
            if (type == 3 || type == 4)
            {
                frames *= 2.0f;
                e *= 2.0;
            }
            else if (type == 5)
            {
                frames *= 4.0f;
                e *= 4.0;
            }
        }
    }
    else
    {
        r = randomUnipolar();
        if (freezeNow || r < freezeProbability * w)
        {
            kind = kindFreeze;
            // Some freezes hold over two slices, if the next one has more than half this one's
            // weight. Setting gated makes the doubled segment the player's length in place of the
            // reserve.
            if (r < freezeProbability * 0.5f && weightOf((currentSlice + 1) % slices) > w * 0.5f)
            {
                segment *= 2.0f;
                e *= 2.0;
                gated = true;
            }
        }
        frames = gated ? segment : 4.0f * L;
    }

    // Held before the cast, since converting a float too large for the integer is undefined.
    startPlayer(player, int64_t(std::min(frames, 1.0e12f)), jump, kind, pan);
    // The new player inherits the running average, so it does not start with a step while its own
    // settles.
    player.dcLeft = other.dcLeft;
    player.dcRight = other.dcRight;

    const double origin = shiftedOrigin();
    // The 0.1 lets a decision that came slightly early still count as its own slice. With slices
    // of 0.5, origin 0 and t = 0.98, 2.96 + 0.1 gives slice 3 rather than 2.
    const int64_t next = heldInteger((e + t - origin) / sliceBeats + 0.1);
    currentSlice = floorModulo(next, slices);
    const double b = double(next) * sliceBeats;
    // At least 0.05 beats ahead whatever the groove offset, so the loop in process always moves on
    // and ends.
    nextDecision = std::max(t + 0.05, groove.offsetAt(b) + b + origin);
}

int64_t BeatCutter::process(const float* const* inputs, float* const* outputs, int64_t frames, int64_t* flags,
                            int64_t offset)
{
    int64_t flagWord = flags != nullptr ? *flags : 0;
    if (frames <= 0) return 0;
    // One missing input channel makes both count as silence.
    const bool haveInputs = inputs != nullptr && inputs[0] != nullptr && inputs[1] != nullptr;
    const float* inL = haveInputs ? inputs[0] + offset : nullptr;
    const float* inR = haveInputs ? inputs[1] + offset : nullptr;
    const double position =
        streamInfo != nullptr && std::isfinite(streamInfo->position) ? streamInfo->position : 0.0;
    const double beatsPerSample = streamInfo != nullptr ? streamInfo->usableBeatsPerSample() : 0.0;
    if (length <= 0)
    {
        // Not prepared: nothing recorded to play, so the input passes.
        if (haveInputs && outputs != nullptr && outputs[0] != nullptr && outputs[1] != nullptr)
        {
            std::copy(inL, inL + frames, outputs[0] + offset);
            std::copy(inR, inR + frames, outputs[1] + offset);
        }
        return 0;
    }

    const bool runs = SilenceProtocol::blockRuns(flagWord, false, frames, tailCountdown, tailLength);
    if (flags != nullptr) *flags = flagWord;
    if (!runs)
    {
        // Silence is still recorded so that old sound ages properly, and the slice numbers follow
        // the position. A nextDecision of 0 makes a later block at a positive position decide at
        // once.
        record(nullptr, nullptr, frames);
        const int64_t k = heldInteger((position + sliceBeats - shiftedOrigin()) / sliceBeats + 0.1);
        currentSlice = floorModulo(k, slices);
        sourceSlice = floorModulo(int64_t(currentSlice) - 1, slices);
        nextDecision = 0.0;
        return 0;
    }

    const int64_t blockStart = writePosition;
    // The input is stored before the outputs are cleared, so both may share the same memory.
    record(inL, inR, frames);
    const int64_t blockEnd = writePosition;
    // Goes back to the start of the block, because decide and startPlayer take writePosition as
    // the present moment. The loop below moves it along with the rendered frames.
    writePosition = blockStart;

    if (outputs == nullptr || outputs[0] == nullptr || outputs[1] == nullptr)
    {
        writePosition = blockEnd;
        return 0;
    }
    float* outL = outputs[0] + offset;
    float* outR = outputs[1] + offset;
    std::fill(outL, outL + frames, 0.0f);
    std::fill(outR, outR + frames, 0.0f);

    double t = position;
    const double end = t + double(frames) * beatsPerSample;
    const double samplesPerBeat = beatsPerSample > 0.0 ? 1.0 / beatsPerSample : 0.0;
    int64_t done = 0;
    // Each pass renders up to a decision and then makes it; a decision already due renders nothing
    // first.
    while (nextDecision < end)
    {
        int64_t n = 0;
        if (nextDecision > t)
        {
            // At least one frame, so that the block moves on even when the decision lies within one.
            n = std::max<int64_t>(1, heldInteger((nextDecision - t) * samplesPerBeat));
            n = std::min(n, frames - done);
            // The block is full, so the decision is left for the next one.
            if (n == 0) break;
        }
        for (Player& p : players)
            render(p, outL + done, outR + done, n);
        done += n;
        t += double(n) * beatsPerSample;
        writePosition -= 2 * n;
        while (writePosition < 0)
            writePosition += length;
        decide(t);
    }
    for (Player& p : players)
        render(p, outL + done, outR + done, frames - done);
    writePosition = blockEnd;
    return 0;
}
} // namespace Duzar::Ruzave
