#pragma once

#include "kit/attribute_values.h"
#include "kit/headless_backend.h"
#include "kit/window_impl_base.h"
#include "platform/queue/clock.h"
#include "platform/queue/message_queue.h"
#include "ui/gif_anim.h"

#include <chrono>
#include <memory>
#include <string>

// A headless window built from layout text that knows the GifAnim element,
// on a queue whose clock the test moves. Test thread only.
namespace uitest {

class GifWindow : public kit::WindowImplBase {
public:
    explicit GifWindow(std::string xml) : kit::WindowImplBase(true), xml_(std::move(xml))
    {
        SetBackendKind(kit::BackendKind::headless);
    }

    std::wstring_view GetWindowClassName() const override { return L"GifWindow"; }
    std::wstring GetSkinFile() override { return L"gif-test"; }
    std::optional<std::string> GetSkinXml() const override { return xml_; }
    kit::CControlUI* CreateControl(std::wstring_view name) override
    {
        return kit::equals_ignoring_case(name, L"GifAnim") ? new kit::CGifAnimUI : nullptr;
    }

    kit::CPaintManagerUI& pm() { return m_PaintManager; }
    kit::HeadlessBackend* headless() { return static_cast<kit::HeadlessBackend*>(GetBackend()); }
    kit::CGifAnimUI* anim(std::wstring_view name = L"anim")
    {
        return static_cast<kit::CGifAnimUI*>(m_PaintManager.FindControl(name));
    }

private:
    std::string xml_;
};

// The queue of the test thread, timed by a manual clock.
struct ManualQueue {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    platform::MessageQueue queue{clock};

    void advance(int ms)
    {
        clock->advance(std::chrono::milliseconds(ms));
        queue.dispatch_pending();
    }
};

} // namespace uitest
