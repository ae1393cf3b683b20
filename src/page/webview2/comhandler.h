#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

// IUnknown for an object of one WebView2 interface. Its reference count
// starts at one: the caller hands it over and releases its own reference.
template <typename Interface>
class ComObject : public Interface
{
public:
    explicit ComObject(REFIID iid) : m_iid(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, m_iid) || IsEqualIID(riid, IID_IUnknown)) {
            *object = static_cast<Interface *>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_count;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    virtual ~ComObject() = default;

private:
    const IID m_iid;
    std::atomic<ULONG> m_count{1};
};

// A WebView2 handler interface (one Invoke method) made from a callable, as
// WRL's Callback does for MSVC.
template <typename Interface, typename Method>
class ComHandler;

template <typename Interface, typename... Args>
class ComHandler<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final : public ComObject<Interface>
{
public:
    ComHandler(REFIID iid, std::function<HRESULT(Args...)> invoke)
        : ComObject<Interface>(iid), m_invoke(std::move(invoke))
    {
    }

    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_invoke(args...); }

private:
    std::function<HRESULT(Args...)> m_invoke;
};

// Calls register with a new handler made from invoke, and drops this side's
// reference: the handler lives as long as WebView2 holds it.
template <typename Interface, typename Register, typename Invoke>
HRESULT withHandler(REFIID iid, Invoke &&invoke, Register &&registration)
{
    auto *handler = new ComHandler<Interface, decltype(&Interface::Invoke)>(iid, std::forward<Invoke>(invoke));
    const HRESULT result = registration(handler);
    handler->Release();
    return result;
}
