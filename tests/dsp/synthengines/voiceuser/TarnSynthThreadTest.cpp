// plume-sanitize: thread
#include "TarnSynthTestRig.h"

#include <gtest/gtest.h>

#include <thread>

using namespace VoiceUserTests;

namespace
{
// Each instance retypes only its own descriptors, so two parts driven from two threads share
// nothing they write.
TEST(TarnSynthValues, TwoInstancesOnTwoThreads)
{
    PartRig a, b;
    auto work = [](PartRig* r)
    {
        for (int i = 0; i < 200; ++i)
        {
            r->part->setOwn(TarnSynth::pDelaySync, float(i & 1));
            (void)r->part->getParameterDescriptor(TarnSynth::pDelay);
            (void)r->part->getParameterDescriptor(TarnSynth::pFiltEnvFirst + 3);
            r->note(40 + i % 40, 100);
            r->off(40 + (i + 20) % 40);
            r->part->runVoices(64);
        }
    };
    std::thread ta(work, &a), tb(work, &b);
    ta.join();
    tb.join();
    SUCCEED();
}
} // namespace
