#pragma once

#include <string>
#include <string_view>

// Text conversions for tests: wide text from the UTF-8 the tests write
// (paths of temporary folders, URLs, layout text), and UTF-8 of wide text, so
// that a failure message shows Chinese text as readable UTF-8.
namespace testsupport {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

} // namespace testsupport
