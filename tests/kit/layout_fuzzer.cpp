// Feeds arbitrary bytes to the layout loader as a window layout, lays out
// what loads and paints it: nothing may crash, leak or read out of bounds.
#include "kit/control.h"
#include "kit/dialog_builder.h"
#include "kit/paint_manager.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    kit::CPaintManagerUI pm;
    kit::CDialogBuilder builder;
    std::wstring error;
    std::string_view xml(reinterpret_cast<const char*>(data), size);
    kit::CControlUI* root = builder.CreateFromText(L"fuzz", xml, nullptr, &pm, error);
    if (!root)
        return 0;
    pm.AttachDialog(root);
    kit::Size size2 = pm.GetInitSize();
    // Painting is bounded to small windows to keep each run short.
    if (size2.cx > 0 && size2.cy > 0 && size2.cx <= 600 && size2.cy <= 600) {
        pm.SetClientSize(size2);
        pm.GetPixel(0, 0);
    } else {
        root->SetPos(kit::Rect{0, 0, 300, 300});
    }
    return 0;
}
