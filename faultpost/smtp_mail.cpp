/*
 * Collects the settings of one mail and sends it through libcurl. The setters only store what they
 * get, in any order, and nothing is judged until Send. Send first has check_before_sending reject
 * bad settings, then builds the header list, the envelope recipients and the MIME parts, and last
 * sets the options and runs the transfer. Failures that Send and its checks detect go through
 * fail, which masks the password and throws ECSmtp, so the curl objects are held by owners that
 * free them on the way out.
 */
#include "faultpost/smtp_mail.h"

#include "faultpost/mail_header_text.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <strings.h>

namespace faultpost {
namespace {

// On this port server_url picks smtps, where TLS starts with the connection.
constexpr int kImplicitTlsPort = 465;
constexpr long kConnectTimeoutSeconds = 20;
// Limits the whole operation, connecting included, so a large attachment on a slow line must fit
// in these 300 seconds as well.
constexpr long kTransferTimeoutSeconds = 300;
// A transfer slower than one byte a second for this long has stalled.
constexpr long kStallSeconds = 60;

struct CurlEasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
struct CurlListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeFree>;
using CurlList = std::unique_ptr<curl_slist, CurlListFree>;

// Building a std::string from a null pointer is undefined, so null from a caller is stored as an
// empty text.
std::string text_or_empty(const char* text)
{
    return text != nullptr ? text : "";
}

// Appends a line to a list; false when there is no memory for it.
bool append(CurlList& list, const std::string& line)
{
    // curl_slist_append returns the head of the list: a new one for an empty list, the same one
    // otherwise. On failure it returns null and the old list stays valid and owned.
    curl_slist* longer = curl_slist_append(list.get(), line.c_str());
    if (longer == nullptr)
        return false;
    // The release must come before the reset. The returned head is usually the pointer already
    // held, and reset would free that list while keeping a pointer to it.
    list.release();
    list.reset(longer);
    return true;
}

bool is_plain_ascii(const std::string& text)
{
    // The cast matters where char is signed: byte 0xC3 would be negative and pass as below 0x80.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A host name or address that cannot change the rest of the URL.
bool is_plain_host(const std::string& host)
{
    if (host.empty() || host.size() > 253)
        return false;
    // Leaves out '/', '@', '?' and '#', which would start another part of the URL. The colon is
    // let through for IPv6 addresses, which server_url puts in brackets.
    return std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_' || c == ':';
    });
}

std::string file_name_of(const std::string& path)
{
    // "logs/a.txt" gives "a.txt"; a path without a slash is returned whole, and one ending in a
    // slash gives an empty name.
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void replace_all(std::string& text, const std::string& secret, const std::string& mask)
{
    // An empty secret would be found at every position and the loop below would not end.
    if (secret.empty())
        return;
    // The search goes on behind the inserted mask, so a secret that occurs in the mask itself,
    // such as "*", is not replaced over and over.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + mask.size()))
        text.replace(at, secret.size(), mask);
}

} // namespace

SmtpMail::~SmtpMail()
{
    // The password does not stay behind in freed memory.
    std::fill(password_.begin(), password_.end(), '\0');
}

void SmtpMail::Release()
{
    // The object has to come from plain new, as in CreateFaultPostr, and must not be touched after
    // this call.
    delete this;
}

void SmtpMail::AddRecipient(const char* address, int /*kind*/)
{
    // Recipients add up and duplicates are kept. The kind is ignored: each address ends up both in
    // the visible To header and in the envelope.
    recipients_.push_back(text_or_empty(address));
}

void SmtpMail::AddAttachment(const char* path)
{
    // Only the path is kept; the file is not looked at until Send, so it has to exist then.
    attachments_.push_back(text_or_empty(path));
}

void SmtpMail::SetBodyText(const char* text) { body_ = text_or_empty(text); }
void SmtpMail::SetCharset(const char* charset) { charset_ = text_or_empty(charset); }
void SmtpMail::SetSubject(const char* subject) { subject_ = text_or_empty(subject); }
void SmtpMail::SetSenderName(const char* name) { sender_name_ = text_or_empty(name); }
void SmtpMail::SetSenderAddress(const char* address) { sender_address_ = text_or_empty(address); }
void SmtpMail::SetReplyAddress(const char* address) { reply_address_ = text_or_empty(address); }
void SmtpMail::SetMailerName(const char* name) { mailer_name_ = text_or_empty(name); }
void SmtpMail::SetLogin(const char* login) { login_ = text_or_empty(login); }

void SmtpMail::SetPassword(const char* password)
{
    std::fill(password_.begin(), password_.end(), '\0');
    password_ = text_or_empty(password);
}

// Any number is stored, but Send writes a priority header only for 1 to 5.
void SmtpMail::SetLevel(int level) { level_ = level; }
void SmtpMail::SetMode(int /*mode*/) {}

void SmtpMail::SetServer(const char* host, int port, int /*flag*/)
{
    host_ = text_or_empty(host);
    port_ = port;
}

// The password is masked wherever it occurs in the message, including text that came from the
// server or from libcurl. A short password can therefore also blank out ordinary words. With no
// password set the text stays as it is.
void SmtpMail::fail(const std::string& text) const
{
    std::string safe = text;
    replace_all(safe, password_, "********");
    throw ECSmtp(safe);
}

std::string SmtpMail::server_url() const
{
    const std::string scheme = port_ == kImplicitTlsPort ? "smtps://" : "smtp://";
    // A colon marks the host as an IPv6 address, which needs brackets to keep its colons apart
    // from the one before the port: "::1" becomes "[::1]". A port must therefore not be written
    // into the host.
    const bool ipv6 = host_.find(':') != std::string::npos;
    return scheme + (ipv6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

// Stops at the first problem, as fail does not return. Send relies on these checks: it writes the
// addresses between < and > without encoding them, and server_url puts the host into the URL as it
// is.
void SmtpMail::check_before_sending(const std::string& charset) const
{
    if (!is_plain_host(host_))
        fail("no valid mail server is set");
    if (port_ <= 0 || port_ > 65535)
        fail("the mail server's port " + std::to_string(port_) + " is not valid");
    if (!is_plain_mail_address(sender_address_))
        fail("the sender address \"" + sender_address_ + "\" is not a plain mail address");
    if (!reply_address_.empty() && !is_plain_mail_address(reply_address_))
        fail("the reply address \"" + reply_address_ + "\" is not a plain mail address");
    if (recipients_.empty())
        fail("the mail has no recipient");
    for (const auto& recipient : recipients_) {
        if (!is_plain_mail_address(recipient))
            fail("the recipient address \"" + recipient + "\" is not a plain mail address");
    }
    // Comparing the two empty() results accepts both set or both empty and rejects one without the
    // other.
    if (login_.empty() != password_.empty())
        fail("a login needs both a user name and a password");
    // Send passes an empty `charset` when the stored name was not valid, so the message shows the
    // stored one.
    if (charset.empty())
        fail("the character set \"" + charset_ + "\" is not a valid name");
}

// Changes none of the settings, so a further call builds a fresh mail with its own handle, Date
// and Message-ID. Blocks until the transfer has ended; returning normally means that libcurl
// reported success.
void SmtpMail::Send()
{
    const std::string charset = mime_charset_name(charset_).value_or("");
    check_before_sending(charset);

    CurlEasy easy(curl_easy_init());
    CurlMime mime(easy ? curl_mime_init(easy.get()) : nullptr);
    if (!easy || !mime)
        fail("cannot prepare the mail transfer");

    CurlList headers;
    // The && chain stops at the first append that runs out of memory, and the later steps keep
    // `listed` false, so a single test after both lists is enough.
    bool listed = append(headers, "Date: " + mail_date_now()) &&
                  append(headers, "Message-ID: " + new_message_id(sender_address_)) &&
                  append(headers, "From: " + named_mailbox(sender_name_, sender_address_, charset)) &&
                  append(headers, "Subject: " + unstructured_header_value(subject_, charset));
    // Two recipients a and b give "To: <a>, <b>".
    std::string to = "To: ";
    for (std::size_t i = 0; i < recipients_.size(); ++i)
        to += (i > 0 ? ", <" : "<") + recipients_[i] + ">";
    listed = listed && append(headers, to);
    if (!reply_address_.empty())
        listed = listed && append(headers, "Reply-To: <" + reply_address_ + ">");
    if (!mailer_name_.empty())
        listed = listed && append(headers, "X-Mailer: " + unstructured_header_value(mailer_name_, charset));
    if (level_ >= 1 && level_ <= 5)
        listed = listed && append(headers, "X-Priority: " + std::to_string(level_));
    // The server delivers by this list; the To header is only what the reader sees.
    CurlList envelope_recipients;
    for (const auto& recipient : recipients_)
        listed = listed && append(envelope_recipients, "<" + recipient + ">");
    if (!listed)
        fail("out of memory while preparing the mail");

    curl_mimepart* body = curl_mime_addpart(mime.get());
    // libcurl's 7bit encoder fails on a byte with the high bit set, so any other text goes out as
    // quoted-printable. The body is added before the attachments and so comes first in the mail.
    if (body == nullptr || curl_mime_data(body, body_.data(), body_.size()) != CURLE_OK ||
        curl_mime_type(body, ("text/plain; charset=" + charset).c_str()) != CURLE_OK ||
        curl_mime_encoder(body, is_plain_ascii(body_) ? "7bit" : "quoted-printable") != CURLE_OK)
        fail("cannot prepare the mail's text");

    // One attachment that cannot be prepared stops the whole mail. The messages name the file
    // without its directory.
    for (const auto& path : attachments_) {
        const std::string name = file_name_of(path);
        curl_mimepart* part = curl_mime_addpart(mime.get());
        if (part == nullptr || curl_mime_filedata(part, path.c_str()) != CURLE_OK)
            fail("cannot read the attachment \"" + name + "\"");
        // Until curl_mime_headers succeeds this list is ours and is freed when fail throws. The 1
        // passed there hands it to the part, so without the release it would be freed twice.
        CurlList disposition;
        // The file name goes in a header of our own, encoded for names
        // that are not plain ASCII.
        if (curl_mime_filename(part, nullptr) != CURLE_OK ||
            curl_mime_type(part, "application/octet-stream") != CURLE_OK ||
            curl_mime_encoder(part, "base64") != CURLE_OK ||
            !append(disposition, "Content-Disposition: " + attachment_disposition(name)) ||
            curl_mime_headers(part, disposition.get(), 1) != CURLE_OK)
            fail("cannot prepare the attachment \"" + name + "\"");
        disposition.release();  // the part owns it now
    }

    const std::string url = server_url();
    const std::string envelope_sender = "<" + sender_address_ + ">";
    // Starts empty so that the failure branch can tell whether libcurl wrote a detail into it.
    char error_text[CURL_ERROR_SIZE] = "";
    CURL* handle = easy.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, since signal handlers are shared by the
    // whole process.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, kTransferTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(handle, CURLOPT_MAIL_FROM, envelope_sender.c_str());
    // libcurl does not copy the two lists or the MIME data, so their owners must live until
    // curl_easy_perform has returned.
    curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, envelope_recipients.get());
    // Despite the option's name, these become the headers of the mail when a MIME body is sent
    // over SMTP.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime.get());
    if (!login_.empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, login_.c_str());
        curl_easy_setopt(handle, CURLOPT_PASSWORD, password_.c_str());
    }
    // With a login, no byte goes out before TLS is up; without one, TLS is
    // still used whenever the server offers it.
    curl_easy_setopt(handle, CURLOPT_USE_SSL, login_.empty() ? static_cast<long>(CURLUSESSL_TRY)
                                                              : static_cast<long>(CURLUSESSL_ALL));
    // Also applies when TLS is optional: once it is started, a certificate that does not verify or
    // does not name the host fails the transfer. The value 2 is what asks for the name check.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // A variable that is set but empty counts as unset and leaves libcurl's default authorities in
    // place.
    if (const char* ca_file = std::getenv("FAULTPOST_CA_FILE"); ca_file != nullptr && *ca_file != '\0')
        curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
    if (const char* ca_path = std::getenv("FAULTPOST_CA_PATH"); ca_path != nullptr && *ca_path != '\0')
        curl_easy_setopt(handle, CURLOPT_CAPATH, ca_path);

    const CURLcode result = curl_easy_perform(handle);
    if (result != CURLE_OK) {
        std::string text = "the mail could not be sent through " + url + ": " + curl_easy_strerror(result);
        if (error_text[0] != '\0')
            text += std::string(" (") + error_text + ")";
        // Stays 0 when the server never answered; otherwise a refused login, for example, adds ",
        // server reply 535".
        long reply = 0;
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply) == CURLE_OK && reply != 0)
            text += ", server reply " + std::to_string(reply);
        fail(text);
    }
}

} // namespace faultpost
