#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

// A read-only run of elements that either owns them (a vector handed in) or
// views elements that live elsewhere for longer (bytes compiled into the
// program), so that pixels decoded ahead of time are shown where they lie,
// without a copy. Reads are the same either way; there is no element-wise
// writing: a new run is built as a vector and handed in whole.
//
// A copy of a view views the same elements; a copy of an owner owns a copy.
// Any thread, like a vector; the viewed elements must outlive every view.
namespace kit {

template <typename T>
class OwnedOrViewed {
public:
    OwnedOrViewed() = default;
    // Owns `elements`.
    OwnedOrViewed(std::vector<T> elements) : owned_(std::move(elements)) {}

    // Views `elements`, which must outlive this object and its copies.
    static OwnedOrViewed viewing(std::span<const T> elements)
    {
        OwnedOrViewed run;
        run.view_ = elements;
        run.viewing_ = true;
        return run;
    }

    const T* data() const { return viewing_ ? view_.data() : owned_.data(); }
    std::size_t size() const { return viewing_ ? view_.size() : owned_.size(); }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }

    // The elements are viewed, not owned.
    bool is_view() const { return viewing_; }
    // Heap bytes owned for the elements.
    std::size_t owned_bytes() const { return owned_.capacity() * sizeof(T); }

    friend bool operator==(const OwnedOrViewed& a, const OwnedOrViewed& b)
    {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::vector<T> owned_;
    std::span<const T> view_;
    bool viewing_ = false;
};

} // namespace kit
