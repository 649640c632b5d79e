// Whole-file reads and writes of the host's files.
#pragma once

#include <string>
#include <string_view>

bool ReadWholeFile(const std::string& path, std::string& bytes);
bool WriteWholeFile(const std::string& path, std::string_view bytes);
