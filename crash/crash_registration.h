#pragma once

// Installing the crash filter (see crash/crash_filter.h) for the fatal
// signals and std::terminate.
namespace crash {

// Start-up, before any other thread exists: prepares the filter's setup
// from the installation folder and the tool's settings, hands the trusted
// certificate authorities to the crash-report library (FAULTPOST_CA_FILE,
// FAULTPOST_CA_PATH, unless already set), installs the handlers and gives
// the calling thread its alternate signal stack.
void install_crash_filter();

// A thread's first step (the download worker): installs the same filter
// again and gives the calling thread its own alternate signal stack.
void install_crash_filter_on_thread();

} // namespace crash
