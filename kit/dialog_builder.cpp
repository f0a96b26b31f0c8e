/*
 * Turns layout XML into a control tree. Create fetches the bytes from a resource or file and
 * passes them to CreateFromText, which runs one LayoutReader over them. Its Build parses the text,
 * sends window attributes, fonts and styles to the manager in document order, and builds the root
 * by recursion through BuildControl. Styles are looked up while a control is being built, so a
 * definition has to stand before the controls that use it. Finished controls pass upwards as raw
 * pointers that the receiver owns.
 */
#include "kit/dialog_builder.h"

#include "kit/attribute_values.h"
#include "kit/box_layouts.h"
#include "kit/button.h"
#include "kit/container.h"
#include "kit/control.h"
#include "kit/edit.h"
#include "kit/label.h"
#include "kit/option.h"
#include "kit/paint_manager.h"
#include "kit/progress.h"
#include "kit/resource_store.h"
#include "kit/rich_edit.h"
#include "platform/files.h"
#include "platform/narrow_text.h"

#include <pugixml.hpp>

#include <memory>
#include <sstream>

namespace kit {
namespace {

// Deeper nesting than this is not a layout but an attack on the stack.
constexpr int kMaxDepth = 64;
// Ends chains of `basedon`, including circular ones: with A based on B and B on A, levels 0 to 15
// are entered and level 16 is refused with a warning.
constexpr int kMaxStyleChain = 16;
// Larger windows than this are a broken layout, not a picture to allocate.
constexpr int kMaxWindowSide = 8192;

std::wstring wide(const char* utf8)
{
    return platform::utf8_to_wide(platform::Utf8String(utf8 ? utf8 : ""));
}

// Reads one layout. text_ is a view, so the text must outlive the reader; manager_ must not be
// null, while callback_ may be.
class LayoutReader {
public:
    LayoutReader(std::wstring_view name, std::string_view text, IDialogBuilderCallback* callback,
                 CPaintManagerUI* manager)
        : name_(name), text_(text), callback_(callback), manager_(manager)
    {
    }

    CControlUI* Build(std::wstring& error);

private:
    std::wstring Where(const pugi::xml_node& node) const;
    void Warn(const pugi::xml_node& node, const std::wstring& what);
    void ReadWindow(const pugi::xml_node& window);
    void ReadFont(const pugi::xml_node& font);
    void ReadDefine(const pugi::xml_node& define);
    void ApplyStyle(CControlUI* control, const pugi::xml_node& node, std::wstring_view style, int chain);
    void ApplyAttributes(CControlUI* control, const pugi::xml_node& node);
    CControlUI* BuildControl(const pugi::xml_node& node, int depth);

