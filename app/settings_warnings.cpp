/*
 * Builds the lines in a fixed order, rejected values first and the missing address last: two
 * rejected values and no address give three lines.
 */
#include "app/settings_warnings.h"

std::vector<std::string> settings_warnings(const util::ToolSettings& settings)
{
    std::vector<std::string> lines;
    for (const std::string& rejected : settings.rejected_values)
        lines.push_back("QUpdate: " + rejected);
    if (settings.installer_base_url.empty())
        lines.push_back("QUpdate: installer_base_url is not set (sys/settings.ini beside the tool, or "
                        "QUPDATE_INSTALLER_BASE_URL): the installer cannot be downloaded.");
    return lines;
}
