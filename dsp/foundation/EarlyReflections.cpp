/*
 * Delays a stereo reverb feed and produces early reflections beside it, with one tap line per
 * channel and a fixed table of patterns. Setters convert their values to sample counts and gains
 * and stage them in both lines; commit then turns these into the offsets and gains in use. When
 * the fade takes a change on, the commit waits for the callback at the end of a processing block,
 * otherwise it happens at once. setSampleRate sizes the lines and resets the delays, length and
 * type, so an owner sets those afterwards.
 */
#include "dsp/foundation/EarlyReflections.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
// Entry k of a times array pairs with entry k of the gains beside it, and a negative gain flips
// the polarity of that tap. Times need not ascend: the third right tap of type 12 comes before its
// second, so nothing may rely on sorted taps.
struct ReflectionPattern
{
    float leftTimes[8];
    float leftGains[8];
    float rightTimes[8];
    float rightGains[8];
};

// Tap times in seconds at length 1 and linear gains, for types 1 … 15. Types 14 and 15 use five
// taps.
const ReflectionPattern patterns[15] = {
    {{0.011667f, 0.012104f, 0.014188f, 0.016604f, 0.019771f, 0.022958f, 0.024542f, 0.034f},
     {0.832536f, 0.6940752f, -0.242984f, 0.30136f, 0.255024f, 0.284176f, -0.350016f, 0.195472f},
     {0.010333f, 0.010604f, 0.012792f, 0.013542f, 0.013875f, 0.020604f, 0.023146f, 0.032125f},
     {0.469448f, 0.5036f, 0.404192f, 0.297224f, 0.317016f, 0.37332f, 0.180544f, 0.1948f}},
    {{0.015354f, 0.017f, 0.017771f, 0.019125f, 0.023063f, 0.023667f, 0.028396f, 0.036292f},
     {0.284425f, 0.232255f, 0.607395f, 0.322455f, 0.444085f, -0.30865f, 0.319865f, 0.47257f},
     {0.015438f, 0.017042f, 0.018104f, 0.01875f, 0.019042f, 0.023f, 0.02875f, 0.032f},
     {0.412065f, 0.2591f, 0.50637f, -0.496555f, 0.473115f, 0.516975f, 0.51047f, 0.326565f}},
    {{0.011771f, 0.012958f, 0.013979f, 0.020958f, 0.021521f, 0.025271f, 0.030563f, 0.041729f},
     {0.729624f, -0.353668f, 0.419853f, 0.338919f, 0.333886f, -0.274218f, 0.339311f, -0.269829f},
     {0.01225f, 0.013646f, 0.014729f, 0.01975f, 0.020729f, 0.027667f, 0.034833f, 0.040208f},
     {0.712194f, 0.232862f, 0.174216f, 0.523712f, -0.505939f, 0.327033f, 0.200718f, 0.256207f}},
    {{0.022063f, 0.030354f, 0.030417f, 0.032813f, 0.039563f, 0.043646f, 0.043729f, 0.044625f},
     {-0.251562f, -0.721356f, -0.331242f, -0.24669f, 0.274248f, 0.31488f, 0.242184f, 0.223692f},
     {0.026125f, 0.028792f, 0.029375f, 0.030938f, 0.032083f, 0.039563f, 0.04275f, 0.042813f},
     {0.40986f, 0.529176f, -0.44172f, 0.278706f, 0.285198f, 0.330864f, 0.417012f, 0.431172f}},
    {{0.020146f, 0.020375f, 0.023f, 0.024813f, 0.025125f, 0.029479f, 0.039813f, 0.042104f},
     {0.524382f, -0.476592f, 0.552264f, -0.667308f, -0.369954f, 0.3021f, 0.303492f, -0.345264f},
     {0.019354f, 0.019479f, 0.024188f, 0.026f, 0.026271f, 0.030396f, 0.035458f, 0.04275f},
     {-0.681006f, 0.445806f, -0.272988f, -0.25389f, -0.338958f, 0.339348f, -0.277428f, -0.219354f}},
    {{0.021292f, 0.021667f, 0.026708f, 0.034208f, 0.038604f, 0.04075f, 0.041479f, 0.043042f},
     {-0.53475f, -1.002528f, 0.284214f, -0.43266f, 0.644394f, 0.423786f, 0.682578f, 0.355344f},
     {0.019292f, 0.019625f, 0.024875f, 0.025083f, 0.031667f, 0.031896f, 0.03225f, 0.043792f},
     {-0.573654f, 0.40425f, -0.362364f, 0.342882f, -0.358218f, 0.392778f, -0.359874f, 0.602772f}},
    {{0.012188f, 0.017667f, 0.018813f, 0.019313f, 0.025542f, 0.026938f, 0.028125f, 0.036625f},
     {0.361098f, 0.695412f, -0.49791f, -0.48156f, 0.473856f, -0.449418f, -0.428694f, 0.364458f},
     {0.013708f, 0.015438f, 0.015688f, 0.017708f, 0.018167f, 0.030458f, 0.042354f, 0.053563f},
     {0.573654f, 0.573654f, -0.503094f, -0.557376f, -0.399162f, 0.438174f, 0.459354f, 0.449934f}},
    {{0.024583f, 0.032771f, 0.032813f, 0.032917f, 0.034333f, 0.034688f, 0.034875f, 0.035292f},
     {0.13334f, 1.252965f, -0.269135f, 0.124295f, 0.146035f, 0.099875f, -0.169225f, 0.193625f},
     {0.024563f, 0.024646f, 0.034729f, 0.034833f, 0.035167f, 0.037604f, 0.040479f, 0.040875f},
     {0.365565f, -0.223855f, 0.22463f, -0.16161f, 0.155585f, 0.14027f, 1.3739f, 0.16254f}},
    {{0.023688f, 0.025667f, 0.027042f, 0.0275f, 0.034479f, 0.037729f, 0.040063f, 0.042354f},
     {0.433616f, 0.408896f, 0.698416f, 0.492736f, -0.59104f, -0.43512f, -0.373776f, -0.402352f},
     {0.023021f, 0.024375f, 0.028417f, 0.032896f, 0.035438f, 0.039208f, 0.041f, 0.043938f},
     {0.5307536f, 0.482624f, -0.4993328f, -0.369072f, -0.517152f, -0.274544f, -0.299984f, -0.293504f}},
    {{0.017292f, 0.021229f, 0.030333f, 0.032229f, 0.032479f, 0.037313f, 0.043167f, 0.046667f},
     {0.32359f, 0.39914f, 0.34673f, 0.6442f, 0.46935f, 0.41975f, 0.25852f, 0.23361f},
     {0.018938f, 0.023875f, 0.033417f, 0.036521f, 0.037521f, 0.041813f, 0.042417f, 0.047125f},
     {-0.52239f, -0.89114f, -0.47424f, 0.23632f, 0.27829f, -0.3126f, 0.29853f, -0.29107f}},
    {{0.029833f, 0.033479f, 0.033813f, 0.037375f, 0.041104f, 0.0475f, 0.049896f, 0.056708f},
     {0.683891f, 0.3767f, 0.64342f, 0.39039f, 0.2133f, -0.1406f, 0.13995f, 0.26091f},
     {0.028396f, 0.031042f, 0.032625f, 0.033104f, 0.036083f, 0.038667f, 0.049896f, 0.056688f},
     {0.245016f, 0.65087f, 0.79616f, -0.4926f, 0.32099f, 0.31842f, 0.19633f, 0.21453f}},
    {{0.027042f, 0.030521f, 0.040667f, 0.043021f, 0.046375f, 0.050896f, 0.052896f, 0.057271f},
     {0.1043904f, 0.6696704f, 0.5548544f, 0.2790464f, -0.13264f, 0.4572736f, 0.2855488f, 0.1569152f},
     {0.029292f, 0.032604f, 0.029375f, 0.042688f, 0.044167f, 0.050896f, 0.052833f, 0.057313f},
     {0.1009664f, 0.1930496f, 0.6218368f, 0.2226752f, -0.136352f, 0.5002368f, 0.2097344f, -0.2276032f}},
    {{0.0201f, 0.031125f, 0.043958f, 0.045917f, 0.061646f, 0.082125f, 0.091583f, 0.109667f},
     {0.337858f, 0.25527f, 0.37068f, 0.25644f, -0.203f, 0.51463f, 0.2751f, -0.26363f},
     {0.020104f, 0.032979f, 0.043063f, 0.044729f, 0.060042f, 0.061667f, 0.082188f, 0.109583f},
     {-0.31988f, 0.28608f, 0.29308f, -0.45446f, 0.25293f, -0.25733f, 0.60743f, -0.41735f}},
    {{0.034f, 0.048f, 0.082f, 0.094f, 0.104f, 0.0f, 0.0f, 0.0f},
     {0.423759f, 0.282506f, 0.282506f, 0.282506f, 0.282506f, 0.0f, 0.0f, 0.0f},
     {0.034f, 0.066f, 0.082f, 0.09f, 0.098f, 0.0f, 0.0f, 0.0f},
     {0.423759f, 0.22600478f, 0.282506f, 0.282506f, 0.282506f, 0.0f, 0.0f, 0.0f}},
    {{0.1f, 0.13f, 0.162f, 0.174f, 0.184f, 0.0f, 0.0f, 0.0f},
     {0.282506f, 0.22600478f, 0.22600478f, 0.22600478f, 0.22600478f, 0.0f, 0.0f, 0.0f},
     {0.1f, 0.148f, 0.162f, 0.17f, 0.178f, 0.0f, 0.0f, 0.0f},
     {0.282506f, 0.141253f, 0.22600478f, 0.22600478f, 0.22600478f, 0.0f, 0.0f, 0.0f}},
};

