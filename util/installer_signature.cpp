/*
 * Judges an installer's Authenticode signature and starts the file only on a valid verdict.
 * Checking and starting share one open descriptor: start_installer owns it, verdict_of_path fills
 * it and verdict_of_open_file reads through it. The checks go from parsing to digest, signature
 * and trust, and the first to fail sets the reason.
 */
#include "util/installer_signature.h"

#include "platform/authenticode.h"
#include "platform/files.h"
#include "platform/shell_open.h"
#include "util/encoding.h"
#include "util/folders.h"
#include "util/support_log.h"
#include "util/tool_settings.h"

namespace util {
namespace {

platform::TrustPolicy installer_trust_policy()
{
    const ToolSettings& settings = tool_settings();
    return {settings.trusted_ca_file, settings.trusted_ca_path, settings.accepted_publisher};
}

// The steps of platform::authenticode_valid, one by one, so that a failure
// can say which one it was.
SignatureVerdict verdict_of_open_file(int fd)
{
    // The verdict starts as not valid, so a failing step only has to set its reason.
    SignatureVerdict verdict;
    platform::FdSource source(fd);
    if (!source.valid()) {
        verdict.reason = "the file cannot be read";
        return verdict;
    }
    std::optional<platform::SignedImage> image = platform::parse_signed_image(source);
    if (!image) {
        verdict.reason = "no usable Authenticode signature (not a PE image, unsigned, malformed or a weak digest)";
        return verdict;
    }
    // Taken before the remaining checks so that a failed verdict can still name a signer; the name
    // proves nothing until valid is true.
    verdict.signer = platform::signer_subject(*image);
    if (!platform::image_digest_matches(source, *image))
        verdict.reason = "the file's contents do not match the signed image hash";
    else if (!platform::signature_verifies(*image))
        verdict.reason = "the signature does not verify with the signer's certificate";
    else if (!platform::signer_trusted(*image, installer_trust_policy()))
        verdict.reason = "the signer is not trusted or not the accepted publisher";
    else
        verdict.valid = true;
    return verdict;
}

// The descriptor is handed back through `fd`, so the caller decides how long the checked file
// stays open.
SignatureVerdict verdict_of_path(const std::wstring& path, platform::UniqueFd& fd)
{
    fd = platform::open_file_to_start(path);
    if (!fd)
        return {false, {}, "the file is missing or cannot be opened"};
    return verdict_of_open_file(fd.get());
}

} // namespace

bool installer_signature_valid(const std::wstring& path)
{
    platform::UniqueFd fd = platform::open_file_to_start(path);
    if (!fd)
        return false;
    platform::FdSource source(fd.get());
    return source.valid() && platform::authenticode_valid(source, installer_trust_policy());
}

SignatureVerdict installer_signature_verdict(const std::wstring& path)
{
    platform::UniqueFd fd;
    return verdict_of_path(path, fd);
}

std::string signature_line(const std::wstring& path, const SignatureVerdict& verdict)
{
    std::string line = "signature of " + std::string(bytes_of(wide_to_utf8(file_name_of(path)))) + ": ";
    if (verdict.valid)
        return line + "valid, signed by " + verdict.signer;
    line += "not valid: " + verdict.reason;
    // The signer is empty when the file could not be opened, read or parsed.
    if (!verdict.signer.empty())
        line += " (signer " + verdict.signer + ")";
    return line;
}

bool start_installer(const std::wstring& path)
{
    platform::UniqueFd fd;
    const SignatureVerdict verdict = verdict_of_path(path, fd);
    // Logged before the verdict is acted on, so a refused installer leaves its reason behind.
    support_line("installer to start: " + signature_line(path, verdict));
    if (!verdict.valid)
        return false;
    // Takes the descriptor that was just checked; opening the path again here could start a
    // different file.
    if (!platform::shell_open(fd.get())) {
        support_line("the installer could not be started");
        return false;
    }
    support_line("the installer was started");
    return true;
}

} // namespace util
