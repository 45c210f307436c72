// General table-driven command-line parser and the help listing drawn from the
// same table. The parser prints nothing: 0 means every argument was consumed,
// 1 the first failure.
#pragma once
#include <cstdint>

enum OptionKind : int32_t {
  OPT_END = 0,              // ends the table
  OPT_SET_INT = 1,          // no argument; int = (int)value
  OPT_CHOICE = 2,           // required; int = index of the alternative in arg
  OPT_CHOICE_OPTIONAL = 3,  // optional; default (int)value
  OPT_INT_ARRAY = 4,        // required; value elements into int[]
  OPT_INT_OPTIONAL = 5,     // optional int; default (int)value
  OPT_FLOAT_ARRAY = 6,      // required; value elements into float[]
  OPT_FLOAT_OPTIONAL = 7,   // optional float; default value
  OPT_STRING = 8,           // required; char* = heap copy
  OPT_STRING_LIST = 9,      // required; char** list, null-terminated, appended
  OPT_RESPONSE_FILE = 10,   // required file name; its words are parsed in place
  OPT_ALIAS = 11,           // no argument; target is the alias text to parse
  OPT_ALIAS_CHOICE = 12,    // required; target is const char*[] of alias texts
};

struct OptionSpec {
  int32_t kind;
  const char* name;  // as typed, dashes included; "" matches all, null none
  const char* arg;   // placeholder for the listing; '/'-list for choices
  void* target;
  float value;
  const char* help;  // printf-style; null keeps the row out of the listing
};

// Nesting limit of response files and aliases; deeper, the parse fails.
constexpr int OPT_MAX_DEPTH = 16;

int opt_parse(int argc, const char* const* argv, const OptionSpec* table, const char* separators);
int opt_match(const char* arg, const char* name);
// The index-th '/'-separated alternative of list; valid until the next call.
const char* opt_alternative(const char* list, int index);
// Prints the listing of table on standard output.
void opt_print_help(const OptionSpec* table);
