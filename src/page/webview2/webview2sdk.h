#pragma once

// The SDK's header, with what MinGW needs around it.
#include <windows.h>
#include <objidl.h>
#include <wrl/client.h>

#include "WebView2.h"

#include <QtCore/QString>

using Microsoft::WRL::ComPtr;

namespace WebView2 {

// The oldest runtime that has every interface the page uses (the HTTP status
// of a navigation, the sign-in and certificate questions): SDK 1.0.1245.22,
// which Edge 105 brought.
inline constexpr wchar_t minimumRuntime[] = L"105.0.1245.22";

// A string WebView2 gave and the caller frees with CoTaskMemFree.
QString taken(LPWSTR text);
// Why a call failed, in French where the page says it, with the system's own
// words for the code.
QString failure(HRESULT result);

} // namespace WebView2
