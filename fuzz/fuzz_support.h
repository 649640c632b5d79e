// Helpers shared by the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/support/fake_platform.h"

// Installs a fake platform for targets that run the module's code in the
// fuzzer's own process; a program stop there is a finding, so it aborts.
// What the previous input left on it (caller's bytes, console lines) is
// cleared.
FakePlatform& UseInProcessPlatform();
// A scratch directory made once per process and made the current one.
const std::string& ScratchDir();
// Writes the bytes as a file of the current directory.
void WriteBytes(const std::string& name, const uint8_t* data, std::size_t size);
void WriteBytes(const std::string& name, const std::string& bytes);
// Prints a finding and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Finding(const std::string& what);
