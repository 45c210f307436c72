// Test helper: the changes of a VCD text of scalar wires, by wire name.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

using VcdChanges = std::map<std::string, std::vector<std::pair<unsigned long long, char>>>;

// Every value line after $enddefinitions with the time it stands at (the
// $dumpvars values at the first time). *last_time gets the last stamp.
VcdChanges vcd_read(const std::string& text, unsigned long long* last_time = nullptr);
// The same with what a reader folds away: of several values at one time
// the last counts, and a value equal to the one before is no change.
VcdChanges vcd_folded(const VcdChanges& c);
