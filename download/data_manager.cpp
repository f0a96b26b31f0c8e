#include "download/data_manager.h"

#include "crash/crash_registration.h"
#include "download/curl_handle_pool.h"
#include "download/download_notify.h"
#include "download/http_download.h"
#include "download/resolve_ipv4.h"
#include "platform/files.h"
#include "platform/queue/window_registry.h"
#include "util/folders.h"
#include "util/format.h"
#include "util/encoding.h"
#include "util/installer_signature.h"
#include "util/support_log.h"
#include "util/text_edit.h"
#include "util/tool_settings.h"

#include <ctime>

namespace {

constexpr wchar_t kFolderName[] = L"QXDownload_temp";
constexpr wchar_t kInstallerName[] = L"QXSW_INST.exe";
constexpr wchar_t kServerInstallerPath[] = L"QXSW_INST_21.exe?v=";
constexpr size_t kMaxText = 1022;
constexpr wchar_t kNoServerAddress[] =
    L"未设置安装包的下载地址(installer_base_url)，无法下载，请联系您的客服。";

// The download folder must be a real folder of the user's own that nobody
// else can write to, so that no one can plant or swap the installer.
bool make_private_folder(const std::wstring& path)
{
    return platform::ensure_owned_directory(path);
}

std::string utf8_of(const std::wstring& text)
{
    return std::string(util::bytes_of(util::wide_to_utf8(text)));
}

} // namespace

CDataManager& CDataManager::GetInstance()
{
    return util::LazySingleton<CDataManager>::instance();
}

CDataManager::CDataManager()
    : base_folder_(util::temp_dir()),
      installer_base_url_(util::tool_settings().installer_base_url),
      worker_([this] { WorkerLoop(); })
{
    // The handle pool exists before this manager registers its own cleanup
    // (after this constructor). The cleanup list destroys the newest first,
    // so the manager, and with it the worker and its transfers, always goes
    // before the pool the transfers borrow handles from.
    util::CurlHandlePool::instance();
}

CDataManager::~CDataManager()
{
    stop_transfers_.request_stop();
    signals_.signal_stop();
    if (worker_.joinable())
        worker_.join();
}

void CDataManager::SetNotifyWindow(platform::WindowHandle window)
{
    window_thread_.check();
    notify_window_.store(window);
}

bool CDataManager::IsBusy() const
{
    return busy_.load();
}

void CDataManager::SetProxy(const ProxyInfo& proxy)
{
    window_thread_.check();
    ProxyInfo resolved = proxy;
    resolved.address = util::resolve_ipv4(proxy.address);
    signals_.offer_proxy(resolved);
}

// Worker only.
void CDataManager::UseProxy(const ProxyInfo& proxy)
{
    proxy_ = proxy;
    proxy_.address = util::resolve_ipv4(proxy.address);
}

void CDataManager::Start()
{
    window_thread_.check();
    signals_.signal_start();
}

int CDataManager::OnExtractProgress(const std::wstring& archive, int entries)
{
    std::wstring text = util::format_wide(L"正在解压:[%ls], 共有%d个子文件，请耐心等待",
                                          util::file_name_of(archive).c_str(), entries);
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    return static_cast<int>(SendText(NOTIFY_STATUS, text));
}

void CDataManager::WorkerLoop()
{
    crash::install_crash_filter_on_thread();
    for (;;) {
        JobSignals::Taken taken = signals_.wait();
        if (taken.signal != JobSignals::Signal::Start)
            return;
        if (taken.proxy) {
            proxy_ = *taken.proxy;
            route_ = util::route_of_handed_proxy(proxy_, util::tool_settings());
        }
        busy_.store(true);
        RunJob();
        busy_.store(false);
    }
}

void CDataManager::RunJob()
{
    if (!PrepareDownloadFolder())
        return;
    download_folder_ = base_folder_ + kFolderName + L"/";
    ++jobs_run_;
    attempts_in_job_ = 0;
    job_started_ = std::chrono::steady_clock::now();
    SendNotify(NOTIFY_JOB_STARTED, 0);

    std::wstring error;
    if (DownloadInstaller(error)) {
        util::support_line("job " + std::to_string(jobs_run_) + " succeeded: the installer is in place");
        AdvanceFallback(Attempt::Succeeded);
        PostNotify(NOTIFY_DONE, 0);
    } else {
        util::support_line("job " + std::to_string(jobs_run_) + " failed: " + utf8_of(error));
        SendText(NOTIFY_FAILED, error);
    }
}

// False when the job must end: the folder could not be made and the window
// has been told why. Without a window the job goes on regardless.
bool CDataManager::PrepareDownloadFolder()
{
    std::wstring folder = base_folder_ + kFolderName;
    if (make_private_folder(folder) || !notify_window_.load())
        return true;

    SendText(NOTIFY_STATUS, L"创建升级目录失败，尝试临时目录");
    std::wstring temp = util::temp_dir();
    if (temp.empty()) {
        SendText(NOTIFY_FAILED, L"获取临时目录失败，请尝试更换为非系统目录");
        return false;
    }
    if (!make_private_folder(temp + kFolderName)) {
        SendText(NOTIFY_FAILED, L"创建升级目录失败，请尝试更换为非系统目录");
        return false;
    }
    return true;
}

bool CDataManager::DownloadInstaller(std::wstring& error)
{
    for (;;) {
        // The routes are raced, and the ladder climbed, within an attempt;
        // a complete answer that is not a verified installer climbs here.
        switch (DownloadFile(kInstallerName, InstallerUrl(), error)) {
        case FileResult::Placed:
            return true;
        case FileResult::NoRouteDelivered:
            return false;
        case FileResult::NotPlaced:
            break;
        }
        if (stop_transfers_.stop_requested() || AdvanceFallback(Attempt::Failed) != Next::RetryNow)
            return false;
    }
}

