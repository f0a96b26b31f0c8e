/*
 * Maps a number and a type name to bytes, under one lock. Static bytes stay where the caller has
 * them and must remain valid while listed; copies live in owned_. entries_ holds a span to either,
 * so both maps must change together.
 */
#include "kit/resource_store.h"


#include <cwctype>

namespace kit {

ResourceStore& ResourceStore::instance()
{
    // Never destroyed: static registrations of other files may come before
    // or after any other object, and the program's own singletons must not
    // take the embedded resources with them.
    static ResourceStore* const store = new ResourceStore;
    return *store;
}

ResourceStore::Key ResourceStore::key_of(std::uint16_t id, std::wstring_view type)
{
    std::wstring lowered(type);
    // Only A to Z are folded, so Icon and ICON share a key whatever the locale.
    for (wchar_t& c : lowered)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return Key{id, std::move(lowered)};
}

void ResourceStore::add_static(std::uint16_t id, std::wstring_view type, std::span<const std::uint8_t> bytes)
{
    Key key = key_of(id, type);
    std::lock_guard guard(lock_);
    owned_.erase(key);
    entries_[key] = bytes;
}

void ResourceStore::add_copy(std::uint16_t id, std::wstring_view type, std::span<const std::uint8_t> bytes)
{
    Key key = key_of(id, type);
    std::lock_guard guard(lock_);
    std::vector<std::uint8_t>& copy = owned_[key];
    // Assigning may move the buffer, so the span below is taken afterwards.
    copy.assign(bytes.begin(), bytes.end());
    entries_[key] = std::span<const std::uint8_t>(copy);
}

void ResourceStore::remove(std::uint16_t id, std::wstring_view type)
{
    Key key = key_of(id, type);
    std::lock_guard guard(lock_);
    entries_.erase(key);
    owned_.erase(key);
}

std::span<const std::uint8_t> ResourceStore::find(std::uint16_t id, std::wstring_view type) const
{
    Key key = key_of(id, type);
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return {};
    // The span of a copy is valid only until its key is removed or added again.
    return it->second;
}

std::span<const std::uint8_t> ResourceStore::find_lasting(std::uint16_t id, std::wstring_view type) const
{
    Key key = key_of(id, type);
    std::lock_guard guard(lock_);
    auto it = entries_.find(key);
    // A copy can be replaced or removed later, so only bytes from add_static are given out.
    if (it == entries_.end() || owned_.count(key))
        return {};
    return it->second;
}

} // namespace kit
