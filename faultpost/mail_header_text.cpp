/*
 * Builds the text of mail header values: subjects, mailboxes, attachment names, message ids and
 * dates. Printable ASCII goes out as it is or in quotes, while other text becomes encoded words
 * or, for file names, percent escapes. That choice also keeps line breaks in the text from
 * reaching the header raw. The two check functions belong before the builders, which rely on a
 * short charset name and an address with an "@" without testing for them.
 */
#include "faultpost/mail_header_text.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/random.h>

namespace faultpost {
namespace {

// An encoded word may be at most 75 characters long (RFC 2047).
constexpr std::size_t kEncodedWordLimit = 75;

// Bytes above 0x7e fail whether char is signed or not: they are either negative or too large.
// Empty text counts as plain.
bool is_plain_printable(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::string base64(const std::string& bytes)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    // One or two bytes are left over. One gives two letters and "==", so "A" becomes "QQ=="; two
    // give three letters and a single "=".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Length of the character that starts at `bytes[at]`, so that no encoded
// word splits one: UTF-8 sequences by their lead byte, the double-byte
// sets of East Asia (GBK, Big5, ...) by a lead byte above 0x80.
std::size_t character_length(const std::string& bytes, std::size_t at, bool utf8)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 1;
    if (utf8)
        length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    else if (lead > 0x80)
        length = 2;
    // Cuts the length at the end of the text, so a truncated last character can't carry the caller
    // past it.
    return std::min(length, bytes.size() - at);
}

// Encoded words ("=?charset?B?...?=") of at most the allowed length,
// separated by a fold (a new line and a blank), which readers drop
// between encoded words.
std::string encoded_words(const std::string& text, const std::string& charset)
{
    const std::string prefix = "=?" + charset + "?B?";
    // The subtraction is unsigned and would wrap for a very long charset name; the 40 characters
    // mime_charset_name allows still leave 28.
    const std::size_t room = kEncodedWordLimit - prefix.size() - 2;  // for "?="
    // Base64 turns 3 bytes into 4 letters, so only whole groups count. For UTF-8 the prefix takes
    // 10, room is 63, and 63 / 4 * 3 gives 45 bytes: 60 letters, or 72 with the framing.
    const std::size_t bytes_per_word = std::max<std::size_t>(room / 4 * 3, 4);
    const bool utf8 = strcasecmp(charset.c_str(), "UTF-8") == 0;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = at;
        while (end < text.size()) {
            std::size_t next = end + character_length(text, end, utf8);
            // The end > at test lets the first character in whatever its length, so each word
            // makes progress and the outer loop ends.
            if (next - at > bytes_per_word && end > at)
                break;
            end = next;
        }
        if (!out.empty())
            out += "\r\n ";
        out += prefix + base64(text.substr(at, end - at)) + "?=";
        at = end;
    }
    return out;
}

// The percent sign is not in the list of kept characters, so it is escaped too and decoding stays
// unambiguous. The two UTF-8 bytes C3 A9 become "%C3%A9".
std::string percent_encoded(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("!#$&+-.^_`|~", c) != nullptr) {
            out += c;
        } else {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out;
}

// Escapes only quotes and backslashes. Control characters would pass through, so callers test
// is_plain_printable first.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

// Both spellings of UTF-8 become the one that encoded_words compares with. Other names are checked
// for length and characters, not for being a known charset; a "?" is refused because it would end
// the charset field of an encoded word.
std::optional<std::string> mime_charset_name(const std::string& name)
{
    if (strcasecmp(name.c_str(), "utf8") == 0 || strcasecmp(name.c_str(), "utf-8") == 0)
        return std::string("UTF-8");
    if (name.empty() || name.size() > 40)
        return std::nullopt;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr("-_.:+", c) == nullptr)
            return std::nullopt;
    }
    return name;
}

// Needs exactly one "@" with something on both sides. "a@b" passes, since the domain's form is not
// examined; "Ann <a@b>" fails on the blank and the brackets.
bool is_plain_mail_address(const std::string& address)
{
    const auto at = address.find('@');
    if (at == std::string::npos || at == 0 || at + 1 == address.size() || address.find('@', at + 1) != std::string::npos)
        return false;
    return std::all_of(address.begin(), address.end(), [](char c) {
        return c > 0x20 && c < 0x7f && std::strchr("<>()[],;:\\\"", c) == nullptr;
    });
}

std::string unstructured_header_value(const std::string& text, const std::string& charset)
{
    // Plain text containing "=?" is encoded as well, or a reader could take it for an encoded
    // word.
    if (is_plain_printable(text) && text.find("=?") == std::string::npos)
        return text;
    return encoded_words(text, charset);
}

std::string named_mailbox(const std::string& name, const std::string& address, const std::string& charset)
{
    if (name.empty())
        return "<" + address + ">";
    // Encoded words stay outside quotes, because readers don't decode them inside a quoted string.
    const std::string shown = is_plain_printable(name) && name.find("=?") == std::string::npos
                                  ? quoted(name)
                                  : encoded_words(name, charset);
    return shown + " <" + address + ">";
}

std::string attachment_disposition(const std::string& file_name)
{
    if (is_plain_printable(file_name))
        return "attachment; filename=" + quoted(file_name);
    // The charset label is fixed and the bytes are not converted, so the name must already be
    // UTF-8.
    return "attachment; filename*=UTF-8''" + percent_encoded(file_name);
}

std::string new_message_id(const std::string& sender_address)
{
    unsigned char random[12] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        std::memset(random, 0, sizeof random);  // still unique enough with the time
    std::string id = "<" + std::to_string(std::time(nullptr)) + ".";
    static const char digits[] = "0123456789abcdef";
    for (unsigned char byte : random) {
        id += digits[byte >> 4];
        id += digits[byte & 15];
    }
    // The part from "@" on is appended with the sign itself. Without an "@", substr would throw
    // std::out_of_range.
    return id + sender_address.substr(sender_address.find('@')) + ">";
}

std::string mail_date_now()
{
    // Own name tables keep the date in English, which strftime would not do under another locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    // UTC is what makes the literal "+0000" below true; time 0 gives "Thu, 01 Jan 1970 00:00:00
    // +0000".
    gmtime_r(&now, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

} // namespace faultpost
