// Header texts of a mail: each value a caller sets becomes a header that
// cannot break out of its line (texts that are not plain printable ASCII
// are sent as RFC 2047 encoded words; addresses and names of character
// sets are checked before use).
#pragma once

#include <optional>
#include <string>

namespace faultpost {

// The registered MIME name of a character set given by its common name
// ("utf8" and "utf-8" are "UTF-8"); other names are kept as given when they
// are a valid MIME token. Nothing for a name that is not.
std::optional<std::string> mime_charset_name(const std::string& name);

// True for a bare mail address: local@domain with no blanks, no control
// characters and nothing that would end or nest the address.
bool is_plain_mail_address(const std::string& address);

// An unstructured header value (a subject, a mailer name): plain printable
// ASCII as it is, anything else as encoded words in `charset`, folded onto
// continuation lines.
std::string unstructured_header_value(const std::string& text, const std::string& charset);

// A mailbox with a display name: "name" <address> (the name quoted or
// encoded as above). A bare <address> when the name is empty.
std::string named_mailbox(const std::string& name, const std::string& address, const std::string& charset);

// The Content-Disposition of an attachment named `file_name` (UTF-8): the
// name quoted when it is plain ASCII, RFC 2231 encoded when it is not.
std::string attachment_disposition(const std::string& file_name);

// A new Message-ID header value, unique by the time and random bytes, in
// the domain of `sender_address`.
std::string new_message_id(const std::string& sender_address);

// The current time as a mail Date header value (RFC 5322).
std::string mail_date_now();

} // namespace faultpost
