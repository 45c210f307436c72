// Key queue: the input events a console backend has brought in, and the key
// decoder that makes them from the bytes of a terminal or a pipe. A request
// to stop (a signal, a console control event) reads as Ctrl-X.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>

#include "console/keydecode.h"

struct KeyQueue {
  KeyDecoder decoder{};
  std::deque<InputEvent> events;
  bool eof = false;  // the input has ended or cannot be read
};

// Bytes received at time now (ms), through the decoder.
void kq_feed(KeyQueue* q, const char* bytes, size_t n, uint32_t now);
// Ends a sequence the decoder has held long enough; true when that gave events.
bool kq_tick(KeyQueue* q, uint32_t now);
// The first event, removed when take is set; 0 when there is none. Ctrl-X
// while stop is set.
int kq_next(KeyQueue* q, bool stop, bool take, InputEvent* ev);
// True when no more can come: a stop, or the input has ended and all that it
// held is taken.
bool kq_ended(const KeyQueue* q, bool stop);