// A float sample count as an integer, safe for any value (NaN counts as 0).
int32_t truncatedSamples(float samples)
{
    // The test is written so that NaN fails it and gives 0. Both range checks must precede the
    // cast, because converting a float that does not fit the integer is undefined behaviour. The
    // cast drops the fraction: 560.9 becomes 560 and −0.7 becomes 0.
    if (!(samples > -1.0e9f)) return samples > 0.0f ? 1000000000 : 0;
    if (samples > 1.0e9f) return 1000000000;
    return static_cast<int32_t>(samples);
}
} // namespace

// Starts as a one-sample line, so that data, mask and lastIndex agree before the owner asks for a
// real length.
ReflectionTapLine::ReflectionTapLine()
{
    setLength(1);
}

void ReflectionTapLine::setLength(int32_t n)
{
    // The upper limit keeps the doubling loop below within int32_t, and the lower one keeps
    // lastIndex from going negative.
    length = std::clamp(n, 1, 1 << 28);
    lastIndex = length - 1;
    int32_t size = 1;
    while (size < length)
        size <<= 1;
    // A power-of-two size lets an AND with the mask wrap an index: length 24002 gets 32768 samples
    // and mask 32767. The requested length, not this size, still bounds the delays.
    mask = size - 1;
    if (buffer.size() != static_cast<size_t>(size))
        buffer.assign(static_cast<size_t>(size), 0.0f);
    else
        std::fill(buffer.begin(), buffer.end(), 0.0f);
    // Fetched again because assign may have moved the storage. Staged delays and committed offsets
    // are not adjusted here, so after a change of length they have to be set and committed anew,
    // as EarlyReflections::setSampleRate does.
    data = buffer.data();
    writeIndex = 0;
}

