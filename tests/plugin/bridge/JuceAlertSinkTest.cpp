// Each level of each alert family is drawn with the icon of its look: a serious alert with
// caller-given buttons shows a stop sign, never the caution triangle.
#include "plugin/bridge/JuceAlertSink.h"
#include "framework/shell/SystemAlerts.h"
#include "tests/support/AlertRecorder.h"

#include <gtest/gtest.h>

using Platform::MessageBoxLook;
using Reru::AlertIcon;

TEST(JuceAlertSink, EachLevelOfEachFamilyIsDrawnWithTheIconOfItsLook)
{
    struct Case
    {
        int level;
        AlertIcon plain;
        AlertIcon withButtons;
    };
    const Case cases[] = {
        {0, AlertIcon::info, AlertIcon::info},
        {1, AlertIcon::caution, AlertIcon::caution},
        {2, AlertIcon::none, AlertIcon::stop},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        TestSupport::AlertRecorder alerts;
        Vuvazi::showAlertForStrings("Title", "Text", c.level, false);
        Vuvazi::showAlertWithButtons("Title", "Text", c.level, {"Yes", "No"});
        Vuvazi::showContentAlert("kind", "Title", "Text", c.level);
        ASSERT_EQ(alerts.count(), 3u);
        EXPECT_EQ(Reru::alertIconOf(alerts.alerts()[0]), c.plain);
        EXPECT_EQ(Reru::alertIconOf(alerts.alerts()[1]), c.withButtons);
        EXPECT_EQ(Reru::alertIconOf(alerts.alerts()[2]), c.plain);

        // A request that leaves the look to its level looks as the plain family draws that level.
        Platform::MessageBoxRequest request;
        request.level = c.level;
        EXPECT_EQ(Reru::alertIconOf(request), c.plain);
    }
    const std::pair<MessageBoxLook, AlertIcon> looks[] = {{MessageBoxLook::stop, AlertIcon::stop},
                                                          {MessageBoxLook::note, AlertIcon::info},
                                                          {MessageBoxLook::caution, AlertIcon::caution},
                                                          {MessageBoxLook::plain, AlertIcon::none}};
    for (const auto& [look, icon] : looks)
    {
        Platform::MessageBoxRequest request;
        request.level = 1;
        request.look = look;
        EXPECT_EQ(Reru::alertIconOf(request), icon) << static_cast<int>(look);
    }
}
