// Compiled into every test binary that paints or opens windows (see
// tests/CMakeLists.txt). Fontconfig (under Pango's process-wide font map)
// and the display libraries keep allocations for the whole run that they
// never free; they are not leaks of the code under test. Pango also loads
// fonts on a thread of its own, and uninstrumented fontconfig looks racy to
// ThreadSanitizer there.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libX11\nleak:libSDL2\nleak:libdbus\n";
}

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfontconfig\nrace:libpango\ncalled_from_lib:libfontconfig\n";
}
