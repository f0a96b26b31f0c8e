// A real SMTP server on loopback for the crash-mail tests (aiosmtpd, run by
// smtp_test_server.py), and the stored mails it received.
#pragma once

#include "child_process.h"
#include "temp_dir.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace faultpost_test {

struct SmtpServerOptions {
    std::string cert_file;  // with key_file: STARTTLS offered and required
    std::string key_file;
    std::string login;      // with password: mail only after this login
    std::string password;
    bool plain_login = false;  // the login is offered without TLS too
    bool implicit_tls = false; // TLS from the first byte (needs the certificate)
    std::uint16_t port = 0;    // 0: a free port
};

class SmtpTestServer {
public:
    // Starts the server; nothing when it does not come up.
    static std::optional<SmtpTestServer> start(const SmtpServerOptions& options);

    std::uint16_t port() const { return port_; }

    // The stored messages' files (message-N.eml), in the order received.
    std::vector<std::string> stored_messages() const;

    // How many times a client tried to log in.
    int login_attempts() const;

    // The envelope of stored message `n` (1-based): sender, recipients.
    std::string envelope(int n) const;

private:
    SmtpTestServer(std::unique_ptr<testsupport::TempDir> store, testsupport::ChildProcess process, std::uint16_t port)
        : store_(std::move(store)), process_(std::move(process)), port_(port)
    {
    }

    std::unique_ptr<testsupport::TempDir> store_;
    testsupport::ChildProcess process_;
    std::uint16_t port_;
};

// A stored message as Python's mail parser reads it: field name to value
// (see read_stored_mail.py for the names). Empty when it cannot be read.
std::map<std::string, std::string> read_stored_mail(const std::string& message_file);

} // namespace faultpost_test
