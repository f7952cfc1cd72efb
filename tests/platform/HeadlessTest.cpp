/*
 * Checks the headless machine that the other tests rely on: scripted keys and shift states
 * arriving on a virtual clock, the calendar, the chain of exit procedures and the repeatable
 * random numbers. Delays and polls move the clock forward, so waiting loops end without real
 * waiting, and a wait that nothing in the script can end throws.
 */
#include <gtest/gtest.h>

#include "platform/Console.h"
#include "platform/Input.h"
#include "platform/Runtime.h"
#include "platform/headless/Headless.h"

namespace {

using namespace platform;

TEST(Headless, ScriptedInputArrivesOnVirtualTime) {
    headless::HeadlessBackend machine;
    machine.Activate();
    machine.KeyAt(500, 'x');
    machine.ShiftAt(700, kShiftAlt);
    EXPECT_FALSE(console::KeyPressed());
    console::Delay(499);
    EXPECT_FALSE(console::KeyPressed());
    console::Delay(1);
    EXPECT_EQ(console::ReadKey(), 'x');
    EXPECT_EQ(ShiftFlags() & kShiftAlt, 0);
    // Each query has to move the clock a little, or this loop would never reach 700 ms.
    while (!(ShiftFlags() & kShiftAlt)) {
    }
    EXPECT_NEAR(machine.NowMs(), 700, 1);
}

TEST(Headless, ExtendedKeysReadAsZeroThenScanCode) {
    headless::HeadlessBackend machine;
    machine.Activate();
    machine.ExtendedKeyAt(1, 72);
    EXPECT_EQ(console::ReadKey(), 0);
    // The scan code is still waiting, so a key counts as pressed between the two reads.
    EXPECT_TRUE(console::KeyPressed());
    EXPECT_EQ(console::ReadKey(), 72);
    EXPECT_FALSE(console::KeyPressed());
}

TEST(Headless, PastedKeysReadLikeTypedOnesAndCarryTheirMark) {
    headless::HeadlessBackend machine;
    machine.Activate();
    machine.KeyAt(1, 'a');
    machine.PasteAt(2, "b\x84");
    machine.ExtendedKeyAt(4, 72);
    std::string keys, marks;
    while (keys.size() < 5) {
        if (!console::KeyPressed()) continue;
        // The mark describes the key that comes next, so it is asked for before ReadKey takes that
        // key away.
        marks += NextKeyPasted() ? 'p' : '-';
        keys += static_cast<char>(console::ReadKey());
    }
    // Joined piece by piece because a zero inside a literal would end the string there.
    EXPECT_EQ(keys, std::string("ab\x84") + '\0' + char(72));
    EXPECT_EQ(marks, "-pp--") << "the scan code of an extended key belongs to its first byte";
}

TEST(Headless, PollingPastTheScriptIsReportedNotHung) {
    headless::HeadlessBackend machine;
    machine.Activate();
    machine.SetStallLimitMs(1000);
    EXPECT_THROW(console::ReadKey(), headless::Stalled);
}

TEST(Headless, ClockCrossesMidnight) {
    headless::HeadlessBackend machine;
    machine.Activate();
    LocalTime start;
    start.year = 1999, start.month = 12, start.day = 31, start.hour = 23, start.minute = 59, start.second = 58;
    machine.SetStartTime(start);
    console::Delay(5000);
    LocalTime t = Now();
    EXPECT_EQ(t.year, 2000);
    EXPECT_EQ(t.month, 1);
    // Five seconds after 23:59:58 it is 00:00:03 on 1 January 2000, a Saturday, with Sunday
    // counted as 0.
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.dayOfWeek, 6);
    EXPECT_EQ(t.second, 3);
}

int g_order = 0;
int g_firstRan = 0, g_secondRan = 0;
ExitProc g_beforeSecond = nullptr;
void FirstProc() { g_firstRan = ++g_order; }
void SecondProc() {
    g_secondRan = ++g_order;
    // Putting back the procedure it displaced is what gives FirstProc its turn.
    SetExitProc(g_beforeSecond);
}

TEST(Headless, HaltRunsTheExitChainLastInstalledFirst) {
    headless::HeadlessBackend machine;
    machine.Activate();
    g_order = g_firstRan = g_secondRan = 0;
    SetExitProc(FirstProc);
    // This has to be read before SecondProc is installed, or SecondProc would hand back itself.
    g_beforeSecond = GetExitProc();
    SetExitProc(SecondProc);
    EXPECT_EQ(machine.Run([] { Halt(7); }), 7);
    EXPECT_EQ(g_secondRan, 1);
    EXPECT_EQ(g_firstRan, 2);
}

TEST(Headless, RandomIsReproducibleFromItsState) {
    SetRandomState(0xFFFF8000u);
    uint16_t a = Random(10), b = Random(10);
    SetRandomState(0xFFFF8000u);
    // Both draws must repeat, so the state has to advance in the same way too.
    EXPECT_EQ(Random(10), a);
    EXPECT_EQ(Random(10), b);
    for (int i = 0; i < 1000; ++i) EXPECT_LT(Random(10), 10);
}

}  // namespace
