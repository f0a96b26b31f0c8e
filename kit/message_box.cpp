/*
 * Shows a modal box with a text and an OK button, and lets other code read what an open box says.
 * MessageBoxW builds the window as a local object and waits in ShowModal; InitWindow fills the
 * controls from the stored strings. message_box_texts sends the box a message, which
 * HandleCustomMessage answers from the same strings.
 */
#include "kit/message_box.h"

#include "kit/control.h"
#include "kit/window_impl_base.h"
#include "kit/window_messages.h"
#include "platform/queue/window_registry.h"

namespace kit {
namespace {

// The box's layout: a draggable caption band, the text, and the OK button.
// Texts are set after loading, so they never pass through XML.
constexpr const char* kLayout = R"(<Window size="340,170" roundcorner="4,4">
  <Font id="0" name="微软雅黑" size="13" default="true"/>
  <Font id="1" name="微软雅黑" size="14" bold="true"/>
  <VerticalLayout bkcolor="#fffafafa" bordercolor="#ffb0b0b0" bordersize="1">
    <HorizontalLayout height="34" bkcolor="#ffe8ecf0" draggable="true" inset="12,0,6,0">
      <Label name="caption" font="1" textcolor="#ff202020" mouse="false"/>
      <Button name="closebtn" width="26" height="26" padding="0,4,0,0" text="×" align="center" textcolor="#ff606060" hottextcolor="#ffd03030"/>
    </HorizontalLayout>
    <RichEdit name="text" padding="20,16,20,8" font="0" textcolor="#ff202020" align="center" mouse="false"/>
    <HorizontalLayout height="50" inset="0,8,0,12">
      <Control/>
      <Button name="okbtn" width="90" text="确定" align="center" valign="vcenter" font="0" bkcolor="#ff1e88e5" textcolor="#ffffffff" hottextcolor="#ffe0f0ff" borderround="4,4"/>
      <Control/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

class MessageBoxWindow final : public WindowImplBase {
public:
    MessageBoxWindow(std::wstring_view text, std::wstring_view caption)
        : WindowImplBase(true), text_(text), caption_(caption)
    {
    }

    std::wstring_view GetWindowClassName() const override { return L"MessageBox"; }
    std::wstring GetSkinFile() override { return L"MessageBox"; }
    std::optional<std::string> GetSkinXml() const override { return std::string(kLayout); }

    void InitWindow() override
    {
        if (CControlUI* c = m_PaintManager.FindControl(L"caption"))
            c->SetText(caption_);
        if (CControlUI* t = m_PaintManager.FindControl(L"text"))
            t->SetText(text_);
        if (CControlUI* ok = m_PaintManager.FindControl(L"okbtn"))
            m_PaintManager.SetFocusNeeded(ok);
    }

    LResult HandleCustomMessage(platform::MessageId msg, WParam wParam, LParam lParam, bool& handled) override
    {
        // lParam carries the address of the sender's MessageBoxTexts, filled in the struct's
        // order: caption, then text. Answering 1 tells the sender that the struct was filled; a
        // null address goes to the base class instead.
        if (msg == WM_KIT_BOX_TEXTS && lParam) {
            *reinterpret_cast<MessageBoxTexts*>(lParam) = {caption_, text_};
            handled = true;
            return 1;
        }
        return WindowImplBase::HandleCustomMessage(msg, wParam, lParam, handled);
    }

    LResult ResponseDefaultKeyEvent(WParam key) override
    {
        // With a single button, Enter and Escape mean the same, and both end with IDOK.
        if (key == VK_RETURN || key == VK_ESCAPE) {
            Close(IDOK);
            return 1;
        }
        return 0;
    }

    void OnClick(TNotifyUI& msg) override
    {
        // Only OK is settled here; a click on closebtn goes on to the base class.
        if (msg.pSender && msg.pSender->GetName() == L"okbtn")
            Close(IDOK);
        else
            WindowImplBase::OnClick(msg);
    }

private:
    std::wstring text_;
    std::wstring caption_;
};

} // namespace

std::optional<MessageBoxTexts> message_box_texts(platform::WindowHandle box)
{
    MessageBoxTexts texts;
    std::optional<LResult> answered =
        platform::send_message(box, WM_KIT_BOX_TEXTS, 0, reinterpret_cast<LParam>(&texts));
    // The answer 1 is the sign that texts was filled. No answer, or another number, means the
    // window did not respond as a message box, so the struct is not returned.
    if (!answered || *answered != 1)
        return std::nullopt;
    return texts;
}

int MessageBoxW(platform::WindowHandle owner, std::wstring_view text, std::wstring_view caption, unsigned)
{
    MessageBoxWindow box(text, caption);
    if (!box.Create(owner, caption, UI_WNDSTYLE_DIALOG, 0))
        return 0;
    box.CenterWindow();
    // ShowModal has to finish before the local box is destroyed. Its result is not needed, as IDOK
    // is returned however the box was closed.
    box.ShowModal();
    return IDOK;
}

} // namespace kit
