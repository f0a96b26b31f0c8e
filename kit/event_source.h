#pragma once

#include "kit/ui_types.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Delegates for control notifications: a window attaches its member
// functions to a control's OnNotify with `+=`. Everything runs on the UI
// thread.
namespace kit {

class CDelegate {
public:
    using Handler = std::function<bool(TNotifyUI&)>;

    // A free function or lambda; `owner` and `key` identify it for `-=`.
    CDelegate(Handler handler, const void* owner = nullptr, std::string key = {})
        : handler_(std::move(handler)), owner_(owner), key_(std::move(key))
    {
    }

    template <class T>
    CDelegate(T* object, bool (T::*method)(TNotifyUI&))
        : handler_([object, method](TNotifyUI& msg) { return (object->*method)(msg); }), owner_(object),
          key_(reinterpret_cast<const char*>(&method), sizeof(method))
    {
    }

    bool operator()(TNotifyUI& msg) const { return handler_ ? handler_(msg) : true; }
    // Same object and member function (or same owner and key).
    bool same_as(const CDelegate& other) const { return owner_ == other.owner_ && key_ == other.key_; }

private:
    Handler handler_;
    const void* owner_;
    std::string key_;
};

template <class T>
CDelegate MakeDelegate(T* object, bool (T::*method)(TNotifyUI&))
{
    return CDelegate(object, method);
}

class CEventSource {
public:
    CEventSource& operator+=(const CDelegate& delegate)
    {
        delegates_.push_back(delegate);
        return *this;
    }
    // Removes the first delegate that is the same as `delegate`.
    CEventSource& operator-=(const CDelegate& delegate);

    explicit operator bool() const { return !delegates_.empty(); }

    // Calls every delegate in the order attached, also when one of them
    // returns false; the result is false when any did. A delegate may
    // attach or remove delegates: the call runs over the list as it was.
    bool operator()(TNotifyUI& msg) const;

private:
    std::vector<CDelegate> delegates_;
};

} // namespace kit
