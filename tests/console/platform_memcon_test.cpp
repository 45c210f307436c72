// The in-memory console's own contract: scripted input through the platform
// calls, end of input, the fake clock, and a reset that forgets everything.
#include <gtest/gtest.h>

#include "console/memcon.h"
#include "console/platform.h"

namespace {

// Drives the fake console through the con_ and clk_ calls, while memcon_ calls script keys and
// time and read back the effects. This state is global, so each test begins with memcon_reset and
// opens the handles it needs afterwards, because a reset invalidates them.
TEST(MemconInput, PeekKeepsReadTakesInOrder) {
  memcon_reset(false);
  ConHandle in = con_open_input();
  memcon_push_text("ab");
  memcon_push_vk(0x25, true);
  InputEvent ev{};
  ASSERT_EQ(con_peek_input(in, &ev), 1);
  EXPECT_EQ(ev.ch, 'a');
  ASSERT_EQ(con_peek_input(in, &ev), 1);
  EXPECT_EQ(ev.ch, 'a');
  // Two characters and one key are still queued, so neither peek removed anything.
  EXPECT_EQ(memcon_pending_input(), 3u);
  ASSERT_EQ(con_read_input(in, &ev), 1);
  EXPECT_EQ(ev.ch, 'a');
  EXPECT_EQ(ev.type, CON_KEY_EVENT);
  EXPECT_NE(ev.key_down, 0);
  ASSERT_EQ(con_read_input(in, &ev), 1);
  EXPECT_EQ(ev.ch, 'b');
  ASSERT_EQ(con_read_input(in, &ev), 1);
  // A key pushed by its code carries no character, so a reader has to tell it by vk.
  EXPECT_EQ(ev.ch, 0);
  EXPECT_EQ(ev.vk, 0x25);
  EXPECT_NE(ev.ctrl_state & (CON_LEFT_CTRL | CON_RIGHT_CTRL), 0u);
  EXPECT_EQ(con_peek_input(in, &ev), 0);
  EXPECT_EQ(con_read_input(in, &ev), 0);
}

TEST(MemconInput, NonKeyEventsPassAsQueued) {
  memcon_reset(false);
  ConHandle in = con_open_input();
  InputEvent release{CON_KEY_EVENT, 0, 'A', 'a', 0};
  InputEvent other{4, 0, 0, 0, 0};
  // The queue does not filter: releases and other event types come out in push order, so readers
  // must check type and key_down themselves.
  memcon_push_event(release);
  memcon_push_event(other);
  InputEvent ev{};
  ASSERT_EQ(con_read_input(in, &ev), 1);
  EXPECT_EQ(ev.key_down, 0);
  ASSERT_EQ(con_read_input(in, &ev), 1);
  EXPECT_EQ(ev.type, 4);
}

TEST(MemconInput, OnlyTheOpenInputHandleReads) {
  memcon_reset(false);
  memcon_push_char('x');
  InputEvent ev{};
  EXPECT_EQ(con_peek_input(console_in, &ev), 0);  // not opened yet
  ConHandle in = con_open_input();
  EXPECT_EQ(con_peek_input(in + 1, &ev), 0);
  EXPECT_EQ(con_peek_input(in, &ev), 1);
  con_close_input(in);
  EXPECT_EQ(console_in, CON_INVALID);
  EXPECT_EQ(con_read_input(in, &ev), 0);
  // Closing stops the handle from reading but leaves the queue alone, so 'x' still counts.
  EXPECT_EQ(memcon_pending_input(), 1u);
}

TEST(MemconInput, EndComesAfterTheQueuedKeys) {
  memcon_reset(false);
  ConHandle in = con_open_input();
  EXPECT_FALSE(con_input_ended());
  memcon_push_char('k');
  memcon_end_input();
  // The end is marked, but 'k' is still unread; only taking it makes the input count as ended.
  EXPECT_FALSE(con_input_ended());
  InputEvent ev{};
  ASSERT_EQ(con_read_input(in, &ev), 1);
  EXPECT_TRUE(con_input_ended());
  EXPECT_EQ(con_peek_input(in, &ev), 0);
}

TEST(MemconClock, AdvancesOnlyByAdvanceAndSleeps) {
  memcon_reset(false);
  EXPECT_EQ(clk_tick_ms(), 0u);
  EXPECT_EQ(clk_tick_ms(), 0u);
  memcon_advance(7);
  EXPECT_EQ(clk_tick_ms(), 7u);
  clk_sleep_ms(50);
  // A zero sleep adds no time yet counts as a call: 7 + 50 + 0 gives 57 ms after 2 sleeps.
  clk_sleep_ms(0);
  EXPECT_EQ(clk_tick_ms(), 57u);
  EXPECT_EQ(memcon_slept_ms(), 50u);
  EXPECT_EQ(memcon_sleep_calls(), 2u);
  memcon_advance(0xFFFFFFFFu);  // wraps like the real tick count
  // Adding 0xFFFFFFFF modulo 2^32 takes one away, so 57 becomes 56.
  EXPECT_EQ(clk_tick_ms(), 56u);
}

TEST(MemconReset, ForgetsEverything) {
  // Size and, below, colour differ from the values expected after the second reset, so leftovers
  // would show.
  memcon_reset(true, 40, 10);
  con_open_input();
  con_open_output();
  out_printf("text");
  err_printf("err");
  memcon_push_char('x');
  memcon_end_input();
  memcon_advance(5);
  clk_sleep_ms(5);
  con_set_attr(console_out, 0x30);
  memcon_reset(true, 80, 25);
  EXPECT_EQ(console_in, CON_INVALID);
  EXPECT_EQ(console_out, CON_INVALID);
  EXPECT_EQ(memcon_take_out(), "");
  EXPECT_EQ(memcon_take_err(), "");
  EXPECT_EQ(memcon_pending_input(), 0u);
  EXPECT_FALSE(con_input_ended());
  EXPECT_EQ(clk_tick_ms(), 0u);
  EXPECT_EQ(memcon_slept_ms(), 0u);
  EXPECT_EQ(memcon_sleep_calls(), 0u);
  EXPECT_EQ(memcon_row(0), "");
  EXPECT_EQ(memcon_attr(), 0x07);
  ScreenInfo info = memcon_info();
  EXPECT_EQ(info.width, 80);
  EXPECT_EQ(info.height, 25);
  EXPECT_EQ(info.cursor_x, 0);
  EXPECT_EQ(info.cursor_y, 0);
}

TEST(MemconScreen, RowShowsZeroAsBlankAndTrims) {
  memcon_reset(true, 80, 25);
  con_open_output();
  // The explicit length carries the text past its zero byte, where a C string would end after 'a'.
  con_write_out("a\0b  ", 5);
  EXPECT_EQ(memcon_row(0), "a b");
  EXPECT_EQ(memcon_cell(1, 0).ch, 0);
  EXPECT_EQ(memcon_cell(3, 0).ch, ' ');
}

}  // namespace
