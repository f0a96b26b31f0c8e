#pragma once

#include <cstdlib>

// The endpoint settings the channel tests run with, set through the
// settings' environment overrides before the settings are first read.
namespace channeltest {

inline constexpr char kAddress[] = "127.0.0.1";
inline constexpr char kUser[] = "relay-user";
inline constexpr char kGreenPassword[] = "green-pass";
inline constexpr char kEnhancedPassword[] = "enhanced-pass";

inline void use_test_channel_settings()
{
    ::setenv("QUPDATE_GREEN_CHANNEL_ADDRESS", kAddress, 1);
    ::setenv("QUPDATE_GREEN_CHANNEL_USER", kUser, 1);
    ::setenv("QUPDATE_GREEN_CHANNEL_PASSWORD", kGreenPassword, 1);
    ::setenv("QUPDATE_ENHANCED_CHANNEL_ADDRESS", kAddress, 1);
    ::setenv("QUPDATE_ENHANCED_CHANNEL_USER", kUser, 1);
    ::setenv("QUPDATE_ENHANCED_CHANNEL_PASSWORD", kEnhancedPassword, 1);
}

} // namespace channeltest
