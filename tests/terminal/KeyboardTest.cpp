/*
 * These tests feed parsed terminal events into the keyboard layer and check what comes out on the
 * platform side. Accept takes one event at a time and updates the modifier flags or a queue,
 * Deliver moves queued keys into the BIOS-style buffer as far as there is room, and the platform
 * calls read that buffer byte by byte. The queue and flags live behind free functions, so the
 * fixture resets them before each test.
 */
#include "platform/terminal/Keyboard.h"

#include <gtest/gtest.h>

#include "platform/Input.h"
#include "platform/headless/Headless.h"

namespace keyboard = platform::terminal::keyboard;
namespace parser = platform::terminal::parser;

namespace {

// With ascii 0 the key is an extended one, known by its scan code alone.
parser::Event Key(uint8_t ascii, uint8_t scan = 0, bool pasted = false) {
    parser::Event e;
    e.kind = parser::EventKind::Key;
    e.ascii = ascii;
    e.scan = scan;
    e.pasted = pasted;
    return e;
}

parser::Event Modifier(uint8_t bit, bool pressed) {
    parser::Event e;
    e.kind = parser::EventKind::Modifier;
    e.shiftBit = bit;
    e.pressed = pressed;
    return e;
}

struct KeyboardFixture : testing::Test {
    platform::headless::HeadlessBackend machine;
    void SetUp() override {
        machine.Activate();
        keyboard::Reset();
    }
};

// The buffer takes 15 keys, so the first Deliver leaves 40 - 15 = 25 waiting.
TEST_F(KeyboardFixture, LongPasteWaitsForRoomInsteadOfBeingDropped) {
    for (int i = 0; i < 40; ++i) keyboard::Accept(Key(static_cast<uint8_t>('a' + i % 26), 0, true));
    keyboard::Deliver();
    EXPECT_EQ(platform::KeyBufferRoom(), 0u);
    EXPECT_EQ(keyboard::Waiting(), 25u);
    std::string typed;
    while (typed.size() < 40) {
        while (platform::KeyWaiting()) typed += static_cast<char>(platform::ReadKeyByte());
        // Only an emptied buffer has room again, so draining comes before each Deliver: 15 keys,
        // then 15, then the last 10.
        keyboard::Deliver();
    }
    std::string expected;
    for (int i = 0; i < 40; ++i) expected += static_cast<char>('a' + i % 26);
    EXPECT_EQ(typed, expected);
}

TEST_F(KeyboardFixture, MarksReachTheBiosBufferAndPastedTextEndsAStandInWhole) {
    keyboard::Accept(Key('a', 30));
    keyboard::Accept(Key(0, keyboard::kAltStandInScan));
    keyboard::Accept(Key('b', 48, true));  // lets go of the stand-in Alt, but is kept
    keyboard::Accept(Key('c', 46, true));
    parser::Event afterEsc = Key(0, 49);  // ESC n
    afterEsc.afterEsc = 'n';
    keyboard::Accept(afterEsc);
    EXPECT_EQ(keyboard::Flags(), 0);
    // Four keys are delivered but five bytes are read below, because the extended key yields 0 and
    // then its scan code 49.
    EXPECT_EQ(keyboard::Deliver(), 4u);
    std::string marks;
    while (platform::KeyWaiting()) {
        // Both marks describe the byte about to be read, so they must be fetched before
        // ReadKeyByte consumes it.
        const uint8_t escaped = platform::NextKeyAfterEsc();
        marks += platform::NextKeyPasted() ? "p" : escaped ? std::string("+") + static_cast<char>(escaped) : "-";
        marks += std::to_string(platform::ReadKeyByte()) + " ";
    }
    // The scan code of an extended key is no key of its own: no marks.
    EXPECT_EQ(marks, "-97 p98 p99 +n0 -49 ");
}

TEST_F(KeyboardFixture, HeldModifiersFromTheirOwnEvents) {
    keyboard::Accept(Modifier(platform::kShiftAlt, true));
    keyboard::Accept(Modifier(platform::kShiftCtrl, true));
    EXPECT_EQ(keyboard::Flags(), platform::kShiftAlt | platform::kShiftCtrl);
    keyboard::Accept(Modifier(platform::kShiftAlt, false));
    EXPECT_EQ(keyboard::Flags(), platform::kShiftCtrl);
    // Ctrl is still down here; ReleaseHeld clears it without a release event.
    keyboard::ReleaseHeld();
    EXPECT_EQ(keyboard::Flags(), 0);
}

TEST_F(KeyboardFixture, F2AndF3StandInUntilTheNextKeyWhichIsSwallowed) {
    keyboard::Accept(Key(0, keyboard::kAltStandInScan));
    EXPECT_EQ(keyboard::Flags(), platform::kShiftAlt);
    keyboard::Accept(Key('x', 45));
    EXPECT_EQ(keyboard::Flags(), 0);
    keyboard::Accept(Key(0, keyboard::kCtrlStandInScan));
    EXPECT_EQ(keyboard::Flags(), platform::kShiftCtrl);
    keyboard::Accept(Key(0, keyboard::kCtrlStandInScan));  // pressing it again lets go too
    EXPECT_EQ(keyboard::Flags(), 0);
    keyboard::Accept(Key('y', 21));
    keyboard::Deliver();
    EXPECT_EQ(keyboard::Waiting(), 0u);
    ASSERT_TRUE(platform::KeyWaiting());
    EXPECT_EQ(platform::ReadKeyByte(), 'y');
    EXPECT_FALSE(platform::KeyWaiting()) << "the stand-in keys and the releasing key are not typed";
}

TEST_F(KeyboardFixture, StandInEndsOnMouseClickAndConsoleStateAdds) {
    keyboard::Accept(Key(0, keyboard::kAltStandInScan));
    EXPECT_TRUE(keyboard::ReleaseStandIn());
    EXPECT_FALSE(keyboard::ReleaseStandIn());
    // Console flags and held modifiers are kept apart and combined by OR in Flags.
    keyboard::SetConsoleFlags(platform::kShiftLeft);
    keyboard::Accept(Modifier(platform::kShiftCtrl, true));
    EXPECT_EQ(keyboard::Flags(), platform::kShiftLeft | platform::kShiftCtrl);
}

}  // namespace
