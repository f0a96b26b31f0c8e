#include "crash/build_time.h"

// The build defines both when SOURCE_DATE_EPOCH is set.
#ifndef QU_BUILD_DATE
#define QU_BUILD_DATE __DATE__
#endif
#ifndef QU_BUILD_TIME
#define QU_BUILD_TIME __TIME__
#endif

namespace crash {

const char kBuildDate[] = QU_BUILD_DATE;
const char kBuildTime[] = QU_BUILD_TIME;

} // namespace crash
