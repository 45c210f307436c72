#include "host/duration.h"

#include <cstring>

namespace {

struct Unit {
  const char* name;
  SimTime ps;
  unsigned digits;  // decimal places of the unit that are still whole picoseconds
};

constexpr Unit units[] = {
    {"s", PS_PER_S, 12},
    {"ms", PS_PER_MS, 9},
    {"us", PS_PER_US, 6},
    {"ns", 1000, 3},
};

}  // namespace

int duration_parse(const char* text, size_t len, SimTime* ps, const char** error) {
  size_t i = 0;
  SimTime whole = 0;
  size_t whole_digits = 0;
  // Digits past 20 cannot fit; the unit check below refuses the value anyway.
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i, ++whole_digits) {
    if (whole <= DURATION_MAX) whole = whole * 10 + static_cast<SimTime>(text[i] - '0');
  }
  size_t frac_start = i, frac_len = 0;
  if (i < len && text[i] == '.') {
    frac_start = ++i;
    for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) ++frac_len;
  }
  if (whole_digits + frac_len == 0) {
    *error = "is not a number with a unit (such as 10ms)";
    return 1;
  }
  const size_t unit_len = len - i;
  if (unit_len == 0) {
    bool zero = whole == 0;
    for (size_t k = 0; k < frac_len; ++k) zero = zero && text[frac_start + k] == '0';
    if (zero) {
      *ps = 0;
      return 0;
    }
    *error = "needs a unit (s, ms, us or ns)";
    return 1;
  }
  const Unit* unit = nullptr;
  for (const Unit& u : units) {
    if (std::strlen(u.name) == unit_len && std::memcmp(u.name, text + i, unit_len) == 0) unit = &u;
  }
  if (unit == nullptr) {
    *error = "has an unknown unit (s, ms, us or ns)";
    return 1;
  }
  if (whole > DURATION_MAX / unit->ps) {
    *error = "is too long (at most 1000000s)";
    return 1;
  }
  // The fraction in picoseconds: its first unit->digits places, rounded by
  // the next one.
  SimTime frac = 0;
  for (unsigned k = 0; k < unit->digits; ++k) {
    frac = frac * 10 + (k < frac_len ? static_cast<SimTime>(text[frac_start + k] - '0') : 0);
  }
  if (frac_len > unit->digits && text[frac_start + unit->digits] >= '5') ++frac;
  const SimTime total = whole * unit->ps + frac;
  if (total > DURATION_MAX) {
    *error = "is too long (at most 1000000s)";
    return 1;
  }
  *ps = total;
  return 0;
}
