// guarded<T>: a value shared between threads that can only be reached under its own lock, so
// no caller can forget the lock or take the wrong one.
//
//   zanur::guarded<std::map<Key, Entry>> table;             // built in place, like the value
//   table.with([&](auto& t) { t[key] = entry; });            // one step under the lock
//   auto n = table.with([](const auto& t) { return t.size(); });
//   {
//       auto t = table.lock();                               // several steps under one lock
//       if (!t->contains(key)) t->emplace(key, entry);
//   }                                                        // unlocked here
//   auto old = code.exchange(std::nullopt);                  // for small values: get, set, exchange
//
// What `with` returns is a copy: a reference into the value would outlive the lock.
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace zanur {

template <class T>
class guarded {
public:
    template <class... Args>
    explicit guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

    guarded(const guarded&) = delete;
    guarded& operator=(const guarded&) = delete;

    // Runs `f` on the value under the lock and returns what it returns.
    template <class F>
    auto with(F&& f) {
        static_assert(!std::is_reference_v<std::invoke_result_t<F, T&>>, "a reference would outlive the lock");
        std::lock_guard g(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F>
    auto with(F&& f) const {
        static_assert(!std::is_reference_v<std::invoke_result_t<F, const T&>>, "a reference would outlive the lock");
        std::lock_guard g(mutex_);
        return std::forward<F>(f)(value_);
    }

    // The value, locked until this object goes.
    template <class V>
    class Locked {
    public:
        V& operator*() const { return *value_; }
        V* operator->() const { return value_; }

    private:
        friend class guarded;
        Locked(std::mutex& m, V& v) : lock_(m), value_(&v) {}
        std::unique_lock<std::mutex> lock_;
        V* value_;
    };
    Locked<T> lock() { return Locked<T>(mutex_, value_); }
    Locked<const T> lock() const { return Locked<const T>(mutex_, value_); }

    // A copy of the value.
    T get() const {
        std::lock_guard g(mutex_);
        return value_;
    }
    void set(T next) { exchange(std::move(next)); }
    // Replaces the value and returns the old one, which is destroyed outside the lock.
    T exchange(T next) {
        std::lock_guard g(mutex_);
        return std::exchange(value_, std::move(next));
    }

private:
    mutable std::mutex mutex_;
    T value_;
};

}  // namespace zanur
