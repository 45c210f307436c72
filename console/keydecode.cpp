#include "console/keydecode.h"

#include "console/cp437.h"

namespace {

enum : uint8_t { KD_IDLE, KD_ESC, KD_CSI, KD_SS3, KD_CSI_BRACKET, KD_UTF8 };

struct TildeKey {
  uint16_t number;
  uint16_t vk;
};

// ESC [ n ~ (and the rxvt forms ESC [ n $ / ^ / @)
constexpr TildeKey tilde_keys[] = {
    {1, KEY_VK_HOME},     {2, KEY_VK_INSERT},   {3, KEY_VK_DELETE},   {4, KEY_VK_END},
    {5, KEY_VK_PRIOR},    {6, KEY_VK_NEXT},     {7, KEY_VK_HOME},     {8, KEY_VK_END},
    {11, KEY_VK_F1},      {12, KEY_VK_F1 + 1},  {13, KEY_VK_F1 + 2},  {14, KEY_VK_F1 + 3},
    {15, KEY_VK_F1 + 4},  {17, KEY_VK_F1 + 5},  {18, KEY_VK_F1 + 6},  {19, KEY_VK_F1 + 7},
    {20, KEY_VK_F1 + 8},  {21, KEY_VK_F1 + 9},  {23, KEY_VK_F1 + 10}, {24, KEY_VK_F1 + 11},
    // Shift+F3..F10 of rxvt and the Linux console (their Shift+F1/F2 are
    // 23 and 24, F11 and F12 here).
    {25, KEY_VK_F1 + 2},  {26, KEY_VK_F1 + 3},  {28, KEY_VK_F1 + 4},  {29, KEY_VK_F1 + 5},
    {31, KEY_VK_F1 + 6},  {32, KEY_VK_F1 + 7},  {33, KEY_VK_F1 + 8},  {34, KEY_VK_F1 + 9},
};

struct TildeFinal {
  char final;
  bool ctrl;
};

// '~' takes a modifier parameter; rxvt says Shift with '$', Ctrl with '^'
// and both with '@'.
constexpr TildeFinal tilde_finals[] = {{'~', false}, {'$', false}, {'^', true}, {'@', true}};

// The introducers after which a letter row applies.
enum : uint8_t {
  KD_FORM_CSI = 1,    // ESC [ X
  KD_FORM_SS3 = 2,    // ESC O X
  KD_FORM_MOD = 4,    // ESC [ 1 ; m X
  KD_FORM_LINUX = 8,  // ESC [ [ X
};

struct LetterKey {
  char letter;
  uint8_t forms;
  uint16_t vk;  // a key without a character, or 0 for ...
  uint8_t ch;   // ... a key with this character
  bool ctrl;    // the form itself means Ctrl held
};

constexpr uint8_t KD_ANY = KD_FORM_CSI | KD_FORM_SS3 | KD_FORM_MOD;

// The first row with the letter and the form counts. Keypad 5 without Num
// Lock (ESC [ E, ESC O E, ESC [ G) has no row: a console gives it neither a
// character nor a string for the firmware.
constexpr LetterKey letter_keys[] = {
    {'A', KD_ANY, KEY_VK_UP, 0, false},
    {'B', KD_ANY, KEY_VK_DOWN, 0, false},
    {'C', KD_ANY, KEY_VK_RIGHT, 0, false},
    {'D', KD_ANY, KEY_VK_LEFT, 0, false},
    {'H', KD_ANY, KEY_VK_HOME, 0, false},
    {'F', KD_ANY, KEY_VK_END, 0, false},
    // ESC [ P is no key: F1-F4 only as ESC O X or with a modifier.
    {'P', KD_FORM_SS3 | KD_FORM_MOD, KEY_VK_F1, 0, false},
    {'Q', KD_FORM_SS3 | KD_FORM_MOD, KEY_VK_F1 + 1, 0, false},
    {'R', KD_FORM_SS3 | KD_FORM_MOD, KEY_VK_F1 + 2, 0, false},
    {'S', KD_FORM_SS3 | KD_FORM_MOD, KEY_VK_F1 + 3, 0, false},
    {'Z', KD_FORM_CSI, 0, 9, false},  // Shift+Tab: Tab, as a console gives it
    // Linux console F1-F5
    {'A', KD_FORM_LINUX, KEY_VK_F1, 0, false},
    {'B', KD_FORM_LINUX, KEY_VK_F1 + 1, 0, false},
    {'C', KD_FORM_LINUX, KEY_VK_F1 + 2, 0, false},
    {'D', KD_FORM_LINUX, KEY_VK_F1 + 3, 0, false},
    {'E', KD_FORM_LINUX, KEY_VK_F1 + 4, 0, false},
    // rxvt: Shift+arrow as ESC [ a-d, Ctrl+arrow as ESC O a-d
    {'a', KD_FORM_CSI, KEY_VK_UP, 0, false},
    {'b', KD_FORM_CSI, KEY_VK_DOWN, 0, false},
    {'c', KD_FORM_CSI, KEY_VK_RIGHT, 0, false},
    {'d', KD_FORM_CSI, KEY_VK_LEFT, 0, false},
    {'a', KD_FORM_SS3, KEY_VK_UP, 0, true},
    {'b', KD_FORM_SS3, KEY_VK_DOWN, 0, true},
    {'c', KD_FORM_SS3, KEY_VK_RIGHT, 0, true},
    {'d', KD_FORM_SS3, KEY_VK_LEFT, 0, true},
    // The keypad in application mode: its characters.
    {'M', KD_FORM_SS3, 0, 13, false},
    {'X', KD_FORM_SS3, 0, '=', false},
    {'j', KD_FORM_SS3, 0, '*', false},
    {'k', KD_FORM_SS3, 0, '+', false},
    {'l', KD_FORM_SS3, 0, ',', false},
    {'m', KD_FORM_SS3, 0, '-', false},
    {'n', KD_FORM_SS3, 0, '.', false},
    {'o', KD_FORM_SS3, 0, '/', false},
    {'p', KD_FORM_SS3, 0, '0', false},
    {'q', KD_FORM_SS3, 0, '1', false},
    {'r', KD_FORM_SS3, 0, '2', false},
    {'s', KD_FORM_SS3, 0, '3', false},
    {'t', KD_FORM_SS3, 0, '4', false},
    {'u', KD_FORM_SS3, 0, '5', false},
    {'v', KD_FORM_SS3, 0, '6', false},
    {'w', KD_FORM_SS3, 0, '7', false},
    {'x', KD_FORM_SS3, 0, '8', false},
    {'y', KD_FORM_SS3, 0, '9', false},
};

void push(KeyEvents* out, const InputEvent& ev) {
  if (out->n < static_cast<int>(sizeof out->ev / sizeof out->ev[0])) out->ev[out->n++] = ev;
}

// The key of a letter after the given introducer; ctrl adds the Ctrl mark.
void letter_key(char c, uint8_t form, bool ctrl, KeyEvents* out) {
  for (const LetterKey& k : letter_keys) {
    if (k.letter != c || !(k.forms & form)) continue;
    if (k.vk != 0) push(out, kd_vk_event(k.vk, ctrl || k.ctrl));
    else push(out, kd_char_event(k.ch));
    return;
  }
}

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
  for (const TildeFinal& f : tilde_finals) {
    if (f.final != final) continue;
    // Only '~' carries a modifier parameter.
    if (count == 0 || (count == 2 && final != '~')) return;
    for (const TildeKey& k : tilde_keys)
      if (k.number == num[0]) push(out, kd_vk_event(k.vk, ctrl || f.ctrl));
    return;
  }
  if (count == 0) letter_key(final, KD_FORM_CSI, false, out);
  if (count == 2 && num[0] == 1) letter_key(final, KD_FORM_MOD, ctrl, out);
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

InputEvent kd_key_record(bool down, uint16_t vk, uint32_t code_point, uint32_t ctrl_state) {
  uint8_t ch = 0;
  if (code_point < 0x80) {
    ch = static_cast<uint8_t>(code_point);
  } else {
    int byte = cp437_from_code_point(code_point);
    if (byte > 0) ch = static_cast<uint8_t>(byte);
  }
  if (ch == 0 && vk == KEY_VK_ESCAPE) ch = 27;
  return InputEvent{CON_KEY_EVENT, static_cast<uint8_t>(down ? 1 : 0), vk, ch,
                    ctrl_state & (CON_LEFT_CTRL | CON_RIGHT_CTRL)};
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
          letter_key(static_cast<char>(b), KD_FORM_SS3, false, out);
          return;
        }
        continue;
      case KD_CSI:
        if (b >= 0x30 && b <= 0x3F) {
          if (d->len < sizeof d->params) d->params[d->len++] = static_cast<char>(b);
          else d->overflow = true;
          return;
        }
        if (b == '$') {  // rxvt's Shift form ends here
          d->state = KD_IDLE;
          finish_csi(d, '$', out);
          return;
        }
        if (b >= 0x20 && b <= 0x2F) {  // other intermediate bytes: no key has them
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
        if (b >= 0x20 && b < 0x7F) {
          letter_key(static_cast<char>(b), KD_FORM_LINUX, false, out);
          return;
        }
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