std::wstring CDataManager::InstallerUrl() const
{
    return installer_base_url_ + kServerInstallerPath +
           util::format_wide(L"%lld", static_cast<long long>(std::time(nullptr)));
}

// The one place the fallback ladder moves. A failure (or a route that
// stays silent too long, see RaceRoutes) climbs one rung: the relay is
// tried at once, the channels are asked of the window, which brings them
// into the running job or a later one. A success lets go of the channels;
// the relay, once applied, stays for the rest of the run.
CDataManager::Next CDataManager::AdvanceFallback(Attempt attempt)
{
    if (attempt == Attempt::Succeeded) {
        if (fallback_ > Fallback::Relay)
            fallback_ = Fallback::Relay;
        SendNotify(NOTIFY_GREEN_CHANNEL, 0);
        SendNotify(NOTIFY_ENHANCED_CHANNEL, 0);
        return Next::EndJob;
    }
    switch (fallback_) {
    case Fallback::Direct:
        fallback_ = Fallback::Relay;
        UseRelay();
        return Next::RetryNow;
    case Fallback::Relay:
        fallback_ = Fallback::GreenChannel;
        util::support_line("asking for the green channel");
        PostNotify(NOTIFY_GREEN_CHANNEL, 1);
        return Next::EndJob;
    case Fallback::GreenChannel:
        fallback_ = Fallback::EnhancedChannel;
        util::support_line("asking for the enhanced channel");
        PostNotify(NOTIFY_ENHANCED_CHANNEL, 1);
        return Next::EndJob;
    case Fallback::EnhancedChannel:
        break;
    }
    return Next::EndJob;
}

CDataManager::FileResult CDataManager::DownloadFile(const std::wstring& name, const std::wstring& url, std::wstring& error)
{
    std::wstring final_path = download_folder_ + name;
    if (platform::is_non_directory_entry(final_path)) {
        // Only a verified installer counts as already downloaded; anything
        // else (a captive portal's page, a damaged file) is fetched again.
        const util::SignatureVerdict verdict = util::installer_signature_verdict(final_path);
        util::support_line("already downloaded: " + util::signature_line(final_path, verdict));
        if (verdict.valid)
            return FileResult::Placed;
        platform::remove_file(final_path);
    }

    if (installer_base_url_.empty()) {
        error = kNoServerAddress;
        return FileResult::NoRouteDelivered;
    }

    std::wstring temp_path = final_path;
    bool rename_armed = temp_path.find(L".exe") != std::wstring::npos;
    if (rename_armed)
        util::replace_all(temp_path, L".exe", L".tmp");

    const util::ResumableDownload::Outcome outcome = RaceRoutes(temp_path, url, error);
    if (!outcome.complete)
        return FileResult::NoRouteDelivered;
    if (!rename_armed)
        return FileResult::Placed;
    if (PlaceVerifiedInstaller(temp_path, final_path, name, error))
        return FileResult::Placed;
    // A file that picked up an earlier transfer and does not verify may be
    // two wholes spliced: it goes, and the next job starts from zero.
    if (outcome.resumed_from && !outcome.started_over)
        platform::remove_file(temp_path);
    return FileResult::NotPlaced;
}

// The downloaded file becomes the installer only when its signature holds:
// any complete answer counts as a download, so an error page must never
// take the installer's place.
bool CDataManager::PlaceVerifiedInstaller(const std::wstring& temp_path, const std::wstring& final_path,
                                          const std::wstring& name, std::wstring& error)
{
    const util::SignatureVerdict verdict = util::installer_signature_verdict(temp_path);
    util::support_line(util::signature_line(temp_path, verdict));
    if (!verdict.valid) {
        error = L"下载的安装包签名校验失败, 文件可能已损坏或被篡改:" + name;
        return false;
    }
    // A read-only file needs no clearing first: replacing it depends on
    // the folder's permissions alone.
    platform::remove_file(final_path);
    if (!platform::rename_file(temp_path, final_path)) {
        error = L"重命名文件失败, 请重启计算机或关闭杀毒软件再试:" + name;
        return false;
    }
    return true;
}

void CDataManager::UseRelay()
{
    const util::ToolSettings& settings = util::tool_settings();
    ProxyInfo relay;
    relay.address = settings.relay_server_host;
    relay.port = settings.relay_server_port;
    relay.enabled = true;
    relay.user = settings.relay_server_user;
    relay.password = settings.relay_server_password;
    relay.type = ProxyInfo::kSocks5;
    UseProxy(relay);
    // A name with one address goes as before, by that IPv4 address; a
    // name that does not resolve leaves the attempt without proxy.
    relay_addresses_.clear();
    if (!proxy_.address.empty())
        relay_addresses_ = platform::lookup_stream_addresses(std::string(util::bytes_of(relay.address)),
                                                             static_cast<unsigned short>(relay.port));
    route_ = util::Route::RelayServer;
}

platform::LResult CDataManager::SendNotify(platform::WParam code, platform::LParam value)
{
    platform::WindowHandle window = notify_window_.load();
    if (!window)
        return 0;
    return platform::send_message(window, WM_DOWNLOAD_NOTIFY, code, value).value_or(0);
}

platform::LResult CDataManager::SendText(platform::WParam code, const std::wstring& text)
{
    return SendNotify(code, reinterpret_cast<platform::LParam>(text.c_str()));
}

void CDataManager::PostNotify(platform::WParam code, platform::LParam value)
{
    if (platform::WindowHandle window = notify_window_.load())
        platform::post_message(window, WM_DOWNLOAD_NOTIFY, code, value);
}
