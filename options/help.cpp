// The option listing: names and placeholders of each entry, then its help
// text printed as a format with the row's current value as its argument.
#include <cstring>

#include "console/platform.h"
#include "options/options.h"

namespace {

// From this many characters of names and placeholders on, the help text
// moves to a line of its own.
constexpr int SAME_LINE_WIDTH = 8;

enum class Placeholder { NONE, OPTIONAL, REQUIRED };

Placeholder placeholder_of(int32_t kind) {
  switch (kind) {
    case OPT_CHOICE_OPTIONAL:
    case OPT_INT_OPTIONAL:
    case OPT_FLOAT_OPTIONAL:
      return Placeholder::OPTIONAL;
    case OPT_CHOICE:
    case OPT_INT_ARRAY:
    case OPT_FLOAT_ARRAY:
    case OPT_STRING:
    case OPT_STRING_LIST:
    case OPT_RESPONSE_FILE:
    case OPT_ALIAS_CHOICE:
      return Placeholder::REQUIRED;
    default:
      return Placeholder::NONE;
  }
}

int print_text(const char* text) {
  size_t n = std::strlen(text);
  con_write_out(text, n);
  return static_cast<int>(n);
}

// The help text is the table's own format string, given the one argument
// that its row's kind provides.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
void print_help_text(const OptionSpec& row) {
  switch (row.kind) {
    case OPT_CHOICE:
    case OPT_CHOICE_OPTIONAL: {
      int index = row.target ? *static_cast<const int*>(row.target) : -1;
      out_printf(row.help, opt_alternative(row.arg, index));
      break;
    }
    case OPT_INT_ARRAY:
    case OPT_INT_OPTIONAL:
      out_printf(row.help, row.target ? *static_cast<const int*>(row.target) : 0);
      break;
    case OPT_STRING: {
      const char* text = row.target ? *static_cast<char* const*>(row.target) : nullptr;
      out_printf(row.help, text ? text : "");
      break;
    }
    case OPT_FLOAT_ARRAY:
    case OPT_FLOAT_OPTIONAL:
      out_printf(row.help, row.target ? static_cast<double>(*static_cast<const float*>(row.target)) : 0.0);
      break;
    case OPT_ALIAS:
      out_printf(row.help, row.target ? static_cast<const char*>(row.target) : "");
      break;
    default:
      out_printf(row.help);
      break;
  }
}
#pragma GCC diagnostic pop

}  // namespace

void opt_print_help(const OptionSpec* table) {
  if (table == nullptr) return;
  int width = 0;
  for (const OptionSpec* row = table; row->kind != OPT_END; ++row) {
    if (row->help == nullptr) continue;
    if (row->name != nullptr && row->name[0] != '\0') {
      if (width != 0) width += print_text(", ");
      width += print_text(row->name);
      if (row->arg != nullptr && row->arg[0] != '\0') {
        switch (placeholder_of(row->kind)) {
          case Placeholder::OPTIONAL:
            width += print_text(" [");
            width += print_text(row->arg);
            width += print_text("]");
            break;
          case Placeholder::REQUIRED:
            width += print_text(" ");
            width += print_text(row->arg);
            break;
          case Placeholder::NONE:
            break;
        }
      }
    }
    if (row->help[0] == '\0') continue;
    if (width >= SAME_LINE_WIDTH) out_putc('\n');
    if (width != 0) out_putc('\t');
    print_help_text(*row);
    out_putc('\n');
    width = 0;
  }
}
