#include "timestamp_authority.h"

#include <cstdlib>

namespace sigtest {

std::optional<TimestampAuthority> TimestampAuthority::start(const Options& options)
{
    auto work = std::make_unique<testsupport::TempDir>();
    std::vector<std::string> argv = {TSA_SERVER_PATH, "--cert", options.cert, "--key", options.key,
                                     "--work", work->path(), "--days-ago", std::to_string(options.days_ago)};
    if (!options.chain.empty())
        argv.insert(argv.end(), {"--chain", options.chain});
    if (options.wrong_imprint)
        argv.push_back("--wrong-imprint");
    if (options.among_faketime_leftovers)
        argv.insert(argv.begin(), WITH_FAKETIME_LEFTOVERS_PATH);
    testsupport::ChildProcess::Options child_options;
    child_options.capture_stdout = true;
    auto process = testsupport::ChildProcess::start(argv, child_options);
    if (!process)
        return std::nullopt;
    auto line = process->read_line(std::chrono::seconds(10));
    if (!line || line->rfind("PORT ", 0) != 0)
        return std::nullopt;
    const auto port = static_cast<uint16_t>(std::strtoul(line->c_str() + 5, nullptr, 10));
    if (port == 0)
        return std::nullopt;
    return TimestampAuthority(std::move(work), std::move(*process), port);
}

std::string TimestampAuthority::log() const
{
    return testsupport::read_file(work_->file("tsa.log"));
}

} // namespace sigtest
