// Releases the copies of argument texts that the option parser drops: an
// option that stores a string, given again, keeps the earlier copy
// unreleased, as the parser documents. A harness that parses many lines a
// second would otherwise fill the memory, and every such line would make
// libFuzzer re-run it for a leak check.
//
// Allocation hooks note every block allocated between copies_record() and
// copies_release() (less what is allocated while paused); the blocks still held then that are exactly the text of
// a copy (NUL-terminated, filling the block) found in one of the source texts,
// and that no kept pointer names, are released. Every other block left
// behind stays, for the leak check to report.
#pragma once
#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_util.h"

namespace copies_detail {

// An open-addressing set of the blocks held, filled by the hooks without
// allocating.
constexpr size_t SLOTS = 1 << 16;
inline const volatile void* live[SLOTS];
inline size_t live_size[SLOTS];
inline size_t used[SLOTS];  // slots taken since the last release
inline size_t used_count = 0;
inline std::atomic<bool> recording{false};
inline bool overflowed = false;
inline const void* const TOMBSTONE = &live;

inline size_t slot_of(const volatile void* p) {
  return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull >> 48;
}

inline void on_malloc(const volatile void* p, size_t size) {
  if (!recording.load(std::memory_order_relaxed) || p == nullptr) return;
  for (size_t i = slot_of(p), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
    if (live[i] == nullptr || live[i] == TOMBSTONE) {
      if (live[i] == nullptr) used[used_count++] = i;
      live[i] = p;
      live_size[i] = size;
      return;
    }
  }
  overflowed = true;
}

// Every free counts, recording or not: a noted block that is freed at any
// time is gone from the set.
inline void on_free(const volatile void* p) {
  if (p == nullptr || used_count == 0) return;
  for (size_t i = slot_of(p), n = 0; n < SLOTS && live[i] != nullptr; i = (i + 1) % SLOTS, ++n) {
    if (live[i] == p) {
      live[i] = TOMBSTONE;
      return;
    }
  }
}

inline bool is_copy(const char* block, size_t size, const std::vector<std::string>& sources) {
  if (size == 0 || block[size - 1] != '\0' || std::strlen(block) != size - 1) return false;
  const std::string text(block, size - 1);
  for (const std::string& s : sources)
    if (s.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace copies_detail

// Once, after whatever the process sets up for good.
inline void copies_install_hooks() {
  if (__sanitizer_install_malloc_and_free_hooks(copies_detail::on_malloc, copies_detail::on_free) == 0)
    fuzz_fail("malloc hooks", __FILE__, __LINE__);
}

inline void copies_record() { copies_detail::recording = true; }
// Blocks allocated meanwhile are not noted.
inline void copies_pause() { copies_detail::recording = false; }

inline void copies_release(const std::vector<std::string>& sources, const std::vector<const void*>& kept) {
  using namespace copies_detail;
  recording = false;
  for (size_t k = 0; k < used_count; ++k) {
    const size_t i = used[k];
    const volatile void* p = live[i];
    if (p != nullptr && p != TOMBSTONE && !overflowed) {
      char* block = const_cast<char*>(static_cast<const volatile char*>(p));
      bool keep = false;
      for (const void* q : kept) keep = keep || q == block;
      if (!keep && is_copy(block, live_size[i], sources)) std::free(block);
    }
    live[i] = nullptr;
  }
  used_count = 0;
  overflowed = false;
}
