#include "ui/main_wnd.h"

#include "channels/config_store.h"
#include "download/data_manager.h"
#include "kit/attribute_values.h"
#include "kit/button.h"
#include "kit/edit.h"
#include "kit/label.h"
#include "kit/option.h"
#include "kit/progress.h"
#include "kit/rich_edit.h"
#include "platform/ipc/mailbox.h"
#include "ui/gif_anim.h"
#include "ui/setting_wnd.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

namespace {

constexpr int kLayoutResource = 101;

// Copies `value` into a fixed field, cut to fit with its terminator.
void copy_into_field(wchar_t (&field)[CMainWnd::kArgumentFieldSize], std::wstring_view value)
{
    std::size_t n = std::min(value.size(), CMainWnd::kArgumentFieldSize - 1);
    std::wmemcpy(field, value.data(), n);
    field[n] = L'\0';
}

} // namespace

CMainWnd::CMainWnd() : kit::WindowImplBase(true)
{
    EnableShadow(true);
    proxy = util::config_load_proxy();
}

CMainWnd::~CMainWnd()
{
    mailbox_.reset();
    // The secret does not outlive the window in memory the allocator reuses;
    // explicit_bzero is not optimised away as a store to a dying object.
    explicit_bzero(m_password, sizeof m_password);
}

std::wstring_view CMainWnd::GetWindowClassName() const
{
    return L"MainWnd";
}

std::wstring CMainWnd::GetSkinFile()
{
    kit::CDuiString name;
    name.Format(L"%d", kLayoutResource);
    return name.str();
}

kit::ResourceType CMainWnd::GetResourceType() const
{
    return kit::UILIB_RESOURCE;
}

void CMainWnd::SetAccount(std::wstring_view account)
{
    copy_into_field(m_account, account);
}

void CMainWnd::SetPassword(std::wstring_view password)
{
    copy_into_field(m_password, password);
}

// The control of that name when it is of the expected kind, else none.
// Runs while the kit creates the window, once the layout is built. The
// order matters: the download manager must know this window before a job
// can start.
void CMainWnd::InitWindow()
{
    AttachButtons();
    FindStatusControls();
    FindAccountControls();
    auto_start = m_account[0] != L'\0' && m_password[0] != L'\0';
    if (AcountEdit)
        AcountEdit->SetText(m_account);
    if (PasswordEdit)
        PasswordEdit->SetText(m_password);

    CDataManager::GetInstance().SetNotifyWindow(GetHWND());
    // The relay programs report to this window from their own processes.
    // Without a mailbox (no runtime folder) their starts time out instead.
    mailbox_ = platform::ipc::Mailbox::open_for_windows(util::runtime_dir());

    GifAnim = FindControlAs<kit::CGifAnimUI>(L"GifAnim", L"GifAnim");
    if (GifAnim)
        GifAnim->Stop();
    if (auto_start)
        StartDownload();
}

// A layout without one of the buttons leaves that button without a handler.
void CMainWnd::AttachButtons()
{
    for (const wchar_t* name : {L"CloseBtn", L"ExitBtn"})
        if (kit::CControlUI* button = m_PaintManager.FindControl(name))
            button->OnNotify += kit::MakeDelegate(this, &CMainWnd::OnCloseClick);
    UpdateBtn = FindControlAs<kit::CButtonUI>(L"UpdateBtn", L"Button");
    if (UpdateBtn)
        UpdateBtn->OnNotify += kit::MakeDelegate(this, &CMainWnd::OnUpdateClick);
    ComSettingBtn = FindControlAs<kit::CButtonUI>(L"ComSettingBtn", L"Button");
    if (ComSettingBtn)
        ComSettingBtn->OnNotify += kit::MakeDelegate(this, &CMainWnd::OnSettingClick);
    m_PaintManager.SetFocusNeeded(UpdateBtn);
    RetryGlyphBtn = FindControlAs<kit::CButtonUI>(L"RetryGlyphBtn", L"Button");
    if (RetryGlyphBtn)
        RetryGlyphBtn->OnNotify += kit::MakeDelegate(this, &CMainWnd::OnUpdateClick);
    SettingGlyphBtn = FindControlAs<kit::CButtonUI>(L"SettingGlyphBtn", L"Button");
    if (SettingGlyphBtn)
        SettingGlyphBtn->OnNotify += kit::MakeDelegate(this, &CMainWnd::OnSettingClick);
}

void CMainWnd::FindStatusControls()
{
    UpdateNews = FindControlAs<kit::CLabelUI>(L"UpdateNews", L"Label");
    AnnouncementNews = FindControlAs<kit::CRichEditUI>(L"AnnouncementNews", L"RichEdit");
    UpdateProgress = FindControlAs<kit::CProgressUI>(L"UpdateProgress", L"Progress");
    if (UpdateProgress)
        UpdateProgress->SetValue(0);
}

