/*
 * Checks that constructing a RecordingComponent makes createObject return an object that journals
 * each call, put and get under its number, with names as written, reference arguments as & plus
 * their value, and its release.
 */
#include <gtest/gtest.h>

#include "automation/Dispatch.h"
#include "automation/ObjectFactory.h"
#include "support/RecordingComponent.h"

using automation::Variant;

TEST(RecordingComponent, JournalsCallsKindsAndReleases) {
    testsupport::RecordingComponent fake;
    fake.answer("connect", true);
    {
        Variant link = automation::createObject("ModbusSrv.ModbusSrv.1");
        automation::call(link, "OpenConnection", "Com1", 1);
        automation::put(link, "comport", 3);
        EXPECT_TRUE(automation::get(link, "connect").equalsTrue());
        EXPECT_EQ(automation::get(link, "COMPORT").toInt32(), 3);
        Variant slave(1), result;
        automation::call(link, "ReadOutputRegisters", Variant::ref(slave), 400, 17, Variant::ref(result), 3);
    }
    // The inner scope has ended, so the last Variant holding the link is gone and "released" is
    // journaled.
    EXPECT_EQ(fake.journal(), (std::vector<std::string>{
                                  "#1 OpenConnection(\"Com1\", 1)",
                                  "#1 comport = 3",
                                  "#1 connect?",
                                  "#1 COMPORT?",
                                  "#1 ReadOutputRegisters(&1, 400, 17, &Empty, 3)",
                                  "#1 released",
                              }));
    EXPECT_EQ(fake.objectsAlive(), 0);
}
