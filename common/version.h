// The release's version, as the package and every program's --version give it.
#pragma once

// Set by the build from the project's version.
#ifndef DEED_VERSION
#error "DEED_VERSION is set by the build"
#endif
inline constexpr const char* kPackageVersion = DEED_VERSION;
