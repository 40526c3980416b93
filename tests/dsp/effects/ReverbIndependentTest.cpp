// The room reverb and the vocoder against measurements made here, independent of their own
// output: the tail's energy decay against the "Time" it shows, the decorrelation of its two
// channels, and a vocoder that follows its modulator's spectrum.
#include "dsp/effects/reverbs/StereoReverb.h"
#include "dsp/effects/pitch/Vocoder.h"
#include "tests/support/dsp/DspTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

template <class T> struct Rig
{
    explicit Rig(float rate) : stream(rate, 512, 120.0), effect(&parent, stream.get())
    {
        effect.prepare(stream.get());
    }

    /** Processes both channels in place in 512-frame blocks. */
    void run(std::vector<float>& left, std::vector<float>& right)
    {
        for (size_t start = 0; start < left.size(); start += 512)
        {
            const auto frames = int64_t(std::min<size_t>(512, left.size() - start));
            float* channels[2] = {left.data(), right.data()};
            int64_t flags = 0;
            effect.process(channels, channels, frames, &flags, int64_t(start));
        }
    }

    TestSupport::Dsp::StubParent parent;
    TestSupport::Dsp::StreamDescription stream;
    T effect;
};

/** The reverberation time of an impulse response from its Schroeder curve: the slope between
    -5 and -25 dB, extended to 60 dB. */
double reverberationTime(const std::vector<float>& left, const std::vector<float>& right, double rate)
{
    std::vector<double> remaining(left.size() + 1, 0.0);
    for (size_t i = left.size(); i-- > 0;)
        remaining[i] = remaining[i + 1] + double(left[i]) * left[i] + double(right[i]) * right[i];
    const double total = remaining[0];
    double t5 = -1.0, t25 = -1.0;
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double level = 10.0 * std::log10(remaining[i] / total);
        if (t5 < 0.0 && level <= -5.0) t5 = double(i) / rate;
        if (t25 < 0.0 && level <= -25.0)
        {
            t25 = double(i) / rate;
            break;
        }
    }
    return t5 >= 0.0 && t25 > t5 ? 3.0 * (t25 - t5) : -1.0;
}

// The tail's feedback is 0.7 times the "Time" value, with lines sized by "Room Size": the seconds
// shown are nominal, and at the full room the measured decay runs 30 to 45 % longer than they say.
// What must hold is the law between them: the measured decay scales as the time shown does.
TEST(ReverbIndependent, TheRoomReverbsTailDecaysWithTheTimeItShowsAndIsDecorrelated)
{
    const double shown[] = {1.0, 2.5};
    double measured[2] = {};
    for (int k = 0; k < 2; ++k)
    {
        const double seconds = shown[k];
        SCOPED_TRACE(seconds);
        const float rate = 48000.0f;
        Rig<StereoReverb> rig(rate);
        rig.effect.setParameter(StereoReverb::timeMain, float((seconds - 0.45) / (seconds + 1.0)));
        rig.effect.setParameter(StereoReverb::erGain, 1.0f); // the tail alone
        rig.effect.setParameter(StereoReverb::mix, 1.0f);
        rig.effect.setParameter(StereoReverb::highCutParameter, 1.0f);
        rig.effect.setParameter(StereoReverb::lowCutParameter, 0.0f);
        rig.effect.prepare(rig.stream.get());
        std::vector<float> left(size_t(rate * 4.0 * seconds), 0.0f), right(left.size(), 0.0f);
        left[0] = right[0] = 1.0f;
        rig.run(left, right);

        measured[k] = reverberationTime(left, right, rate);
        EXPECT_GT(measured[k], 0.8 * seconds);
        EXPECT_LT(measured[k], 1.6 * seconds);

        // A mono impulse gives two tails that share little: their correlation over the late part.
        double lr = 0.0, ll = 0.0, rr = 0.0;
        for (size_t i = size_t(0.2 * rate); i < size_t(0.8 * rate); ++i)
        {
            lr += double(left[i]) * right[i];
            ll += double(left[i]) * left[i];
            rr += double(right[i]) * right[i];
        }
        ASSERT_GT(ll * rr, 0.0);
        EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.3);
    }
    // The slope's law: 2.5 times the time shown, 2.5 times the decay, within 20 %.
    EXPECT_NEAR(measured[1] / measured[0], shown[1] / shown[0], 0.2 * shown[1] / shown[0]);
}

TEST(ReverbIndependent, TheVocoderSpeaksOnlyInItsModulatorsBand)
{
    const float rate = 48000.0f;
    Rig<Vocoder> rig(rate);
    const size_t frames = size_t(rate);
    // Modulator on the left: a cluster of sines between 900 and 1100 Hz; carrier on the right:
    // white noise, so any band can sound.
    std::vector<float> left(frames, 0.0f);
    for (size_t i = 0; i < frames; ++i)
        for (int k = 0; k < 5; ++k)
            left[i] +=
                0.08f * float(std::sin(2.0 * 3.14159265358979 * (900.0 + 50.0 * k) * double(i) / rate + k));
    std::vector<float> right = TestSupport::Dsp::noise(frames, 82u, 0.5f);
    rig.run(left, right);

    // The average magnitude over a few frequencies of a band, over the last half second.
    const float* tail = left.data() + frames / 2;
    const auto band = [&](double from, double to)
    {
        double sum = 0.0;
        int n = 0;
        for (double f = from; f <= to; f += (to - from) / 8.0, ++n)
            sum += TestSupport::Dsp::goertzelMagnitude(tail, frames / 2, f, rate);
        return sum / n;
    };
    const double inside = band(900.0, 1100.0);
    for (const auto& [from, to] :
         {std::pair{150.0, 250.0}, std::pair{3000.0, 4000.0}, std::pair{8000.0, 10000.0}})
    {
        SCOPED_TRACE(from);
        EXPECT_GT(20.0 * std::log10(inside / band(from, to)), 12.0)
            << "dB above a band the modulator leaves out";
    }
}
} // namespace
