// Runs a program with arguments and standard input text, with pipes for its
// standard output and standard error; kills it after a time-out.
#pragma once
#include <string>
#include <vector>

struct ProcessResult {
  std::string out;
  std::string err;
  int exit_code;   // -1 when it did not exit normally
  int signal;      // the signal that ended it, or 0
  bool timed_out;
};

// args[0] is passed as the program name the user typed.
// With stop_signal, that signal is sent once standard output holds signal_after.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::string& input = "", int timeout_ms = 20000, int stop_signal = 0,
                          const std::string& signal_after = "");