void ReflectionTapLine::reallocateAndClear()
{
    setLength(length);
    reflections = 0.0f;
}

void ReflectionTapLine::clear()
{
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    writeIndex = 0;
    reflections = 0.0f;
}

void ReflectionTapLine::setPredelay(int32_t samples)
{
    predelay = std::clamp(samples, 0, lastIndex);
}

void ReflectionTapLine::setTailDelay(int32_t samples)
{
    tailDelay = std::clamp(samples, 0, lastIndex);
}

// Stages a pattern only: the tap offsets, gains and active flag in use stay as they are until
// commit.
void ReflectionTapLine::setPattern(const int32_t delays[8], const float newGains[8], bool newActive)
{
    for (int32_t k = 0; k < 8; ++k)
    {
        tapDelays[k] = delays[k];
        pendingGains[k] = newGains[k];
    }
    pendingActive = newActive;
}

int32_t ReflectionTapLine::offsetInLine(int32_t offset) const
{
    // An offset that would reach the line's end holds its last sample.
    return offset >= length ? lastIndex : std::max(0, offset);
}

// Brings everything staged into use together. The predelay is added to the tail and to each tap,
// so it shifts both alike: predelay 480 with a tap delay of 560 gives offset 1040.
void ReflectionTapLine::commit()
{
    tailOffset = offsetInLine(predelay + tailDelay);
    for (int32_t k = 0; k < 8; ++k)
    {
        // This sum stays within int32_t, since the predelay is below 1 << 28 and truncatedSamples
        // caps a tap delay at 1000000000.
        tapOffsets[k] = offsetInLine(predelay + tapDelays[k]);
        gains[k] = pendingGains[k];
    }
    active = pendingActive;
    reflections = 0.0f;
}

EarlyReflections::EarlyReflections()
{
    setSampleRate(false, 44100.0f);
}

// Sizes both lines for 0.5 s, or about 1.67 s with longLines, plus two samples: 24002 for the
// short line at 48 kHz. Rates below 32000 Hz count as 32000.
void EarlyReflections::setSampleRate(bool longLines, float newSampleRate)
{
    sampleRate = newSampleRate >= 32000.0f ? newSampleRate : 32000.0f; // NaN too
    const int32_t n = truncatedSamples(sampleRate / 48000.0f * (longLines ? 80000.0f : 24000.0f));
    for (ReflectionTapLine* line : {&left, &right})
    {
        line->setLength(n + 2);
        line->clear();
    }
    fade.reset(sampleRate);
    lengthScale = 1.0f;
    type = 0;
    patternActive = true;
    for (ReflectionTapLine* line : {&left, &right})
    {
        line->setPredelay(0);
        line->setTailDelay(0);
        line->commit();
    }
    // Type 0 is staged and committed directly, without finishSetter, so the neutral setup is in
    // use before the next block.
    postPattern();
    left.commit();
    right.commit();
    fade.deferChanges = true;
}

