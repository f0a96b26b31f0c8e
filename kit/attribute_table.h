#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

// Layout attributes declared as a table: each kind of control lists the
// attributes it takes, each name with the function that sets it from the
// attribute's text. A kind's SetAttribute looks in its own table and hands
// a name it does not list to its base kind, down to CControlUI.
//
//     std::span<const Attribute<CLabelUI>> CLabelUI::Attributes()
//     {
//         static constexpr auto table = sorted_attributes<CLabelUI>({
//             {L"font", [](CLabelUI& c, std::wstring_view v) { ... return true; }},
//         });
//         return table;
//     }
//
// Names are written in lower case and matched ignoring ASCII case; the
// table is sorted, and checked for upper-case and repeated names, while the
// program is compiled.
namespace kit {

template <class Control>
struct Attribute {
    std::wstring_view name;
    // Sets the attribute from `value`; false, with the control unchanged,
    // when the text cannot be read or the kind refuses the attribute.
    bool (*set)(Control& control, std::wstring_view value);
};

namespace attribute_detail {

constexpr wchar_t lower(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Orders `lowered` (already lower case) against `name` in any case.
constexpr int compare(std::wstring_view lowered, std::wstring_view name)
{
    const std::size_t n = std::min(lowered.size(), name.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t a = lowered[i];
        const wchar_t b = lower(name[i]);
        if (a != b)
            return a < b ? -1 : 1;
    }
    return lowered.size() == name.size() ? 0 : (lowered.size() < name.size() ? -1 : 1);
}

} // namespace attribute_detail

// The table of `entries`, sorted by name. A name with an upper-case letter
// or listed twice stops the compilation.
template <class Control, std::size_t N>
consteval std::array<Attribute<Control>, N> sorted_attributes(const Attribute<Control> (&entries)[N])
{
    std::array<Attribute<Control>, N> table{};
    std::copy(entries, entries + N, table.begin());
    std::sort(table.begin(), table.end(), [](const Attribute<Control>& a, const Attribute<Control>& b) {
        return a.name < b.name;
    });
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].name.empty() || !table[i].set)
            throw "an attribute needs a name and a setter";
        for (wchar_t c : table[i].name)
            if (attribute_detail::lower(c) != c)
                throw "attribute names are written in lower case";
        if (i > 0 && table[i - 1].name == table[i].name)
            throw "an attribute is listed twice";
    }
    return table;
}

// Sets `name` from `value` when `table` lists it (ignoring case): the
// setter's result. Nothing when the table does not list the name.
template <class Control>
std::optional<bool> set_listed_attribute(std::span<const Attribute<Control>> table, Control& control,
                                         std::wstring_view name, std::wstring_view value)
{
    auto it = std::lower_bound(table.begin(), table.end(), name, [](const Attribute<Control>& entry, std::wstring_view n) {
        return attribute_detail::compare(entry.name, n) < 0;
    });
    if (it == table.end() || attribute_detail::compare(it->name, name) != 0)
        return std::nullopt;
    return it->set(control, value);
}

} // namespace kit
