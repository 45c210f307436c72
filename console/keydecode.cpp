#include "console/keydecode.h"

#include "console/cp437.h"

namespace {

enum : uint8_t { KD_IDLE, KD_ESC, KD_CSI, KD_SS3, KD_CSI_BRACKET, KD_UTF8 };

struct TildeKey {
  uint16_t number;
  uint16_t vk;
};

// ESC [ n ~
constexpr TildeKey tilde_keys[] = {
    {1, KEY_VK_HOME},     {2, KEY_VK_INSERT},   {3, KEY_VK_DELETE},   {4, KEY_VK_END},
    {5, KEY_VK_PRIOR},    {6, KEY_VK_NEXT},     {7, KEY_VK_HOME},     {8, KEY_VK_END},
    {11, KEY_VK_F1},      {12, KEY_VK_F1 + 1},  {13, KEY_VK_F1 + 2},  {14, KEY_VK_F1 + 3},
    {15, KEY_VK_F1 + 4},  {17, KEY_VK_F1 + 5},  {18, KEY_VK_F1 + 6},  {19, KEY_VK_F1 + 7},
    {20, KEY_VK_F1 + 8},  {21, KEY_VK_F1 + 9},  {23, KEY_VK_F1 + 10}, {24, KEY_VK_F1 + 11},
};

struct LetterKey {
  char letter;
  uint16_t vk;
};

// ESC [ X and ESC O X; P-S only as ESC O X or in the modifier form.
constexpr LetterKey letter_keys[] = {
    {'A', KEY_VK_UP},     {'B', KEY_VK_DOWN},   {'C', KEY_VK_RIGHT},  {'D', KEY_VK_LEFT},
    {'H', KEY_VK_HOME},   {'F', KEY_VK_END},    {'P', KEY_VK_F1},     {'Q', KEY_VK_F1 + 1},
    {'R', KEY_VK_F1 + 2}, {'S', KEY_VK_F1 + 3},
};

void push(KeyEvents* out, const InputEvent& ev) {
  if (out->n < static_cast<int>(sizeof out->ev / sizeof out->ev[0])) out->ev[out->n++] = ev;
}

uint16_t letter_vk(char c) {
  for (const LetterKey& k : letter_keys)
    if (k.letter == c) return k.vk;
  return 0;
}

bool is_function_letter(char c) { return c >= 'P' && c <= 'S'; }

void plain_byte(uint8_t b, KeyEvents* out) {
  if (b == 0) return;
  if (b == 0x7F) {
    push(out, kd_char_event(8));
  } else if (b < 0x20) {
    push(out, kd_char_event(b, b != 8 && b != 9 && b != 13));
  } else if (b < 0x7F) {
    push(out, kd_char_event(b));
  }
}

// The parameters of a control sequence: at most two numbers, digits and ';'
// only. Returns the count, or -1 for any other form.
int parse_params(const KeyDecoder* d, uint32_t num[2]) {
  num[0] = num[1] = 0;
  if (d->overflow) return -1;
  if (d->len == 0) return 0;
  int count = 1;
  for (int i = 0; i < d->len; ++i) {
    char c = d->params[i];
    if (c == ';') {
      if (++count > 2) return -1;
    } else if (c >= '0' && c <= '9') {
      uint32_t& v = num[count - 1];
      if (v < 10000) v = v * 10 + static_cast<uint32_t>(c - '0');
    } else {
      return -1;
    }
  }
  return count;
}

void finish_csi(const KeyDecoder* d, char final, KeyEvents* out) {
  uint32_t num[2];
  int count = parse_params(d, num);
  if (count < 0) return;
  bool ctrl = count == 2 && num[1] >= 5 && num[1] <= 8;
  if (final == '~') {
    if (count == 0) return;
    for (const TildeKey& k : tilde_keys)
      if (k.number == num[0]) push(out, kd_vk_event(k.vk, ctrl));
    return;
  }
  uint16_t vk = letter_vk(final);
  if (vk == 0) return;
  if (count == 0 && !is_function_letter(final)) push(out, kd_vk_event(vk));
  if (count == 2 && num[0] == 1) push(out, kd_vk_event(vk, ctrl));
}

void start_utf8(KeyDecoder* d, uint8_t b, uint32_t now) {
  if (b >= 0xC2 && b <= 0xDF) {
    d->utf8_left = 1;
    d->code_point = b & 0x1F;
    d->min_code_point = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    d->utf8_left = 2;
    d->code_point = b & 0x0F;
    d->min_code_point = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    d->utf8_left = 3;
    d->code_point = b & 0x07;
    d->min_code_point = 0x10000;
  } else {
    return;  // a stray continuation byte or an invalid lead byte
  }
  d->state = KD_UTF8;
  d->since = now;
}

}  // namespace

