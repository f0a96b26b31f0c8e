#pragma once

#include "kit/attribute_values.h"
#include "kit/headless_backend.h"
#include "kit/label.h"
#include "kit/progress.h"
#include "kit/window_impl_base.h"
#include "kit/window_messages.h"
#include "ui/gif_anim.h"

#include <cairo.h>

#include <cstdint>
#include <string_view>
#include <vector>

// The main window's layout (resource 101) with its background playing from
// the start, without the update flow behind it: the window the animation
// is seen in. With `full_repaints` every paint repaints the whole window,
// as a reference for what painting only the changes must show. Test
// thread only.
namespace uitest {

class BackgroundWindow : public kit::WindowImplBase {
public:
    BackgroundWindow(kit::BackendKind kind, bool full_repaints)
        : kit::WindowImplBase(true), full_repaints_(full_repaints)
    {
        SetBackendKind(kind);
    }

    std::wstring_view GetWindowClassName() const override { return L"BackgroundWindow"; }
    std::wstring GetSkinFile() override { return L"101"; }
    kit::ResourceType GetResourceType() const override { return kit::UILIB_RESOURCE; }
    kit::CControlUI* CreateControl(std::wstring_view name) override
    {
        return kit::equals_ignoring_case(name, L"GifAnim") ? new kit::CGifAnimUI : nullptr;
    }
    void InitWindow() override
    {
        // The line along the outline that a window without a shadow gets.
        m_PaintManager.SetEdgeLine(true);
        // Text and a bar over the animation, as while downloading.
        if (auto* news = static_cast<kit::CLabelUI*>(m_PaintManager.FindControl(L"UpdateNews")))
            news->SetText(L"正在下载文件:42%");
        if (auto* progress = static_cast<kit::CProgressUI*>(m_PaintManager.FindControl(L"UpdateProgress")))
            progress->SetValue(42);
    }

    kit::CPaintManagerUI& pm() { return m_PaintManager; }
    kit::HeadlessBackend* headless() { return static_cast<kit::HeadlessBackend*>(GetBackend()); }
    kit::CGifAnimUI* anim() { return static_cast<kit::CGifAnimUI*>(m_PaintManager.FindControl(L"GifAnim")); }
    kit::CLabelUI* news() { return static_cast<kit::CLabelUI*>(m_PaintManager.FindControl(L"UpdateNews")); }

    // The window's picture as last painted, 0xAARRGGBB premultiplied.
    std::vector<std::uint32_t> picture()
    {
        cairo_surface_t* frame = m_PaintManager.GetFrame();
        std::vector<std::uint32_t> pixels;
        if (!frame)
            return pixels;
        cairo_surface_flush(frame);
        int w = cairo_image_surface_get_width(frame), h = cairo_image_surface_get_height(frame);
        int stride = cairo_image_surface_get_stride(frame);
        const unsigned char* data = cairo_image_surface_get_data(frame);
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
            pixels.insert(pixels.end(), row, row + w);
        }
        return pixels;
    }

protected:
    kit::LResult HandleMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam) override
    {
        if (msg == kit::WM_KIT_PAINT && full_repaints_) {
            kit::Size client = m_PaintManager.GetClientSize();
            m_PaintManager.Invalidate(kit::Rect{0, 0, client.cx, client.cy});
        }
        return kit::WindowImplBase::HandleMessage(msg, wParam, lParam);
    }

private:
    bool full_repaints_;
};

} // namespace uitest