    std::wstring name_;
    std::string_view text_;
    IDialogBuilderCallback* callback_;
    CPaintManagerUI* manager_;
};

std::wstring LayoutReader::Where(const pugi::xml_node& node) const
{
    std::ptrdiff_t offset = node.offset_debug();
    int line = 1;
    if (offset >= 0)
        for (std::size_t i = 0; i < static_cast<std::size_t>(offset) && i < text_.size(); ++i)
            line += text_[i] == '\n';
    return L"布局 " + name_ + L" 第 " + std::to_wstring(line) + L" 行 <" + wide(node.name()) + L">";
}

void LayoutReader::Warn(const pugi::xml_node& node, const std::wstring& what)
{
    manager_->AddWarning(Where(node) + L": " + what);
}

void LayoutReader::ReadWindow(const pugi::xml_node& window)
{
    for (const pugi::xml_attribute& attr : window.attributes()) {
        std::wstring key = wide(attr.name());
        std::wstring value = wide(attr.value());
        bool ok = true;
        if (equals_ignoring_case(key, L"size")) {
            std::optional<Size> s = parse_size(value);
            // Sides from 1 to 8192 pass; 0 or 8193 is refused and the manager's size stays as it
            // was.
            ok = s && s->cx > 0 && s->cy > 0 && s->cx <= kMaxWindowSide && s->cy <= kMaxWindowSide;
            if (ok)
                manager_->SetInitSize(*s);
        } else if (equals_ignoring_case(key, L"roundcorner")) {
            std::optional<Size> s = parse_size(value);
            ok = s && s->cx >= 0 && s->cy >= 0;
            if (ok)
                manager_->SetRoundCorner(*s);
        } else if (equals_ignoring_case(key, L"caption")) {
            std::optional<Margins> m = parse_margins(value);
            ok = m.has_value();
            if (ok)
                manager_->SetCaptionRect(*m);
        } else if (equals_ignoring_case(key, L"emptycaption")) {
            std::optional<bool> b = parse_bool(value);
            ok = b.has_value();
            if (b && *b)
                manager_->SetCaptionRect(Margins{});
        } else {
            Warn(window, L"未知属性 " + key);
            continue;
        }
        if (!ok)
            Warn(window, L"属性值无效 " + key + L"=\"" + value + L"\"");
    }
}

void LayoutReader::ReadFont(const pugi::xml_node& font)
{
    FontSpec spec;
    // The attributes are collected first and registered after the loop, as `id` may come anywhere
    // in the element.
    std::optional<int> id;
    bool is_default = false;
    for (const pugi::xml_attribute& attr : font.attributes()) {
        std::wstring key = wide(attr.name());
        std::wstring value = wide(attr.value());
        bool ok = true;
        if (equals_ignoring_case(key, L"id")) {
            id = parse_int(value);
            ok = id && *id >= 0;
        } else if (equals_ignoring_case(key, L"name")) {
            spec.face = value;
        } else if (equals_ignoring_case(key, L"size")) {
            std::optional<int> size = parse_int(value);
            ok = size && *size > 0 && *size < 500;
            if (ok)
                spec.size = *size;
        } else if (equals_ignoring_case(key, L"bold") || equals_ignoring_case(key, L"underline") ||
                   equals_ignoring_case(key, L"italic") || equals_ignoring_case(key, L"default")) {
            std::optional<bool> b = parse_bool(value);
            ok = b.has_value();
            if (ok) {
                // The last branch means `default`, which the enclosing condition guarantees. A
                // flag name added there needs a branch here too, or it would set is_default.
                bool& field = equals_ignoring_case(key, L"bold")        ? spec.bold
                              : equals_ignoring_case(key, L"underline") ? spec.underline
                              : equals_ignoring_case(key, L"italic")    ? spec.italic
                                                                        : is_default;
                field = *b;
            }
        } else {
            Warn(font, L"未知属性 " + key);
            continue;
        }
        if (!ok)
            Warn(font, L"属性值无效 " + key + L"=\"" + value + L"\"");
    }
    // A negative id was already reported in the loop but still sits in `id`, so it has to be
    // stopped here before SetFont.
    if (!id || *id < 0) {
        Warn(font, L"字体缺少 id");
        return;
    }
    manager_->SetFont(*id, spec);
    if (is_default)
        manager_->SetDefaultFont(spec);
}

void LayoutReader::ReadDefine(const pugi::xml_node& define)
{
    std::wstring name = wide(define.attribute("name").value());
    if (name.empty()) {
        Warn(define, L"样式缺少 name");
        return;
    }
    CPaintManagerUI::AttributeList attributes;
    for (const pugi::xml_attribute& attr : define.attributes()) {
        std::string key = attr.name();
        if (key == "name")
            continue;
        // `basedon` is stored like other entries and resolved when the style is applied, so a base
        // style may be defined after the one that uses it, as long as both precede the control.
        attributes.emplace_back(wide(attr.name()), wide(attr.value()));
    }
    manager_->AddStyle(name, std::move(attributes));
}

void LayoutReader::ApplyStyle(CControlUI* control, const pugi::xml_node& node, std::wstring_view style, int chain)
{
    const CPaintManagerUI::AttributeList* attributes = manager_->GetStyle(style);
    if (!attributes) {
        Warn(node, L"未知样式 " + std::wstring(style));
        return;
    }
    if (chain >= kMaxStyleChain) {
        Warn(node, L"样式继承过深 " + std::wstring(style));
        return;
    }
    // A style is a copy: applying it may not change the table it lives in.
    CPaintManagerUI::AttributeList copy = *attributes;
    // The base goes first so that this style's own entries override it, wherever `basedon` stands
    // in the list. With font 0 in the base and font 1 here, the control ends with 1. Only the
    // first `basedon` is followed.
    for (const auto& [key, value] : copy) {
        if (equals_ignoring_case(key, L"basedon")) {
            ApplyStyle(control, node, value, chain + 1);
            break;
        }
    }
    for (const auto& [key, value] : copy) {
        if (equals_ignoring_case(key, L"basedon"))
            continue;
        // A refused entry does not stop the others, so a style can be used on kinds that support
        // part of it, at the price of warnings.
        if (!control->SetAttribute(key, value))
            Warn(node, L"样式 " + std::wstring(style) + L" 的属性不适用或无效 " + key + L"=\"" + value + L"\"");
    }
}

void LayoutReader::ApplyAttributes(CControlUI* control, const pugi::xml_node& node)
{
    std::wstring styles = wide(node.attribute("define").value());
    std::size_t start = 0;
    // Splits at commas, trims spaces and skips blanks: `A, ,B` applies A, then B. A trailing comma
    // puts start at the end and finishes the loop.
    while (start < styles.size()) {
        std::size_t comma = styles.find(L',', start);
        std::wstring style = styles.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        while (!style.empty() && style.front() == L' ')
            style.erase(style.begin());
        while (!style.empty() && style.back() == L' ')
            style.pop_back();
        if (!style.empty())
            ApplyStyle(control, node, style, 0);
        if (comma == std::wstring::npos)
            break;
        start = comma + 1;
    }
    for (const pugi::xml_attribute& attr : node.attributes()) {
        if (std::string_view(attr.name()) == "define")
            continue;
        std::wstring key = wide(attr.name());
        std::wstring value = wide(attr.value());
        if (!control->SetAttribute(key, value))
            Warn(node, L"未知属性或无效值 " + key + L"=\"" + value + L"\"");
    }
}

CControlUI* LayoutReader::BuildControl(const pugi::xml_node& node, int depth)
{
    std::wstring element = wide(node.name());
    // The root has depth 1, so 64 levels are built and an element at level 65 is dropped with its
    // whole subtree.
    if (depth > kMaxDepth) {
        Warn(node, L"嵌套过深，已略去");
        return nullptr;
    }
    // Built-in names win; the callback is asked only for names create_builtin_control does not
    // know. The unique_ptr owns the control until release, so an early exit frees it.
    std::unique_ptr<CControlUI> control(create_builtin_control(element));
    if (!control && callback_)
        control.reset(callback_->CreateControl(element));
    if (!control) {
        Warn(node, L"未知控件，已略去");
        return nullptr;
    }
    ApplyAttributes(control.get(), node);
    // GetInterface gives null for a control that is not a container, and the cast keeps null. It
    // is valid only if whatever answers to "Container" derives from CContainerUI.
    auto* container = static_cast<CContainerUI*>(control->GetInterface(L"Container"));
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (!container) {
            Warn(child, L"父控件不是容器，已略去");
            continue;
        }
        if (CControlUI* built = BuildControl(child, depth + 1))
            container->Add(built);
    }
    return control.release();
}

CControlUI* LayoutReader::Build(std::wstring& error)
{
    pugi::xml_document doc;
    // load_buffer parses its own copy, leaving text_ intact for the line counts in Where.
    pugi::xml_parse_result parsed = doc.load_buffer(text_.data(), text_.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        int line = 1;
        for (std::size_t i = 0; i < static_cast<std::size_t>(parsed.offset) && i < text_.size(); ++i)
            line += text_[i] == '\n';
        error = L"布局 " + name_ + L" 第 " + std::to_wstring(line) + L" 行: XML 错误: " + wide(parsed.description());
        return nullptr;
    }
    pugi::xml_node window = doc.document_element();
    if (std::string_view(window.name()) != "Window") {
        error = L"布局 " + name_ + L": 根元素应为 <Window>";
        return nullptr;
    }
    // From here on the manager is changed as reading proceeds; failing to find a root later does
    // not undo it.
    ReadWindow(window);
    std::unique_ptr<CControlUI> root;
    for (const pugi::xml_node& child : window.children()) {
        if (child.type() != pugi::node_element)
            continue;
        // These names are matched case-sensitively, unlike control names. A `Define` placed after
        // the root is still stored, but has no effect on the controls already built.
        std::string_view tag = child.name();
        if (tag == "Font") {
            ReadFont(child);
        } else if (tag == "Define") {
            ReadDefine(child);
        } else if (root) {
            Warn(child, L"窗口只能有一个根控件，已略去");
        } else {
            // If this returns null, root stays empty and the next element gets its chance to be
            // the root.
            root.reset(BuildControl(child, 1));
        }
    }
    if (!root) {
        error = L"布局 " + name_ + L": 没有可用的根控件";
        return nullptr;
    }
    return root.release();
}

} // namespace

