// The processes of the machine, from /proc/<pid>/stat.
#include "qelax_processes.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Walks /proc and makes a row of each entry with a numeric name, parsed from its stat file. An
// entry that cannot be read or parsed is skipped without an error.
std::vector<QELAXProcessEntry> qelaxProcessTable() {
  std::vector<QELAXProcessEntry> table;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return table;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // "self" converts to 0 and "12ab" leaves end on 'a', so neither passes as a process.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The name in parentheses may hold blanks and parentheses itself.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // From "7 (a) b) S 1 7" this keeps " S 1 7": state S, parent 1, group 7.
    std::istringstream rest(line.substr(close + 1));
    QELAXProcessEntry process;
    process.pid = pid_t(pid);
    long parent = 0;
    long group = 0;
    if (!(rest >> process.state >> parent >> group)) continue;
    process.parent = pid_t(parent);
    process.group = pid_t(group);
    table.push_back(process);
  }
  closedir(proc);
  return table;
}
