#pragma once

// When the tool was built, as the compiler's __DATE__ and __TIME__ spell it
// ("Nov 11 2020", "09:13:43"; a one-digit day is padded with a blank). A
// build with SOURCE_DATE_EPOCH set takes that moment (UTC) instead, so that
// the same sources give the same program.
namespace crash {

extern const char kBuildDate[];
extern const char kBuildTime[];

} // namespace crash
