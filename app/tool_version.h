#pragma once

// The tool's version, as the support log names it.
inline constexpr char kToolVersion[] = "1.0.0";