void kd_reset(KeyDecoder* d) { *d = KeyDecoder{}; }

bool kd_waiting(const KeyDecoder* d) { return d->state != KD_IDLE; }

InputEvent kd_char_event(uint8_t ch, bool ctrl) {
  uint16_t vk = 0;
  if (ch >= 'a' && ch <= 'z') vk = static_cast<uint16_t>(ch - 'a' + 'A');
  else if ((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ') vk = ch;
  else if (ch == 8 || ch == 9 || ch == 13 || ch == 27) vk = ch;
  else if (ch >= 1 && ch <= 26) vk = static_cast<uint16_t>(ch - 1 + 'A');
  return InputEvent{CON_KEY_EVENT, 1, vk, ch, ctrl ? CON_LEFT_CTRL : 0};
}

InputEvent kd_vk_event(uint16_t vk, bool ctrl) {
  return InputEvent{CON_KEY_EVENT, 1, vk, 0, ctrl ? CON_LEFT_CTRL : 0};
}

void kd_tick(KeyDecoder* d, uint32_t now, KeyEvents* out) {
  if (d->state == KD_IDLE || now - d->since < KD_ESC_TIMEOUT_MS) return;
  // What stands alone after the time-out is a key: ESC itself, or Alt with
  // '[' or 'O'.
  if (d->state == KD_ESC) push(out, kd_char_event(27));
  else if (d->state == KD_SS3) push(out, kd_char_event('O'));
  else if (d->state == KD_CSI && d->len == 0 && !d->overflow) push(out, kd_char_event('['));
  d->state = KD_IDLE;
}

void kd_feed(KeyDecoder* d, uint8_t b, uint32_t now, KeyEvents* out) {
  kd_tick(d, now, out);
  for (;;) {
    switch (d->state) {
      case KD_IDLE:
        if (b == 0x1B) {
          d->state = KD_ESC;
          d->since = now;
        } else if (b >= 0x80) {
          start_utf8(d, b, now);
        } else {
          plain_byte(b, out);
        }
        return;
      case KD_ESC:
        if (b == '[') {
          d->state = KD_CSI;
          d->len = 0;
          d->overflow = false;
          return;
        }
        if (b == 'O') {
          d->state = KD_SS3;
          return;
        }
        // Alt with a key: the key alone.
        if (d->esc_key) push(out, kd_char_event(27));
        d->state = KD_IDLE;
        continue;
      case KD_SS3:
        d->state = KD_IDLE;
        if (b >= 0x20 && b < 0x7F) {
          uint16_t vk = letter_vk(static_cast<char>(b));
          if (vk != 0) push(out, kd_vk_event(vk));
          return;
        }
        continue;
      case KD_CSI:
        if (b >= 0x30 && b <= 0x3F) {
          if (d->len < sizeof d->params) d->params[d->len++] = static_cast<char>(b);
          else d->overflow = true;
          return;
        }
        if (b >= 0x20 && b <= 0x2F) {  // intermediate bytes: no key has them
          d->overflow = true;
          return;
        }
        if (b >= 0x40 && b <= 0x7E) {
          if (b == '[' && d->len == 0) {  // ESC [ [ X: one more byte belongs to it
            d->state = KD_CSI_BRACKET;
            return;
          }
          d->state = KD_IDLE;
          finish_csi(d, static_cast<char>(b), out);
          return;
        }
        d->state = KD_IDLE;  // a byte that cannot be part of it ends it
        continue;
      case KD_CSI_BRACKET:
        d->state = KD_IDLE;
        if (b >= 0x20 && b < 0x7F) return;
        continue;
      case KD_UTF8:
        if ((b & 0xC0) != 0x80) {
          d->state = KD_IDLE;
          continue;
        }
        d->code_point = (d->code_point << 6) | (b & 0x3F);
        if (--d->utf8_left == 0) {
          d->state = KD_IDLE;
          uint32_t cp = d->code_point;
          bool valid = cp >= d->min_code_point && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
          int byte = valid ? cp437_from_code_point(cp) : -1;
          if (byte >= 0) push(out, kd_char_event(static_cast<uint8_t>(byte)));
        }
        return;
    }
    return;
  }
}
