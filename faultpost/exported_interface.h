// The public interface as this library's own sources see it. The library is
// built with hidden visibility; the interface (the two exports, and the
// exception type whose identity the program's catch must share) stays
// visible.
#pragma once

#pragma GCC visibility push(default)
#include "faultpost/fault_post.h"
#pragma GCC visibility pop
