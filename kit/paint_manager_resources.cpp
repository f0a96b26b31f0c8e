/*
 * Stores where resources come from for the whole process, behind one lock, and keeps fonts, styles
 * and decoded images per manager, without a lock. GetImage joins the two: it looks in the
 * manager's cache first and only then asks the process-wide settings for a store or a folder.
 */
#include "kit/paint_manager.h"

#include "kit/image_decode.h"
#include "kit/resource_store.h"
#include "platform/files.h"

#include <mutex>
#include <optional>

// The paint manager's resources: the process-wide settings that say where
// resources come from, and each window's fonts, styles and images.
namespace kit {
namespace {

// The kit's process-wide resource settings. Made on first use and never
// destroyed, so they outlive every window and every static registration,
// whatever the order in which the program ends.
struct ResourceSettings {
    std::mutex lock;
    ResourceStore* instance = nullptr;
    ResourceStore* resource_dll = nullptr;
    std::wstring resource_path;
};

ResourceSettings& settings()
{
    // C++ runs this initialisation once even when several threads arrive together, so the mutex
    // inside exists before anyone locks it.
    static ResourceSettings* const instance = new ResourceSettings;
    return *instance;
}

} // namespace

// ---------------------------------------------------------------- settings

void CPaintManagerUI::SetInstance(ResourceStore* store)
{
    std::lock_guard guard(settings().lock);
    settings().instance = store;
}

ResourceStore* CPaintManagerUI::GetInstance()
{
    {
        std::lock_guard guard(settings().lock);
        if (settings().instance)
            return settings().instance;
    }
    return &ResourceStore::instance();
}

void CPaintManagerUI::SetResourceDll(ResourceStore* store)
{
    std::lock_guard guard(settings().lock);
    settings().resource_dll = store;
}

ResourceStore* CPaintManagerUI::GetResourceDll()
{
    {
        // The inner block ends the lock before GetInstance is called, which takes the same mutex;
        // std::mutex is not recursive, so holding it there would deadlock.
        std::lock_guard guard(settings().lock);
        if (settings().resource_dll)
            return settings().resource_dll;
    }
    return GetInstance();
}

void CPaintManagerUI::SetResourcePath(const std::wstring& path)
{
    std::lock_guard guard(settings().lock);
    settings().resource_path = path;
    // File names are appended directly, so "/opt/app/res" becomes "/opt/app/res/". An empty path
    // stays empty, and names are then used as they are.
    if (!path.empty() && path.back() != L'/')
        settings().resource_path += L'/';
}

std::wstring CPaintManagerUI::GetResourcePath()
{
    std::lock_guard guard(settings().lock);
    return settings().resource_path;
}

std::wstring CPaintManagerUI::GetInstancePath()
{
    std::wstring path = platform::executable_path();
    // Cuts after the last slash: "/opt/app/tool" gives "/opt/app/". Without a slash, npos + 1 is 0
    // and the result is empty.
    return path.substr(0, path.find_last_of(L'/') + 1);
}

// ---------------------------------------------------------------- fonts, styles, images

void CPaintManagerUI::SetFont(int index, const FontSpec& font)
{
    m_fonts[index] = font;
}

const FontSpec& CPaintManagerUI::GetFont(int index) const
{
    auto it = m_fonts.find(index);
    return it != m_fonts.end() ? it->second : m_defaultFont;
}

void CPaintManagerUI::AddStyle(const std::wstring& name, AttributeList attributes)
{
    // A second style of the same name replaces the whole list; the two are not merged.
    m_styles[name] = std::move(attributes);
}

const CPaintManagerUI::AttributeList* CPaintManagerUI::GetStyle(std::wstring_view name) const
{
    auto it = m_styles.find(name);
    return it != m_styles.end() ? &it->second : nullptr;
}

cairo_surface_t* CPaintManagerUI::GetImage(const ImageRef& ref)
{
    // The type is part of the key, so the same file name under two types makes two entries.
    std::wstring key = ref.type + L":" + ref.file;
    auto found = m_images.find(key);
    // A remembered miss is found here as well and returns null, without another attempt or
    // warning.
    if (found != m_images.end())
        return found->second.get();
    SurfacePtr image;
    if (std::optional<std::uint16_t> id = ref.resource_id()) {
        image = decode_image(GetResourceDll()->find(*id, ref.type), ref.type);
    } else {
        // The folder is read at load time, so changing it later does not affect images already
        // cached.
        std::wstring path = GetResourcePath() + ref.file;
        image = load_png_file(platform::native_path(path));
    }
    if (!image)
        AddWarning(L"图片无法加载: " + ref.file + L" (" + ref.type + L")");
    // Read before the move empties image. The cache owns the surface, so callers must not destroy
    // it.
    cairo_surface_t* raw = image.get();
    m_images.emplace(std::move(key), std::move(image));
    return raw;
}

} // namespace kit