// The caller owns the new control. Null makes BuildControl try the callback, so adding a name here
// takes it away from the callback.
CControlUI* create_builtin_control(std::wstring_view element)
{
    auto is = [&](std::wstring_view n) { return equals_ignoring_case(element, n); };
    if (is(L"Control"))
        return new CControlUI;
    if (is(L"Label"))
        return new CLabelUI;
    if (is(L"Button"))
        return new CButtonUI;
    if (is(L"Option"))
        return new COptionUI;
    if (is(L"CheckBox"))
        return new CCheckBoxUI;
    if (is(L"Progress"))
        return new CProgressUI;
    if (is(L"Edit"))
        return new CEditUI;
    if (is(L"RichEdit"))
        return new CRichEditUI;
    if (is(L"Container"))
        return new CContainerUI;
    if (is(L"VerticalLayout"))
        return new CVerticalLayoutUI;
    if (is(L"HorizontalLayout"))
        return new CHorizontalLayoutUI;
    return nullptr;
}

CControlUI* CDialogBuilder::CreateFromText(std::wstring_view name, std::string_view xml, IDialogBuilderCallback* callback,
                                           CPaintManagerUI* manager, std::wstring& error)
{
    // LayoutReader uses the manager without checking it, so null has to end here.
    if (!manager) {
        error = L"布局 " + std::wstring(name) + L": 没有绘制管理器";
        return nullptr;
    }
    LayoutReader reader(name, xml, callback, manager);
    return reader.Build(error);
}

