// The event scheduler against a plain model of it: random posts and cancels
// with time moving on, and handlers that post their slot again (some at once,
// a burst). The earliest time it reports and the order in which it runs the
// handlers (earliest first, the lower slot first among equal times) must be
// the model's.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "mcu/io.h"
#include "mcu/state.h"

namespace {

using Slots = std::array<SimTime, EV_SLOTS>;

std::vector<unsigned> ran;
std::array<unsigned, EV_SLOTS> runs_this_round;

// Every third slot posts itself again once per round: odd ones a
// microsecond on, even ones at once.
bool reposts(unsigned s) { return s % 3 == 0 && runs_this_round[s] == 1; }
SimTime repost_at(unsigned s, SimTime now) { return now + (s % 2) * 1000000; }

template <unsigned S>
void handler() {
  ran.push_back(S);
  ++runs_this_round[S];
  if (reposts(S)) sched_post(S, repost_at(S, sim_now()));
}

template <unsigned... S>
void set_handlers(std::integer_sequence<unsigned, S...>) {
  (sched_handler(S, &handler<S>), ...);
}

SimTime earliest(const Slots& when) {
  SimTime t = SIM_NEVER;
  for (SimTime w : when) t = w < t ? w : t;
  return t;
}

// What running the due handlers at now does to the model: the order.
std::vector<unsigned> model_run_due(Slots& when, SimTime now) {
  std::vector<unsigned> order;
  std::array<unsigned, EV_SLOTS> runs{};
  for (;;) {
    unsigned first = EV_SLOTS;
    for (unsigned k = 0; k < EV_SLOTS; ++k) {
      if (when[k] <= now && (first == EV_SLOTS || when[k] < when[first])) first = k;
    }
    if (first == EV_SLOTS) return order;
    when[first] = SIM_NEVER;
    order.push_back(first);
    ++runs[first];
    if (first % 3 == 0 && runs[first] == 1) when[first] = repost_at(first, now);
  }
}

TEST(Scheduler, AgreesWithAPlainModelOverRandomPostsCancelsAndReposts) {
  set_handlers(std::make_integer_sequence<unsigned, EV_SLOTS>{});
  const uint64_t cycles_before = cycles;
  std::mt19937 rng;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    rng.seed(seed);
    cycles = 0;
    io_cpu_clock(1000000);  // 1 MHz: one cycle a microsecond
    io_time_reset();
    sched_clear();
    Slots model;
    model.fill(SIM_NEVER);
    unsigned handlers_run = 0;
    for (int op = 0; op < 400; ++op) {
      const unsigned slot = rng() % EV_SLOTS;
      const unsigned kind = rng() % 4;
      if (kind <= 1) {
        const SimTime t = sim_now() + (rng() % 12) * 1000000;
        sched_post(slot, t);
        model[slot] = t;
      } else if (kind == 2) {
        sched_cancel(slot);
        model[slot] = SIM_NEVER;
      } else {
        cycles += rng() % 8;
        ran.clear();
        runs_this_round.fill(0);
        sched_run_due();
        ASSERT_EQ(ran, model_run_due(model, sim_now())) << "seed " << seed << ", operation " << op;
        handlers_run += static_cast<unsigned>(ran.size());
      }
      ASSERT_EQ(sched_next(), earliest(model)) << "seed " << seed << ", operation " << op;
      for (unsigned k = 0; k < EV_SLOTS; ++k) ASSERT_EQ(sched_when(k), model[k]);
    }
    EXPECT_GT(handlers_run, 20u);  // the runs had handlers to order
  }
  sched_clear();
  for (unsigned k = 0; k < EV_SLOTS; ++k) sched_handler(k, nullptr);
  cycles = cycles_before;
}

}  // namespace
