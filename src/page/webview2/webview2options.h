#pragma once

#include "comhandler.h"
#include "webview2sdk.h"

#include <atomic>
#include <string>
#include <utility>

// The options the environment is made with. The SDK's own class
// (WebView2EnvironmentOptions.h) is built on MSVC's WRL, which MinGW lacks:
// this is the part of it the module sets, the rest left at WebView2's defaults.
class WebView2Options final : public ComObject<ICoreWebView2EnvironmentOptions>
{
public:
    // arguments: Chromium's switches for the browser process; target: the
    // oldest runtime the module can use.
    WebView2Options(std::wstring arguments, std::wstring target)
        : ComObject(IID_ICoreWebView2EnvironmentOptions), m_arguments(std::move(arguments)), m_target(std::move(target))
    {
    }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR *value) override { return given(m_arguments, value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override { return kept(value, m_arguments); }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR *value) override { return given(m_language, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override { return kept(value, m_language); }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR *value) override { return given(m_target, value); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override { return kept(value, m_target); }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL *allow) override
    {
        if (!allow)
            return E_POINTER;
        *allow = m_singleSignOn;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override
    {
        m_singleSignOn = allow;
        return S_OK;
    }

private:
    ~WebView2Options() override = default;

    // A copy the caller frees with CoTaskMemFree, as WebView2's getters give.
    static HRESULT given(const std::wstring &text, LPWSTR *value)
    {
        if (!value)
            return E_POINTER;
        const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
        *value = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*value)
            return E_OUTOFMEMORY;
        memcpy(*value, text.c_str(), bytes);
        return S_OK;
    }
    static HRESULT kept(LPCWSTR value, std::wstring &into)
    {
        into = value ? value : L"";
        return S_OK;
    }

    std::wstring m_arguments;
    std::wstring m_language;
    std::wstring m_target;
    BOOL m_singleSignOn = FALSE;
};