CControlUI* CDialogBuilder::Create(std::wstring_view name, ResourceType type, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, std::wstring& error)
{
    if (type == UILIB_RESOURCE) {
        std::optional<int> id = parse_int(name);
        // The id must fit 16 bits, since the cast below would wrap 65536 to 0 and fetch another
        // resource.
        if (!id || *id < 0 || *id > 0xffff) {
            error = L"布局名不是资源编号: " + std::wstring(name);
            return nullptr;
        }
        std::span<const std::uint8_t> bytes =
            CPaintManagerUI::GetResourceDll()->find(static_cast<std::uint16_t>(*id), L"xml");
        if (bytes.empty()) {
            error = L"找不到布局资源 " + std::wstring(name);
            return nullptr;
        }
        return CreateFromText(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              callback, manager, error);
    }
    // No separator is inserted here, so the resource path has to end with one.
    std::wstring path = CPaintManagerUI::GetResourcePath() + std::wstring(name);
    platform::FileContents file = platform::read_regular_file(path);
    if (file.outcome != platform::FileContents::kRead) {
        error = L"找不到布局文件 " + path;
        return nullptr;
    }
    // `file` lives until the call returns, which keeps the view of its bytes valid while parsing.
    return CreateFromText(name, file.bytes, callback, manager, error);
}

} // namespace kit