int32_t EarlyReflections::delaySamples(float x) const
{
    // An x of 1 means 0.249 s, or 11952 samples at 48 kHz. Predelay and tail delay both at 1 add
    // up to 23904, which still fits the short line.
    return truncatedSamples(sampleRate * 0.249f * x);
}

// Runs last in a setter, once both lines hold the new values. If post answers false the change is
// committed here; otherwise the callback in process commits it.
void EarlyReflections::finishSetter()
{
    if (!fade.post())
    {
        left.commit();
        right.commit();
    }
}

void EarlyReflections::setPredelay(float x)
{
    // The hold comes before the first staged value and the post after the last, so post is not
    // reached with one line updated and the other not. The other setters keep this order.
    fade.holdIfDeferred();
    const int32_t n = delaySamples(x);
    left.setPredelay(n);
    right.setPredelay(n);
    finishSetter();
}

void EarlyReflections::setTailDelay(float x)
{
    fade.holdIfDeferred();
    const int32_t n = delaySamples(x);
    left.setTailDelay(n);
    right.setTailDelay(n);
    finishSetter();
}

void EarlyReflections::setLength(float x)
{
    fade.holdIfDeferred();
    lengthScale = x;
    postPattern();
    finishSetter();
}

void EarlyReflections::setType(int32_t newType)
{
    fade.holdIfDeferred();
    type = newType;
    postPattern();
    finishSetter();
}

// Taps are stored in samples, so this has to run again whenever the rate, the length or the type
// changes.
void EarlyReflections::postPattern()
{
    int32_t leftDelays[8] = {}, rightDelays[8] = {};
    float leftGains[8] = {}, rightGains[8] = {};
    // Guards the table index type − 1. A type outside the range stages zero delays and gains with
    // the flag off.
    const bool active = type >= 1 && type <= 15;
    if (active)
    {
        const ReflectionPattern& pattern = patterns[type - 1];
        // Length 0 still keeps 1 % of each time: at 48 kHz the first left tap of type 1 lies at
        // 560 samples for length 1 and at 5 for length 0. The gains do not follow the length.
        const float scale = lengthScale * 0.99f + 0.01f;
        for (int32_t k = 0; k < 8; ++k)
        {
            leftDelays[k] = truncatedSamples(pattern.leftTimes[k] * sampleRate * scale);
            rightDelays[k] = truncatedSamples(pattern.rightTimes[k] * sampleRate * scale);
            leftGains[k] = pattern.leftGains[k];
            rightGains[k] = pattern.rightGains[k];
        }
    }
    left.setPattern(leftDelays, leftGains, active);
    right.setPattern(rightDelays, rightGains, active);
}

// Wipes the sound held in both lines but keeps their delays and pattern, so nothing has to be set
// again.
void EarlyReflections::clear()
{
    left.clear();
    right.clear();
    fade.silence();
}

void EarlyReflections::process(float* tailLeft, float* tailRight, float* reflectionsLeft,
                               float* reflectionsRight, int32_t frames)
{
    for (int32_t i = 0; i < frames; ++i)
    {
        // One step per frame serves both channels and both kinds of output, which keeps their
        // balance while the level moves.
        fade.step();
        const float level = fade.fading ? fade.level : 1.0f;
        if (patternActive)
        {
            tailLeft[i] = left.process(tailLeft[i]) * level;
            tailRight[i] = right.process(tailRight[i]) * level;
            reflectionsLeft[i] = left.getReflections() * level;
            reflectionsRight[i] = right.getReflections() * level;
        }
        else
        {
            // Without a pattern only the tail buffers are rewritten; the reflections buffers keep
            // whatever the caller left in them.
            tailLeft[i] = left.processFeedOnly(tailLeft[i]) * level;
            tailRight[i] = right.processFeedOnly(tailRight[i]) * level;
        }
    }

    // Silent at the floor: the posted pattern and delays can change without a click.
    fade.finishBlock(
        [this]
        {
            // Coming after the loop, this commit cannot change offsets in the middle of a block.
            left.commit();
            right.commit();
            // One line is enough to ask, because postPattern gives both the same flag.
            patternActive = left.isActive();
        });
}
} // namespace Duzar::Ruzave
