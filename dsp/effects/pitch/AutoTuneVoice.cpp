/*
 * Changes the pitch of a single voice by replaying captured one-period grains of it at a new rate
 * or spacing. When the countdown in processSample ends, scheduleGrain corrects the delay, detects
 * the period, asks the user for a frequency, captures the next grain, swaps the two and starts a
 * crossfade. readDelay ties these steps together: scoring, refinement and capture all take their
 * place in the input from it. Calling setRange after prepare matters, because prepare overwrites
 * the base delay.
 */
#include "dsp/effects/pitch/AutoTuneVoice.h"

#include <algorithm>
#include <cmath>

namespace Duzar::Ruzave
{
namespace
{
const float detectionTable[5][2] = {{0.4f, 0.6f}, {0.7f, 1.1f}, {0.85f, 1.3f}, {1.0f, 1.5f}, {1.1f, 1.6f}};

/** A delay read from a history written backwards: (write index + delay) modulo the length, never
    negative. */
inline int32_t wrapIndex(int64_t index, int32_t length)
{
    int64_t i = index % length;
    return int32_t(i < 0 ? i + length : i);
}
} // namespace

// ---- grain -------------------------------------------------------------------------------------

void AutoTuneGrain::prepare(bool allocate, float sampleRate)
{
    if (allocate)
    {
        // Room for 100 ms, 4800 samples at 48 kHz, plus two; capture limits the period so that the
        // loop fade fits too.
        capacity = std::max(4, int32_t(0.1f * sampleRate));
        if (bufferSize != capacity + 2)
        {
            buffer.reset(new float[size_t(capacity + 2)]);
            bufferSize = capacity + 2;
        }
        loopFade = int32_t(0.001f * sampleRate);
    }
    if (buffer) std::fill(buffer.get(), buffer.get() + bufferSize, 0.0f);
    length = 0;
    position = 0.0f;
    pitchRatio = 1.0f;
    readRate = 1.0f;
    wrapped = false;
    voiced = false;
}

float AutoTuneGrain::readSample()
{
    if (length <= 0 || !buffer) return 0.0f;
    const float* b = buffer.get();
    const int32_t i = int32_t(position);
    const float fr = position - float(i);
    float value = b[i] * (1.0f - fr) + b[i + 1] * fr;
    // After the first wrap, the samples captured just past the loop end fade into the loop start,
    // which hides the seam. With loopFade 48, position 12 mixes 25 % start with 75 % continuation.
    if (wrapped && position < float(loopFade))
    {
        const float w = position / float(loopFade);
        value = w * value + (1.0f - w) * (b[length + i] * (1.0f - fr) + b[length + i + 1] * fr);
    }
    position += readRate;
    // A fast read may pass more than one period in a step; the position stays inside the loop.
    while (position >= float(length))
    {
        position -= float(length);
        wrapped = true;
    }
    // Negated so that a NaN position also returns to 0 before it becomes an index.
    if (!(position >= 0.0f)) position = 0.0f;
    return value;
}

// Stores the grain in forward time: a larger i is a smaller delay, so a newer sample.
// sourceFrequency is left at 0 and must be set before setTarget, or the ratio stays 1.
void AutoTuneGrain::capture(const float* history, int32_t historyLength, int32_t writeIndex, float delay,
                            int32_t period)
{
    if (!buffer || history == nullptr || historyLength <= 0) return;
    // The loop writes up to index loopFade + period + 1, which this limit keeps at capacity − 1 or
    // below.
    period = std::clamp(period, 1, capacity - loopFade - 2);
    float* b = buffer.get();
    for (int32_t i = 0; i <= loopFade + period + 1; ++i)
    {
        const float d = delay - float(i) - 1.0f;
        const float whole = std::floor(d);
        const float fr = d - whole;
        const int64_t at = int64_t(writeIndex) + int64_t(whole);
        const float a = history[wrapIndex(at, historyLength)];
        const float c = history[wrapIndex(at + 1, historyLength)];
        b[i] = a + (c - a) * fr;
    }
    length = period;
    sourceFrequency = 0.0f;
    position = 0.0f;
    pitchRatio = 1.0f;
    readRate = 1.0f;
    wrapped = false;
}

// Without formant mode the read rate itself makes the new pitch. In formant mode the grain is read
// at rateFactor and the grain spacing chosen in scheduleGrain makes the pitch.
void AutoTuneGrain::setTarget(bool isVoiced, bool formantMode, float wanted, float rateFactor)
{
    voiced = isVoiced;
    if (!isVoiced || !(sourceFrequency > 0.0f))
    {
        pitchRatio = readRate = 1.0f;
        return;
    }
    pitchRatio = wanted / sourceFrequency;
    if (!std::isfinite(pitchRatio) || !(pitchRatio > 0.0f)) pitchRatio = 1.0f;
    if (!formantMode)
        readRate = pitchRatio;
    else
    {
        // Beyond a factor of 1.8 up or down, the pitch ratio is blended into the read rate. Ratio
        // 2 gives the weight 0.2 * 1.2 = 0.24, so a rate of 1.24 * rateFactor.
        const float s = std::max(pitchRatio, 1.0f / pitchRatio);
        readRate = s > 1.8f ? rateFactor * (1.0f + (pitchRatio - 1.0f) * std::min(1.0f, (s - 1.8f) * 1.2f))
                            : rateFactor;
    }
}

// ---- voice -------------------------------------------------------------------------------------

AutoTuneVoice::AutoTuneVoice() = default;
AutoTuneVoice::~AutoTuneVoice() = default;

void AutoTuneVoice::prepare(bool allocate, float rate, float humanizePeriod)
{
    if (rate > 0.0f) sampleRate = rate;
    for (AutoTuneGrain& g : grains)
        g.prepare(allocate, sampleRate);
    if (allocate)
    {
        const int32_t count = int32_t(sampleRate / 55.0f) + 20;
        if (count != scoreCount)
        {
            scores.reset(new Score[size_t(count)]);
            scoreCount = count;
        }
        const float k = sampleRate / 48000.0f;
        const float steps[5] = {100.0f, 75.0f, 50.0f, 25.0f, 15.0f};
        for (int i = 0; i < 5; ++i)
            stepThresholds[i] = int32_t(k * steps[i]);
        oneMillisecond = int32_t(0.001f * sampleRate);
    }
    if (scores) std::fill(scores.get(), scores.get() + scoreCount, Score{0.0f, 0});
    currentGrain = 0;
    otherGrain = 1;
    crossfadePosition = 1.0f;
    crossfadeIncrement = 0.0f;
    countdown = 0;
    lastInterval = 0;
    periodCorrectionRatio = 1.0f;
    voicedCount = 0;
    // Replaces the base delay from an earlier setRange; readDelay itself carries over from before.
    baseDelay = targetDelay = readDelay;
    phase = 0.0f;
    phaseIncrement = humanizePeriod > 0.0f ? 1.0f / (humanizePeriod * sampleRate) : 0.0f;
    humanizeScale = 0.1f * sampleRate;
    lowerBound = shortestLag;
    upperBound = longestLag;
}

// Keeps bare pointers without owning them, so the histories and the user must outlive their use
// here.
void AutoTuneVoice::attach(int32_t index, AutoTuneVoiceUser* newUser, const float* input,
                           const float* analysis, int32_t length, int32_t newAnalysisLength)
{
    voiceIndex = index;
    user = newUser;
    inputHistory = input;
    analysisHistory = analysis;
    historyLength = length;
    analysisLength = newAnalysisLength;
}

// Lags count analysis samples, one for every four input samples. At 48 kHz, 80 to 1000 Hz gives
// lags of 150 down to 12 and a base delay of 1210 samples, two longest periods plus 10.
void AutoTuneVoice::setRange(float lowest, float highest)
{
    baseDelay = 2.0f * sampleRate / lowest + 10.0f;
    longestLag = sampleRate / lowest * 0.25f;
    shortestLag = sampleRate / highest * 0.25f;
    lowerBound = shortestLag;
    upperBound = longestLag;
}

// Confidence above the first threshold must occur in ten grains running to make the voice voiced;
// a single one above the second threshold does so at once.
void AutoTuneVoice::setDetection(int32_t index)
{
    if (index < 0 || index > 4) return;
    firstThreshold = detectionTable[index][0];
    secondThreshold = detectionTable[index][1];
    voicedThreshold = 10;
}

float AutoTuneVoice::getScore(int32_t lag) const
{
    return lag >= 0 && lag < scoreCount ? scores[lag].score : 0.0f;
}

float AutoTuneVoice::analysisAt(int32_t delay) const
{
    return analysisHistory[wrapIndex(int64_t(analysisWriteIndex) + delay, analysisLength)];
}

float AutoTuneVoice::inputAt(int32_t delay) const
{
    return inputHistory[wrapIndex(int64_t(writeIndex) + delay, historyLength)];
}

float AutoTuneVoice::processSample(int32_t newWriteIndex, int32_t newAnalysisWriteIndex)
{
    writeIndex = newWriteIndex;
    analysisWriteIndex = newAnalysisWriteIndex;
    phase += phaseIncrement;
    if (phase > 1.0f) phase -= 1.0f;
    targetDelay = baseDelay + humanizeScale * timeHumanize * phase;
    if (--countdown <= 0) scheduleGrain();
    crossfadePosition += crossfadeIncrement;
    if (crossfadePosition >= 1.0f)
    {
        crossfadePosition = 1.0f;
        crossfadeIncrement = 0.0f;
        return grains[currentGrain].readSample();
    }
    const float current = grains[currentGrain].readSample();
    const float other = grains[otherGrain].readSample();
    return current * crossfadePosition + other * (1.0f - crossfadePosition);
}

// Places the peak between samples with two lines of equal and opposite slope. Neighbours 1 and 3
// around 4 give 0.5 * 2 / 3 = 0.33; equal neighbours give 0, and the comparisons keep the divisors
// positive.
float AutoTuneVoice::parabolicOffset(float a, float b, float c)
{
    float offset = 0.0f;
    if (a > c && b > c)
        offset = -0.5f * (a - c) / (b - c);
    else if (c > a && b > a)
        offset = 0.5f * (c - a) / (b - a);
    return std::clamp(offset, -1.0f, 1.0f);
}

float AutoTuneVoice::scoreLag(int32_t lag, int32_t expected) const
{
    const int32_t lo = int32_t(lowerBound), hi = int32_t(upperBound);
    float penalty = 1.0f;
    // Lags far from the expected one lose score, which discourages octave jumps: 120 against an
    // expected 60 is divided by 1.41.
    if (expected > 0 && lo < expected && expected < hi)
    {
        const float big = float(std::max(lag, expected)), small = float(std::max(1, std::min(lag, expected)));
        penalty = std::min(1.5f, std::sqrt(big / small));
    }
    const int32_t* k = stepThresholds;
    const int32_t step = lag > k[0]   ? 12
                         : lag > k[1] ? 9
                         : lag > k[2] ? 6
                         : lag > k[3] ? 3
                         : lag > k[4] ? 2
                                      : 1;
    const int32_t n = lag / step;
    if (n <= 0) return 0.0f;
    // readDelay counts input samples; a quarter of it is the same moment in the analysis history.
    const int32_t s = int32_t(0.25f * readDelay + 0.5f);
    float sumAbs = 0.0f, sumDiff = 0.0f;
    for (int32_t i = s; i < s + lag; i += step)
    {
        const float a = analysisAt(i), b = analysisAt(i + lag);
        sumAbs += std::fabs(a) + std::fabs(b);
        sumDiff += std::fabs(a - b);
    }
    const float mean = sumAbs / float(2 * n);
    // n cancels, leaving 2 * sumDiff / sumAbs, from 0 to 2. Near silence, 1000 forces the score to
    // 0.
    const float r = mean <= 5e-5f ? 1000.0f : (sumDiff / float(n)) / mean;
    return (2.0f - std::min(2.0f, r)) * 0.5f / penalty;
}

// Marks peaks on a coarse grid of lags, scores every lag around each peak, then checks whether a
// shorter period fits nearly as well. Failure gives −1 or 0, and scheduleGrain rejects both.
int32_t AutoTuneVoice::detect(int32_t expected, float& confidence)
{
    confidence = 0.0f;
    const int32_t none = refine ? -1 : 0;
    if (!scores || analysisHistory == nullptr || analysisLength <= 0) return none;
    const int32_t lo = int32_t(lowerBound), hi = int32_t(upperBound);
    const int32_t* k = stepThresholds;
    const int32_t span = hi - lo;
    const int32_t step = span > k[0] ? 8 : span > k[1] ? 6 : span > k[2] ? 4 : 2;
    // Lags outside the score array are never scored.
    auto inArray = [this](int32_t lag) { return lag >= 1 && lag + 1 < scoreCount; };
    for (int32_t i = std::max(0, lo - step); i < std::min(scoreCount, lo - step + span + 2 * step); ++i)
        scores[i] = {0.0f, 0};

    for (int32_t L = lo - step;; L += step)
    {
        if (inArray(L)) scores[L].score = scoreLag(L, expected);
        if (L > lo && inArray(L) && inArray(L - 2 * step))
        {
            const float middle = scores[L - step].score;
            if (middle > scores[L - 2 * step].score && middle > scores[L].score &&
                middle > 0.3f * firstThreshold)
                scores[L - step].peak = 1;
        }
        if (L >= hi) break;
    }
    int32_t best = -1;
    float bestScore = 0.0f;
    for (int32_t L = std::max(lo, 1); L < hi; ++L)
    {
        if (!inArray(L) || scores[L].peak == 0) continue;
        for (int32_t lag = L - step + 1; lag <= L + step - 1; ++lag)
        {
            if (!inArray(lag)) continue;
            scores[lag].score = scoreLag(lag, expected);
            if (scores[lag].score > bestScore)
            {
                bestScore = scores[lag].score;
                best = lag;
            }
        }
    }
    if (best < 0) return none;

    int32_t lag = best;
    confidence = bestScore;
    // A signal that repeats every 30 lags also repeats every 120, so fractions of the best lag are
    // tried, shortest first. With scores of 0.9 at 120 and 0.8 at 30, the ratio 0.89 selects 30.
    for (int32_t divisor : {4, 3, 2})
    {
        const int32_t x = best / divisor;
        if (!(float(x) > lowerBound) || !inArray(x)) continue;
        float largest = 0.0f;
        for (int32_t j = x - 1; j <= x + 1; ++j)
            if (scores[j].score > 0.0f && scores[j].score > largest) largest = scores[j].score;
        const float ratio = largest / bestScore;
        if (ratio > 0.8f)
        {
            lag = x;
            confidence = ratio;
            break;
        }
    }
    float offset = 0.0f;
    if (!refine && confidence > 0.0f && inArray(lag))
        offset = parabolicOffset(scores[lag - 1].score + 10.0f, scores[lag].score + 10.0f,
                                 scores[lag + 1].score + 10.0f);
    // The weight grows from 1 at the shortest lag to 2 at the longest, so a confidence of 1 in
    // mid-range becomes 1.5.
    if (longestLag > shortestLag)
        confidence *= 1.0f + (float(lag) - shortestLag) / (longestLag - shortestLag);
    return refine ? lag : int32_t(float(lag) + offset + 0.5f);
}

// Searches the full-rate input within four samples of period, the width of one analysis lag. The
// ratio carries the fractional part: lag 400 with offset 0.5 gives 400 / 400.5, which corrects
// sampleRate / lag.
int32_t AutoTuneVoice::refinePeriod(int32_t period, float& ratio) const
{
    ratio = 1.0f;
    const int32_t s = int32_t(readDelay + 0.5f);
    float d[9];
    int32_t best = -1;
    float bestD = 1000.0f;
    for (int32_t j = 0; j < 9; ++j)
    {
        const int32_t L = period - 4 + j;
        if (L <= 0)
        {
            d[j] = 10.0f;
            continue;
        }
        float sum = 0.0f;
        for (int32_t i = s; i < s + L; ++i)
            sum += std::fabs(inputAt(i) - inputAt(i + L));
        d[j] = sum / float(L);
        // The ninth candidate is only ever a neighbour, so d[best + 1] stays inside the array.
        if (d[j] < bestD && L < period + 4)
        {
            bestD = d[j];
            best = j;
        }
    }
    if (best < 0) return -1;
    const float left = best > 0 ? d[best - 1] : 10.0f;
    const float offset = parabolicOffset(10.0f - left, 10.0f - d[best], 10.0f - d[best + 1]);
    const int32_t lag = period - 4 + best;
    ratio = float(lag) / (float(lag) + offset);
    return lag;
}

// Closes 2 % of the gap per grain, so one wrong detection hardly shifts the search range.
void AutoTuneVoice::moveBounds(float lowTarget, float highTarget)
{
    lowerBound += 0.02f * (lowTarget - lowerBound);
    upperBound += 0.02f * (highTarget - upperBound);
    lowerBound = std::max(lowerBound, shortestLag);
    upperBound = std::min(upperBound, longestLag);
}

void AutoTuneVoice::scheduleGrain()
{
    const bool voicedBefore = voicedCount == voicedThreshold;
    AutoTuneGrain& playing = grains[currentGrain];
    // The grain used input pitchRatio times as fast as it arrived: 200 samples at ratio 1.05
    // shorten the delay by 10.
    readDelay -= float(lastInterval) * (playing.pitchRatio - 1.0f);

    const float L = float(playing.length);
    const float T = targetDelay;
    const float previousRatio = periodCorrectionRatio > 0.0f ? periodCorrectionRatio : 1.0f;
    bool jumped = false;
    // Moving by one period keeps the waveform in phase, and the division restores the period's
    // fractional part. With T = 1210, L = 400 and ratio 1, 1650 becomes 1250; if still too far,
    // the delay snaps to T.
    if (readDelay > T + L)
    {
        readDelay -= L / previousRatio;
        if (readDelay > T + L) readDelay = T;
        jumped = true;
    }
    if (readDelay < T - L)
    {
        readDelay += L / previousRatio;
        if (readDelay < T - L) readDelay = T;
        jumped = true;
    }

    float confidence = 0.0f;
    const int32_t lag = detect(voicedBefore ? playing.length / 4 : -1, confidence);
    int32_t P = -1;
    float ratio = 1.0f;
    bool found = false;
    if (lag > 0 && 4.0f * float(lag) < 0.9f * 4.0f * longestLag)
    {
        P = 4 * lag;
        if (refine) P = refinePeriod(P, ratio);
        // A grain reads P samples and the loop fade towards the newest input, so the delay has to
        // span both.
        if (readDelay - float(oneMillisecond + P) < 0.0f)
        {
            readDelay += float(P) / previousRatio;
            jumped = true;
        }
        if (readDelay > float(historyLength))
        {
            readDelay -= float(P) / previousRatio;
            jumped = true;
        }
        if (P > 0)
        {
            found = true;
            if (confidence > firstThreshold)
            {
                voicedCount = std::min(voicedCount + 1, voicedThreshold);
                if (confidence > secondThreshold) voicedCount = voicedThreshold;
            }
            else
                voicedCount = 0;
        }
    }
    if (!found)
    {
        voicedCount = 0;
        P = std::max(1, int32_t(sampleRate / 300.0f));
        ratio = 1.0f;
    }

    const bool voiced = voicedCount == voicedThreshold;
    const float f = sampleRate / float(P);
    const float periodMs = 1000.0f * float(P) / sampleRate;
    float wanted = f;
    if (voiced)
    {
        const float quarter = 0.25f * sampleRate;
        // For 200 Hz at 48 kHz the lag is 60 and the bounds head for 40 and 90, excluding the
        // octaves at 30 and 120.
        moveBounds(0.67f * quarter / f, 1.5f * quarter / f);
        const float detected = f * (1.0f + 2.0f * (phase - 0.5f) * tuneHumanize) * ratio;
        if (user != nullptr) wanted = user->getTargetFrequency(voiceIndex, true, detected, periodMs);
    }
    else
    {
        if (user != nullptr) user->getTargetFrequency(voiceIndex, false, -1.0f, periodMs);
        moveBounds(shortestLag, longestLag);
    }

    AutoTuneGrain& next = grains[otherGrain];
    next.capture(inputHistory, historyLength, writeIndex, readDelay, P);
    // Uses next.length because capture may shorten the period, and comes before setTarget, which
    // divides by it.
    next.sourceFrequency = sampleRate / float(next.length);
    if (voiced)
    {
        next.setTarget(true, formantMode, wanted, rateFactor);
        if (playing.voiced)
        {
            const float oldRatio = playing.pitchRatio;
            // The probe only computes the new ratio; the outgoing grain follows it unless that
            // means 2.2 times its present ratio or more.
            AutoTuneGrain probe;
            probe.sourceFrequency = playing.sourceFrequency;
            probe.setTarget(true, formantMode, wanted, rateFactor);
            if (std::fabs(probe.pitchRatio / oldRatio - 1.0f) < 1.2f)
                playing.retarget(true, formantMode, wanted, rateFactor);
        }
    }
    else
        next.setTarget(false, formantMode, wanted, rateFactor);

    std::swap(currentGrain, otherGrain);
    // Voiced grains last one output period: P = 400 at ratio 1.25 gives 320. Unvoiced ones end at
    // 0.9 P, before their loop would wrap.
    const int32_t interval =
        std::max(1, voiced ? int32_t(float(P) / next.pitchRatio + 0.5f) : int32_t(0.9f * float(P)));
    countdown = lastInterval = interval;
    periodCorrectionRatio = ratio;
    crossfadePosition = 0.0f;

    const int32_t millisecond = int32_t(0.001f * sampleRate);
    const bool tooShort = 0.001f * std::trunc(sampleRate) > 0.0f;
    auto atLeastMillisecond = [&](int32_t F)
    { return (tooShort && 0.001f * std::trunc(sampleRate) > float(F)) ? millisecond : F; };
    // Crossfade length in samples. Unvoiced grains without a jump continue one another, so 1 is
    // enough; at 48 kHz a voiced onset takes 8 and unshifted grains 24, while jumps and lost
    // voicing take half the interval.
    int32_t F;
    if (!voicedBefore && !voiced && !jumped)
        F = 1;
    else if (!voicedBefore && voiced)
        F = int32_t(0.05f * sampleRate / 300.0f);
    else if ((voicedBefore && !voiced) || jumped)
        F = atLeastMillisecond(interval / 2);
    else if (grains[0].pitchRatio == 1.0f && grains[1].pitchRatio == 1.0f)
        F = int32_t(0.0005f * sampleRate);
    else if (formantMode)
        F = int32_t(float(interval) * crossfadeShare);
    else
        F = atLeastMillisecond(interval / 4);
    crossfadeIncrement = 1.0f / float(std::max(1, F));
}
} // namespace Duzar::Ruzave
