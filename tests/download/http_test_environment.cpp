/*
 * Prepares the process for the transfer tests and takes it down again. A global test environment
 * is registered during static initialisation, so its SetUp runs before the first test and its
 * TearDown after the last. SetUp clears the proxy variables, starts libcurl, makes two certificate
 * authorities and names one of them as trusted in the process environment. Tests reach the result
 * through environment(), which is valid only between those two calls.
 */
#include "http_test_environment.h"

#include "util/cleanup.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace httptest {
namespace {

HttpTestEnvironment* current = nullptr;

class GlobalSetup : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Transfers without a proxy record must go directly.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            ::unsetenv(name);
        ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK);

        state_ = std::make_unique<HttpTestEnvironment>();
        const std::string trusted_dir = state_->folder.file("trusted");
        const std::string untrusted_dir = state_->folder.file("untrusted");
        ASSERT_EQ(::mkdir(trusted_dir.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir(untrusted_dir.c_str(), 0700), 0);
        auto trusted = testsupport::make_test_certificates(trusted_dir, "QUpdate Test CA", {"localhost", kProxyOnlyHost});
        auto untrusted = testsupport::make_test_certificates(untrusted_dir, "Stranger CA", {"localhost"});
        ASSERT_TRUE(trusted && untrusted) << "openssl could not make the test certificates";
        state_->trusted = *trusted;
        state_->untrusted = *untrusted;
        state_->proxy_hosts_file = state_->folder.file("hosts");
        ASSERT_TRUE(testsupport::write_file(state_->proxy_hosts_file,
                                            "127.0.0.1 localhost\n127.0.0.1 " + std::string(kProxyOnlyHost) + "\n"));

        // The tool reads its settings once, on the first transfer.
        ::setenv("QUPDATE_TRUSTED_CA_FILE", state_->trusted.ca_file.c_str(), 1);
        // Set last, so environment() never hands out a half-filled state. The ASSERTs above return
        // early and leave the pointer null.
        current = state_.get();
    }

    void TearDown() override
    {
        // The handle pool must go before libcurl does.
        util::run_cleanups();
        curl_global_cleanup();
        current = nullptr;
        state_.reset();
    }

private:
    std::unique_ptr<HttpTestEnvironment> state_;
};

// GoogleTest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const registered = ::testing::AddGlobalTestEnvironment(new GlobalSetup);

} // namespace

const HttpTestEnvironment& environment()
{
    return *current;
}

} // namespace httptest