void CMainWnd::FindAccountControls()
{
    AcountEdit = FindControlAs<kit::CEditUI>(L"AcountEdit", L"Edit");
    PasswordEdit = FindControlAs<kit::CEditUI>(L"PasswordEdit", L"Edit");
    OpenSoftWareChkBox = FindControlAs<kit::COptionUI>(L"OpenSoftWareChkBox", L"Option");
    if (OpenSoftWareChkBox)
        OpenSoftWareChkBox->Selected(true);
    BgLogTextLabel = FindControlAs<kit::CLabelUI>(L"BgLogTextLabel", L"Label");
    UpdateProcess = m_PaintManager.FindControl(L"UpdateProcess");
    EditProcess = m_PaintManager.FindControl(L"EditProcess");
}

kit::LResult CMainWnd::ResponseDefaultKeyEvent(kit::WParam key)
{
    // Enter clicks the update button whatever its state; Escape does
    // nothing, so the window never closes by a stray key.
    if (key == kit::VK_RETURN && UpdateBtn)
        m_PaintManager.SendNotify(UpdateBtn, kit::NotifyClick, 0, 0, false);
    return 0;
}

// F2 opens the settings as the title row's settings button does, and only
// when that button is there to click: hidden while busy, or while a modal
// window has this one's input, it does nothing.
kit::LResult CMainWnd::HandleMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam)
{
    if (msg == kit::WM_KEYDOWN && wParam == kit::VK_F2) {
        if (m_PaintManager.IsInputEnabled() && SettingGlyphBtn && SettingGlyphBtn->IsVisible())
            m_PaintManager.SendNotify(SettingGlyphBtn, kit::NotifyClick, 0, 0, false);
        return 0;
    }
    return kit::WindowImplBase::HandleMessage(msg, wParam, lParam);
}

kit::CControlUI* CMainWnd::CreateControl(std::wstring_view class_name)
{
    if (kit::equals_ignoring_case(class_name, L"GifAnim"))
        return new kit::CGifAnimUI;
    return nullptr;
}

int CMainWnd::RunModal()
{
    StartDownload();
    if (GifAnim)
        GifAnim->Play();
    if (UpdateProgress)
        UpdateProgress->SetValue(0);
    SetStatusText(L"准备开始下载文件...");
    return ShowModal();
}

void CMainWnd::StartDownload()
{
    SetBusy();
    job_running_ = true;
    CDataManager& manager = CDataManager::GetInstance();
    if (proxy.type != ProxyInfo::kNone)
        manager.SetProxy(proxy);
    manager.Start();
}

void CMainWnd::SetStatusText(std::wstring_view text)
{
    if (UpdateNews)
        UpdateNews->SetText(text);
    EchoLine(text);
}

void CMainWnd::EchoLine(std::wstring_view text)
{
    if (!status_echo_)
        return;
    util::Utf8String line = util::wide_to_utf8(std::wstring(text));
    std::fwrite(line.data(), 1, line.size(), status_echo_);
    std::fputc('\n', status_echo_);
    std::fflush(status_echo_);
}

void CMainWnd::SetBusy()
{
    if (UpdateBtn)
        UpdateBtn->SetEnabled(false);
    if (UpdateProcess)
        UpdateProcess->SetVisible(true);
    if (EditProcess)
        EditProcess->SetVisible(false);
    if (ComSettingBtn)
        ComSettingBtn->SetVisible(false);
    for (kit::CButtonUI* twin : {RetryGlyphBtn, SettingGlyphBtn})
        if (twin)
            twin->SetVisible(false);
}

void CMainWnd::SetIdle()
{
    if (UpdateBtn)
        UpdateBtn->SetEnabled(true);
    if (UpdateProcess)
        UpdateProcess->SetVisible(false);
    if (EditProcess)
        EditProcess->SetVisible(true);
    if (ComSettingBtn)
        ComSettingBtn->SetVisible(true);
    for (kit::CButtonUI* twin : {RetryGlyphBtn, SettingGlyphBtn})
        if (twin)
            twin->SetVisible(true);
}

bool CMainWnd::OnCloseClick(kit::TNotifyUI& msg)
{
    if (msg.nType == kit::NotifyClick)
        PostMessage(platform::WM_CLOSE, 1, 0);
    return true;
}

bool CMainWnd::OnUpdateClick(kit::TNotifyUI& msg)
{
    if (msg.nType == kit::NotifyClick) {
        StartDownload();
        if (GifAnim)
            GifAnim->Play();
    }
    return true;
}

// The settings window works on a copy of the proxy, which comes back
// whatever happened there; the job is not restarted and nothing is written.
bool CMainWnd::OnSettingClick(kit::TNotifyUI& msg)
{
    if (msg.nType != kit::NotifyClick)
        return true;
    auto settings = std::make_unique<SettingWnd>(proxy);
    // On the same kind of display as this window.
    settings->SetBackendKind(GetBackendKind());
    if (settings->Create(GetHWND(), L"通讯设置", kit::WS_VISIBLE | kit::WS_OVERLAPPEDWINDOW, kit::WS_EX_WINDOWEDGE)) {
        settings->CenterWindow();
        open_settings_ = settings.get();
        settings->ShowModal();
        open_settings_ = nullptr;
    }
    proxy = settings->GetProxyInfo();
    // A close request that came while the settings were open is taken up
    // now, by the loop of this window, as if it came just now.
    if (std::optional<kit::WParam> close = std::exchange(close_after_settings_, std::nullopt))
        PostMessage(platform::WM_CLOSE, *close, 0);
    return true;
}
