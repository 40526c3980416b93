/*
 * Supplies the Clock interface from JUCE's millisecond counter through one shared object, which is
 * built on first use.
 */
#include "analytics/Clock.h"

#include <juce_core/juce_core.h>

namespace Analytics
{
namespace
{
class SystemClock final : public Clock
{
public:
    std::uint32_t millisecondCounter() override { return juce::Time::getMillisecondCounter(); }
};
} // namespace

Clock& systemClock()
{
    static SystemClock clock;
    return clock;
}
} // namespace Analytics
