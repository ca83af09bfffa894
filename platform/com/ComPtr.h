// An owning smart pointer for COM-style interfaces: holds one reference and
// releases it when it goes. For code that calls objects through their
// interfaces (hosts, tests); the objects themselves count by hand.
#pragma once

#include <utility>

#include "platform/com/ComTypes.h"

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    // Takes a new reference on p.
    explicit ComPtr(T* p) : m_p(p) {
        if (m_p) m_p->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(m_p, other.m_p);
        return *this;
    }

    // Adopts a reference the caller already owns.
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.m_p = p;
        return c;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr)) p->Release();
    }
    // Releases what is held and returns the slot for an out parameter.
    T** ReleaseAndGetAddressOf() {
        Reset();
        return &m_p;
    }
    void** ReleaseAndGetVoidAddress() { return reinterpret_cast<void**>(ReleaseAndGetAddressOf()); }
    // The slot itself, for a call that fills it only when empty or empties it itself.
    T** GetAddressOf() { return &m_p; }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // QueryInterface for another interface of the same object.
    template <typename U>
    HRESULT As(REFIID iid, ComPtr<U>* out) const {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(iid, out->ReleaseAndGetVoidAddress());
    }

private:
    T* m_p = nullptr;
};
