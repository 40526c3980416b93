// The sync divisions the template engines share: every option's cycles per beat against the
// division it names, the list's order and count.
#include "dsp/synthengines/template/TempoDivisions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace Duzar::Ruzave;

/** Cycles per beat of a division text: "n/4" lasts n quarter notes; "n" is an n-th note (n/4
    cycles per beat); "D" makes it half as long again, "T" two thirds as long. */
double cyclesPerBeat(const std::string& name)
{
    const auto slash = name.find('/');
    if (slash != std::string::npos) return 1.0 / std::stod(name.substr(0, slash));
    std::string digits = name;
    double length = 1.0;
    if (name.back() == 'D')
        length = 1.5;
    else if (name.back() == 'T')
        length = 2.0 / 3.0;
    if (length != 1.0) digits.pop_back();
    return std::stod(digits) / 4.0 / length;
}

std::vector<std::string> options()
{
    std::vector<std::string> out;
    std::stringstream s(tempoDivisionNames);
    for (std::string item; std::getline(s, item, '|');)
        out.push_back(item);
    return out;
}
} // namespace

TEST(TempoDivisions, EveryFactorIsTheCyclesPerBeatItsOptionNames)
{
    const auto names = options();
    ASSERT_EQ(int32_t(names.size()), tempoDivisionCount);
    for (int32_t i = 0; i < tempoDivisionCount; ++i)
    {
        SCOPED_TRACE(names[size_t(i)]);
        EXPECT_FLOAT_EQ(tempoDivisionFactors[i], float(cyclesPerBeat(names[size_t(i)])));
    }
}

TEST(TempoDivisions, RunFromTwoBarsToThirtySecondNotes)
{
    EXPECT_EQ(options().front(), "8/4");
    EXPECT_EQ(options().back(), "32");
    // "1T" is a whole-note triplet, 8/3 beats long.
    EXPECT_FLOAT_EQ(tempoDivisionFactors[6], 0.375f);
    for (int32_t i = 1; i < tempoDivisionCount; ++i)
        EXPECT_LT(tempoDivisionFactors[i - 1], tempoDivisionFactors[i]) << i;
}

TEST(TempoDivisions, ASyncedRateIsTheTempoTimesTheDivisionsCyclesPerBeat)
{
    vqStreamInfo info;
    info.beatsPerSample = 2.0 / 48000.0; // 120 beats a minute at 48 kHz
    struct Case
    {
        int32_t division;
        double hertz;
    };
    // "4" is a cycle a beat; indices past either end take the nearest division.
    const Case cases[] = {{10, 2.0}, {17, 16.0}, {99, 16.0}, {0, 0.25}, {-5, 0.25}, {6, 0.75}};
    for (const Case& c : cases)
        EXPECT_NEAR(tempoSyncedRate(&info, c.division, 48000.0), c.hertz, 1e-9) << c.division;
    EXPECT_EQ(tempoSyncedRate(nullptr, 10, 48000.0), 0.0);
    info.beatsPerSample = std::nan("");
    EXPECT_EQ(tempoSyncedRate(&info, 10, 48000.0), 0.0);
}
