/*
 * Owns one handle and passes it to Close exactly once, on Reset, Receive or destruction, unless
 * Release hands it back first. Empty marks "no handle" and is never closed. Declaring the move
 * constructor leaves the copy operations deleted.
 */
#pragma once
// An owner of one platform handle that gives it back in its destructor.

#include <utility>

template <class Handle, auto Close, Handle Empty = Handle{}>
class HandleOwner {
public:
    HandleOwner() = default;
    explicit HandleOwner(Handle handle) : handle_(handle) {}
    HandleOwner(HandleOwner&& other) noexcept : handle_(std::exchange(other.handle_, Empty)) {}
    // Swapping instead of closing: the old handle moves into `other`, which closes it when it is
    // reset or destroyed.
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~HandleOwner() { Reset(); }

    void Reset() {
        if (handle_ != Empty) Close(std::exchange(handle_, Empty));
    }
    Handle Get() const { return handle_; }
    Handle* Receive() {
        Reset();
        return &handle_;
    }
    Handle Release() { return std::exchange(handle_, Empty); }
    explicit operator bool() const { return handle_ != Empty; }

private:
    Handle handle_ = Empty;
};
