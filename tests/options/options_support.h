// Helpers shared by the option parser tests: a command line from a list of
// arguments, and release of what the parser allocated.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

#include "options/options.h"

// Parses args as the arguments after the program name.
inline int parse_args(const std::vector<const char*>& args, const OptionSpec* table,
                      const char* separators = ":=#") {
  std::vector<const char*> argv = {"prog"};
  argv.insert(argv.end(), args.begin(), args.end());
  return opt_parse(static_cast<int>(argv.size()), argv.data(), table, separators);
}

inline void free_text(char*& text) {
  std::free(text);
  text = nullptr;
}

inline void free_list(char**& list) {
  if (list != nullptr)
    for (char** p = list; *p != nullptr; ++p) std::free(*p);
  std::free(list);
  list = nullptr;
}

// The entries of a null-terminated list.
inline std::vector<std::string> list_entries(char** list) {
  std::vector<std::string> out;
  if (list != nullptr)
    for (char** p = list; *p != nullptr; ++p) out.emplace_back(*p);
  return out;
}
