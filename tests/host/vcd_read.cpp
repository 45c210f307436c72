#include "tests/host/vcd_read.h"

#include <sstream>

VcdChanges vcd_read(const std::string& text, unsigned long long* last_time) {
  std::map<std::string, std::string> names;  // code -> name
  VcdChanges out;
  std::istringstream in(text);
  std::string line;
  unsigned long long t = 0;
  bool defs = true;
  while (std::getline(in, line)) {
    if (line.rfind("$var ", 0) == 0) {
      std::istringstream w(line);
      std::string var, type, width, code, name;
      w >> var >> type >> width >> code >> name;
      names[code] = name;
    } else if (line == "$enddefinitions $end") {
      defs = false;
    } else if (!defs && !line.empty() && line[0] == '#') {
      t = std::stoull(line.substr(1));
    } else if (!defs && line.size() >= 2 && (line[0] == '0' || line[0] == '1')) {
      const std::string code = line.substr(1);
      const auto it = names.find(code);
      out[it != names.end() ? it->second : std::string(1, '?').append(code)].push_back({t, line[0]});
    }
  }
  if (last_time != nullptr) *last_time = t;
  return out;
}

VcdChanges vcd_folded(const VcdChanges& c) {
  VcdChanges out;
  for (const auto& [name, list] : c) {
    auto& o = out[name];
    for (const auto& tv : list) {
      if (!o.empty() && o.back().first == tv.first) o.pop_back();
      if (o.empty() || o.back().second != tv.second) o.push_back(tv);
    }
  }
  return out;
}
