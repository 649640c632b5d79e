// Where console lines go on Linux when no console shows them: the system
// log (syslog(3)), and a sysop's log file named in the environment.
#pragma once

#include <string>

// One line to the system log, facility user, as "node N: line" (just the
// line while the node is not known, node < 0). `ident` is the program's
// name; it must stay valid for the whole run (a literal).
void SystemLogLine(const char* ident, int node, const std::string& line);

// The log file a sysop asked for in DEEDCR_LOG ("" when none). Each line is
// appended with one write, so that the nodes sharing the file never cut into
// one another's lines: "YYYY-MM-DD HH:MM:SS ident node N: line".
std::string SysopLogPath();
void SysopLogLine(const std::string& path, const char* ident, int node, const std::string& line);
