// Table-driven option parser: matching, the scan, and one handler per kind.
// Nested expansions (response files, aliases) run the same scan on a word
// vector one level deeper.
#include "options/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int ALT_BUFFER_SIZE = 256;
char alt_buffer[ALT_BUFFER_SIZE];

// The arguments of one scan level and the position of the next unread one.
struct Scan {
  int argc;
  const char* const* argv;
  int next;
  const OptionSpec* table;
  const char* separators;
  int depth;
};

int parse_level(int argc, const char* const* argv, const OptionSpec* table, const char* separators,
                int depth);

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// White space as the formatted-input conversions skip it.
bool is_white(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Truncates toward zero. A value beyond the int range is clamped to its
// nearest end and NaN gives 0, so no table entry can cause an undefined
// conversion.
int value_to_int(float value) {
  if (std::isnan(value)) return 0;
  double t = std::trunc(static_cast<double>(value));
  if (t >= 2147483647.0) return INT32_MAX;
  if (t <= -2147483648.0) return INT32_MIN;
  return static_cast<int>(t);
}

// Reads an integer from the start of text as %d would: white space, a sign,
// decimal digits. A number beyond the int range counts as no number.
bool read_int(const char* text, int* out) {
  const char* p = text;
  while (is_white(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (!is_digit(*p)) return false;
  int64_t magnitude = 0;
  for (; is_digit(*p); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > 2147483648LL) return false;
  }
  int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

// Reads a float from the start of text as %f would (decimal form with an
// optional exponent); a '%' right after the number divides it by 100.
bool read_float(const char* text, float* out) {
  const char* p = text;
  while (is_white(static_cast<unsigned char>(*p))) ++p;
  const char* start = p;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (is_digit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (is_digit(*p)) ++p, ++digits;
  }
  if (digits == 0) return false;
  if (*p == 'e' || *p == 'E') {
    const char* q = p + 1;
    if (*q == '+' || *q == '-') ++q;
    if (is_digit(*q)) {
      while (is_digit(*q)) ++q;
      p = q;
    }
  }
  // The span is converted on its own so that nothing past it takes part.
  std::string number(start, p);
  float f = std::strtof(number.c_str(), nullptr);
  if (*p == '%') f = f / 100.0f;
  *out = f;
  return true;
}

char* heap_copy(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// The required argument: the attached text, else the next argument.
const char* take_required(Scan& s, const char* attached) {
  if (*attached != '\0') return attached;
  if (s.next < s.argc) return s.argv[s.next++];
  return nullptr;
}

// The optional argument's candidate; *tentative tells whether accepting it
// consumes the next argument.
const char* take_optional(const Scan& s, const char* attached, bool* tentative) {
  *tentative = false;
  if (*attached != '\0') return attached;
  if (s.next < s.argc) {
    *tentative = true;
    return s.argv[s.next];
  }
  return "";
}

// Index of the alternative of list equal to text; the walk ends at the first
// empty alternative. Works on the list itself, so its length is not limited.
int find_alternative(const char* list, const char* text) {
  if (list == nullptr) return -1;
  size_t text_len = std::strlen(text);
  const char* p = list;
  for (int index = 0;; ++index) {
    const char* slash = std::strchr(p, '/');
    size_t len = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (len == 0) return -1;
    if (len == text_len && std::memcmp(p, text, len) == 0) return index;
    if (slash == nullptr) return -1;
    p = slash + 1;
  }
}

// A choice by name, or by a leading number below the bound.
bool select_choice(const char* list, const char* text, float bound, int* out) {
  int index = find_alternative(list, text);
  if (index >= 0) {
    *out = index;
    return true;
  }
  int number = 0;
  if (is_digit(*text) && read_int(text, &number) && number < value_to_int(bound)) {
    *out = number;
    return true;
  }
  return false;
}

// Reads the elements of an array kind; read_one converts one element.
template <typename T, typename Reader>
bool read_array(Scan& s, const char* attached, float count, T* target, Reader read_one) {
  const char* current = *attached != '\0' ? attached : nullptr;
  for (int64_t k = 0; static_cast<double>(k) < static_cast<double>(count); ++k) {
    if (current == nullptr || *current == '\0') {
      if (s.next >= s.argc) return false;
      current = s.argv[s.next++];
    }
    if (!read_one(current, &target[k])) return false;
    const char* comma = std::strchr(current, ',');
    current = comma ? comma + 1 : nullptr;
  }
  return true;
}

bool append_to_list(char*** list, const char* text) {
  char* copy = heap_copy(text);
  if (copy == nullptr) return false;
  size_t n = 0;
  if (*list != nullptr)
    while ((*list)[n] != nullptr) ++n;
  auto grown = static_cast<char**>(std::realloc(*list, (n + 2) * sizeof(char*)));
  if (grown == nullptr) {
    std::free(copy);
    return false;
  }
  grown[n] = copy;
  grown[n + 1] = nullptr;
  *list = grown;
  return true;
}

// Parses words as a command line one level deeper; entry 0 stands for the
// program name.
bool parse_words(const Scan& s, const std::vector<std::string>& words) {
  if (s.depth >= OPT_MAX_DEPTH) return false;
  std::vector<const char*> vec;
  vec.reserve(words.size() + 2);
  vec.push_back("");
  for (const std::string& w : words) vec.push_back(w.c_str());
  vec.push_back(nullptr);
  int argc = static_cast<int>(words.size()) + 1;
  return parse_level(argc, vec.data(), s.table, s.separators, s.depth + 1) == 0;
}

// Words of a file: runs of characters other than white space. A read error
// (a directory, for one) fails like a file that cannot be opened.
bool read_file_words(const char* path, std::vector<std::string>* words) {
  // Binary mode, so that a byte 0x1A does not end the file on Windows; CR is
  // white space anyway.
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  std::string word;
  int c;
  while ((c = std::getc(f)) != EOF) {
    if (is_white(c)) {
      if (!word.empty()) words->push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(static_cast<char>(c));
    }
  }
  if (!word.empty()) words->push_back(std::move(word));
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return !failed;
}

// Words of an alias text: only the space separates; a word that starts with
// a double quote runs to the next one (or to the end of the text).
std::vector<std::string> split_alias(const char* text) {
  std::vector<std::string> words;
  const char* p = text;
  while (true) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    if (*p == '"') {
      const char* start = ++p;
      while (*p != '\0' && *p != '"') ++p;
      words.emplace_back(start, p);
      if (*p == '"') ++p;
    } else {
      const char* start = p;
      while (*p != '\0' && *p != ' ') ++p;
      words.emplace_back(start, p);
    }
  }
  return words;
}

bool parse_alias(const Scan& s, const char* text) {
  return parse_words(s, split_alias(text != nullptr ? text : ""));
}

// Handles one matched row; false fails the parse.
bool handle_row(Scan& s, const OptionSpec& row, const char* attached) {
  switch (row.kind) {
    case OPT_SET_INT:
      *static_cast<int*>(row.target) = value_to_int(row.value);
      return true;
    case OPT_CHOICE: {
      const char* text = take_required(s, attached);
      return text != nullptr && select_choice(row.arg, text, row.value, static_cast<int*>(row.target));
    }
    case OPT_CHOICE_OPTIONAL: {
      bool tentative;
      const char* text = take_optional(s, attached, &tentative);
      if (select_choice(row.arg, text, row.value, static_cast<int*>(row.target))) {
        if (tentative) ++s.next;
      } else {
        *static_cast<int*>(row.target) = value_to_int(row.value);
      }
      return true;
    }
    case OPT_INT_ARRAY:
      return read_array(s, attached, row.value, static_cast<int*>(row.target), read_int);
    case OPT_INT_OPTIONAL: {
      int* target = static_cast<int*>(row.target);
      *target = value_to_int(row.value);
      bool tentative;
      const char* text = take_optional(s, attached, &tentative);
      if (read_int(text, target) && tentative) ++s.next;
      return true;
    }
    case OPT_FLOAT_ARRAY:
      return read_array(s, attached, row.value, static_cast<float*>(row.target), read_float);
    case OPT_FLOAT_OPTIONAL: {
      float* target = static_cast<float*>(row.target);
      *target = row.value;
      bool tentative;
      const char* text = take_optional(s, attached, &tentative);
      if (read_float(text, target) && tentative) ++s.next;
      return true;
    }
    case OPT_STRING: {
      const char* text = take_required(s, attached);
      if (text == nullptr) return false;
      char* copy = heap_copy(text);
      if (copy == nullptr) return false;
      *static_cast<char**>(row.target) = copy;
      return true;
    }
    case OPT_STRING_LIST: {
      const char* text = take_required(s, attached);
      return text != nullptr && append_to_list(static_cast<char***>(row.target), text);
    }
    case OPT_RESPONSE_FILE: {
      const char* path = take_required(s, attached);
      if (path == nullptr || *path == '\0') return false;
      std::vector<std::string> words;
      return read_file_words(path, &words) && parse_words(s, words);
    }
    case OPT_ALIAS:
      return parse_alias(s, static_cast<const char*>(row.target));
    case OPT_ALIAS_CHOICE: {
      const char* text = take_required(s, attached);
      int index = 0;
      if (text == nullptr || !select_choice(row.arg, text, row.value, &index)) return false;
      auto texts = static_cast<const char* const*>(row.target);
      return parse_alias(s, texts != nullptr ? texts[index] : nullptr);
    }
    default:
      return false;
  }
}

const OptionSpec* find_row(const OptionSpec* table, const char* arg) {
  for (const OptionSpec* row = table; row->kind != OPT_END; ++row)
    if (row->kind >= OPT_SET_INT && row->kind <= OPT_ALIAS_CHOICE && opt_match(arg, row->name))
      return row;
  return nullptr;
}

int parse_level(int argc, const char* const* argv, const OptionSpec* table, const char* separators,
                int depth) {
  if (argc < 2 || argv == nullptr || table == nullptr) return 0;
  if (separators == nullptr) separators = "";
  Scan s{argc, argv, 1, table, separators, depth};
  while (s.next < s.argc) {
    const char* arg = s.argv[s.next++];
    if (arg == nullptr) return 1;
    const OptionSpec* row = find_row(table, arg);
    if (row == nullptr) return 1;
    const char* attached = arg + std::strlen(row->name);
    if (*attached != '\0' && std::strchr(separators, *attached) != nullptr) ++attached;
    if (!handle_row(s, *row, attached)) return 1;
  }
  return 0;
}

}  // namespace

int opt_parse(int argc, const char* const* argv, const OptionSpec* table, const char* separators) {
  return parse_level(argc, argv, table, separators, 0);
}

int opt_match(const char* arg, const char* name) {
  if (name == nullptr || arg == nullptr) return 0;
  size_t len = std::strlen(name);
  if (len == 0) return 1;
  if (std::strncmp(arg, name, len) != 0) return 0;
  if (is_ascii_letter(name[len - 1]) && is_ascii_letter(arg[len])) return 0;
  return 1;
}

const char* opt_alternative(const char* list, int index) {
  if (list == nullptr || index < 0) return "";
  std::strncpy(alt_buffer, list, ALT_BUFFER_SIZE - 1);
  alt_buffer[ALT_BUFFER_SIZE - 1] = '\0';
  char* p = alt_buffer;
  for (int i = 0; i < index; ++i) {
    p = std::strchr(p, '/');
    if (p == nullptr) return "";
    ++p;
  }
  char* slash = std::strchr(p, '/');
  if (slash != nullptr) *slash = '\0';
  return p;
}
