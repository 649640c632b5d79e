// lordsim serve's log: its own lines on standard output, the modules' and
// the libraries' console lines on standard error. Whoever reads them (a
// terminal, a pipe to a logger) may stop reading; the loop that serves every
// node must not stop with it. Each stream has a writer thread (the two take
// turns when they are one file) and a bounded backlog: a line that finds the
// backlog full is dropped and counted, and the count is written in the
// dropped lines' place once the reader is back.
// The descriptors are written as they are, never switched to non-blocking:
// the shell that started serve may share them.
#pragma once

#include <chrono>
#include <string>

enum class LogStream { Out, Err };

// Starts the writers; until then a line is written at once.
void StartServeLog();
// One line (its newline added), never waiting for the reader.
void LogLine(LogStream stream, const std::string& line);
// Waits up to `limit` for the writers to write what waits (at the end).
void FinishServeLog(std::chrono::milliseconds limit);
