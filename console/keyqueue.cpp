#include "console/keyqueue.h"

namespace {

void push(KeyQueue* q, const KeyEvents& ev) {
  for (int k = 0; k < ev.n; ++k) q->events.push_back(ev.ev[k]);
}

}  // namespace

void kq_feed(KeyQueue* q, const char* bytes, size_t n, uint32_t now) {
  for (size_t i = 0; i < n; ++i) {
    KeyEvents ev{};
    kd_feed(&q->decoder, static_cast<uint8_t>(bytes[i]), now, &ev);
    push(q, ev);
  }
}

bool kq_tick(KeyQueue* q, uint32_t now) {
  if (!kd_waiting(&q->decoder)) return false;
  KeyEvents ev{};
  kd_tick(&q->decoder, now, &ev);
  push(q, ev);
  return ev.n > 0;
}

int kq_next(KeyQueue* q, bool stop, bool take, InputEvent* ev) {
  if (stop) {
    *ev = kd_char_event(24, true);
    return 1;
  }
  if (q->events.empty()) return 0;
  *ev = q->events.front();
  if (take) q->events.pop_front();
  return 1;
}

bool kq_ended(const KeyQueue* q, bool stop) {
  return stop || (q->eof && q->events.empty() && !kd_waiting(&q->decoder));
}
