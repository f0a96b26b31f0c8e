// The reporter behind CFaultPost: one mail, sent through libcurl's SMTP.
// What each setting means on this platform is told in fault_post.h.
#pragma once

#include "faultpost/exported_interface.h"

#include <string>
#include <vector>

namespace faultpost {

// Holds one mail as copies of what the caller passed, so the caller's strings may go away after
// each call. Settings made once replace the earlier value, while recipients and attachments add
// up. Send is the step that checks and uses them, and it throws on failure.
class SmtpMail final : public CFaultPost {
public:
    SmtpMail() = default;
    SmtpMail(const SmtpMail&) = delete;
    SmtpMail& operator=(const SmtpMail&) = delete;

    void Release() override;
    void AddRecipient(const char* address, int kind) override;
    void AddAttachment(const char* path) override;
    void SetBodyText(const char* text) override;
    void Send() override;
    void SetCharset(const char* charset) override;
    void SetSubject(const char* subject) override;
    void SetSenderName(const char* name) override;
    void SetSenderAddress(const char* address) override;
    void SetReplyAddress(const char* address) override;
    void SetMailerName(const char* name) override;
    void SetLogin(const char* login) override;
    void SetPassword(const char* password) override;
    void SetLevel(int level) override;
    void SetMode(int mode) override;
    void SetServer(const char* host, int port, int flag) override;

private:
    // Private, so the object cannot live on the stack or be deleted from outside; Release is the
    // way to end it.
    ~SmtpMail();

    std::string server_url() const;
    void check_before_sending(const std::string& charset) const;
    // Marked noreturn, so code after a call may rely on the tested condition.
    [[noreturn]] void fail(const std::string& text) const;

    std::string host_;
    // 0 is not a valid port, so Send fails until SetServer has been called.
    int port_ = 0;
    std::string charset_ = "UTF-8";
    std::string subject_;
    std::string sender_name_;
    std::string sender_address_;
    std::string reply_address_;
    std::string mailer_name_;
    std::string body_;
    std::string login_;
    std::string password_;
    int level_ = 0;
    std::vector<std::string> recipients_;
    std::vector<std::string> attachments_;
};

} // namespace faultpost
