// A stand-in for Microsoft Edge WebView2's runtime, for the Wine tests only:
// the SDK's own loader finds it where it finds the runtime (a fixed-version
// folder, EBWebView\x64\EmbeddedBrowserWebView.dll) and asks it for the
// environment. It fetches documents with WinHTTP, raises the events the page
// module listens to, in the order WebView2's documentation gives, and says
// on standard error what the module answered. It draws the document's text in
// colours of its own into a child window of the module's, as Edge draws into
// one, so that a test can find it on screen; it proves the module's wiring
// and the window's drawing around it, not Edge's rendering.

#include "webview2stubs.h"

#include <shlwapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// --- small helpers -----------------------------------------------------------

// VANTOREL_STANDIN_FAIL names the step that fails, as a locked profile or a
// broken runtime makes Edge's fail: "environment" or "controller", each
// answered asynchronously with access denied.
bool failing(const wchar_t *step)
{
    wchar_t value[64] = {};
    const DWORD length = GetEnvironmentVariableW(L"VANTOREL_STANDIN_FAIL", value, 64);
    return length > 0 && length < 64 && wcscmp(value, step) == 0;
}

void say(const char *format, ...)
{
    char line[4096];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(line, sizeof line - 2, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    if (length > int(sizeof line) - 2)
        length = int(sizeof line) - 2;
    line[length++] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), "stand-in: ", 10, &written, nullptr);
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, DWORD(length), &written, nullptr);
}

std::string utf8(const std::wstring &text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size);
    return out;
}

HRESULT give(const std::wstring &text, LPWSTR *out)
{
    if (!out)
        return E_POINTER;
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!*out)
        return E_OUTOFMEMORY;
    memcpy(*out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return S_OK;
}

// A COM object on one of the generated stubs: answers for its interface and
// every one it extends (iids).
template <typename Stub>
class Com : public Stub
{
public:
    explicit Com(std::vector<IID> iids) : m_iids(std::move(iids)) {}
    virtual ~Com() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        bool known = IsEqualIID(riid, IID_IUnknown);
        for (const IID &iid : m_iids)
            known = known || IsEqualIID(riid, iid);
        if (!known) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<Stub *>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_count;
        if (!left)
            delete this;
        return left;
    }

private:
    std::vector<IID> m_iids;
    std::atomic<ULONG> m_count{1};
};

// Owns one reference it was given.
template <typename T>
struct Ref
{
    T *p = nullptr;
    Ref() = default;
    explicit Ref(T *given) : p(given) {}
    Ref(const Ref &other) : p(other.p) { if (p) p->AddRef(); }
    Ref &operator=(const Ref &other)
    {
        if (other.p)
            other.p->AddRef();
        if (p)
            p->Release();
        p = other.p;
        return *this;
    }
    ~Ref() { if (p) p->Release(); }
    T *operator->() const { return p; }
    static Ref share(T *raw)
    {
        if (raw)
            raw->AddRef();
        return Ref(raw);
    }
};

// Work queued on the thread's message loop (the host's), as WebView2 raises
// its events: never inside the call that caused them.
LRESULT CALLBACK queueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 1) {
        std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()> *>(lParam));
        (*step)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND queueWindow()
{
    static HWND window = [] {
        WNDCLASSW kind{};
        kind.lpfnWndProc = queueProc;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.lpszClassName = L"VantorelStandInQueue";
        RegisterClassW(&kind);
        return CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, kind.hInstance,
                               nullptr);
    }();
    return window;
}

void later(std::function<void()> step)
{
    PostMessageW(queueWindow(), WM_APP + 1, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(step))));
}

// --- pictures ----------------------------------------------------------------

void bigEndian(std::string &out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
}

uint32_t crc32(const std::string &data)
{
    uint32_t crc = 0xffffffffu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void chunk(std::string &png, const char *type, const std::string &data)
{
    bigEndian(png, uint32_t(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    bigEndian(png, crc32(typed));
}

// rgb: height rows of width * 3 bytes. Stored, not deflated: small and plain.
std::string png(int width, int height, const std::string &rgb)
{
    std::string raw;
    for (int y = 0; y < height; ++y)
        raw += '\0' + rgb.substr(size_t(y) * width * 3, size_t(width) * 3);
    std::string zlib("\x78\x01", 2);
    uint32_t a = 1, b = 0;
    for (unsigned char byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t length = std::min<size_t>(65535, raw.size() - at);
        zlib += char(at + length >= raw.size() ? 1 : 0);
        zlib += char(length & 0xff), zlib += char(length >> 8);
        zlib += char(~length & 0xff), zlib += char((~length >> 8) & 0xff);
        zlib += raw.substr(at, length);
        if (raw.empty())
            break;
    }
    bigEndian(zlib, (b << 16) | a);
    std::string header;
    bigEndian(header, uint32_t(width));
    bigEndian(header, uint32_t(height));
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string out("\x89PNG\r\n\x1a\n", 8);
    chunk(out, "IHDR", header);
    chunk(out, "IDAT", zlib);
    chunk(out, "IEND", "");
    return out;
}

// The stand-in's own colours, which no widget of Qt's draws: the Wine tests
// look for them on screen (tst_wine_webview2.py).
constexpr COLORREF paper = RGB(255, 229, 153);
constexpr COLORREF ink = RGB(0, 64, 128);

// The document's text, tags left out, in ink on paper over all.
void paint(HDC dc, const std::string &document, RECT all)
{
    std::wstring text;
    bool inTag = false;
    for (wchar_t c : wide(document)) {
        if (c == L'<')
            inTag = true;
        else if (c == L'>')
            inTag = false, text += L' ';
        else if (!inTag)
            text += c;
    }
    HBRUSH brush = CreateSolidBrush(paper);
    FillRect(dc, &all, brush);
    DeleteObject(brush);
    SetTextColor(dc, ink);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), int(text.size()), &all, DT_WORDBREAK);
}

// The same drawing at the view's size, as its picture.
std::string drawn(const std::string &document, int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB};
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    paint(dc, document, RECT{0, 0, width, height});
    GdiFlush();
    std::string rgb;
    const auto *pixels = static_cast<const unsigned char *>(bits);
    for (int i = 0; pixels && i < width * height; ++i)
        rgb += char(pixels[i * 4 + 2]), rgb += char(pixels[i * 4 + 1]), rgb += char(pixels[i * 4]);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return rgb;
}

// --- cookies -----------------------------------------------------------------

struct CookieData
{
    std::wstring name, value, domain, path = L"/";
    double expires = -1;
    bool httpOnly = false, secure = false;
    COREWEBVIEW2_COOKIE_SAME_SITE_KIND sameSite = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
};

std::vector<CookieData> &jar()
{
    static std::vector<CookieData> cookies;
    return cookies;
}

void keep(const CookieData &cookie)
{
    for (CookieData &known : jar()) {
        if (known.name == cookie.name && known.domain == cookie.domain && known.path == cookie.path) {
            known = cookie;
            return;
        }
    }
    jar().push_back(cookie);
}

std::wstring trimmed(const std::wstring &text)
{
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    return text.substr(first, text.find_last_not_of(L" \t") - first + 1);
}

// A Set-Cookie line as a browser keeps it, enough for the service's.
void setCookieFrom(const std::wstring &line, const std::wstring &host)
{
    CookieData cookie;
    cookie.domain = host;
    size_t start = 0;
    bool first = true;
    while (start <= line.size()) {
        size_t end = line.find(L';', start);
        if (end == std::wstring::npos)
            end = line.size();
        const std::wstring part = trimmed(line.substr(start, end - start));
        const size_t equals = part.find(L'=');
        const std::wstring key = trimmed(part.substr(0, equals));
        const std::wstring value = equals == std::wstring::npos ? L"" : trimmed(part.substr(equals + 1));
        if (first) {
            cookie.name = key;
            cookie.value = value;
            first = false;
        } else if (!_wcsicmp(key.c_str(), L"path")) {
            cookie.path = value;
        } else if (!_wcsicmp(key.c_str(), L"domain")) {
            cookie.domain = value;
        } else if (!_wcsicmp(key.c_str(), L"httponly")) {
            cookie.httpOnly = true;
        } else if (!_wcsicmp(key.c_str(), L"secure")) {
            cookie.secure = true;
        } else if (!_wcsicmp(key.c_str(), L"samesite")) {
            cookie.sameSite = !_wcsicmp(value.c_str(), L"strict") ? COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT
                : !_wcsicmp(value.c_str(), L"none")                ? COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE
                                                                   : COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
        } else if (!_wcsicmp(key.c_str(), L"max-age")) {
            FILETIME now;
            GetSystemTimeAsFileTime(&now);
            const double seconds = (double((ULONGLONG(now.dwHighDateTime) << 32) | now.dwLowDateTime)
                                    - 116444736000000000.0) / 1e7;
            cookie.expires = seconds + _wtof(value.c_str());
        }
        start = end + 1;
    }
    say("cookie set by %s: %s", utf8(host).c_str(), utf8(cookie.name).c_str());
    keep(cookie);
}

std::wstring cookieHeader(const std::wstring &host, const std::wstring &path)
{
    std::wstring header;
    for (const CookieData &cookie : jar()) {
        std::wstring domain = cookie.domain;
        if (!domain.empty() && domain[0] == L'.')
            domain.erase(0, 1);
        const bool hostMatches = _wcsicmp(domain.c_str(), host.c_str()) == 0
            || (host.size() > domain.size()
                && !_wcsicmp(host.c_str() + host.size() - domain.size(), domain.c_str())
                && host[host.size() - domain.size() - 1] == L'.');
        if (hostMatches && path.compare(0, cookie.path.size(), cookie.path) == 0)
            header += (header.empty() ? L"" : L"; ") + cookie.name + L"=" + cookie.value;
    }
    return header;
}

class Cookie : public Com<StubICoreWebView2Cookie>
{
public:
    explicit Cookie(CookieData data) : Com({IID_ICoreWebView2Cookie}), data(std::move(data)) {}
    CookieData data;

    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR *name) override { return give(data.name, name); }
    HRESULT STDMETHODCALLTYPE get_Value(LPWSTR *value) override { return give(data.value, value); }
    HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) override { data.value = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR *domain) override { return give(data.domain, domain); }
    HRESULT STDMETHODCALLTYPE get_Path(LPWSTR *path) override { return give(data.path, path); }
    HRESULT STDMETHODCALLTYPE get_Expires(double *expires) override { *expires = data.expires; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Expires(double expires) override { data.expires = expires; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL *flag) override { *flag = data.httpOnly; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL flag) override { data.httpOnly = flag; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND *kind) override
    {
        *kind = data.sameSite;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind) override
    {
        data.sameSite = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL *flag) override { *flag = data.secure; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL flag) override { data.secure = flag; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsSession(BOOL *flag) override { *flag = data.expires < 0; return S_OK; }
};

class CookieList : public Com<StubICoreWebView2CookieList>
{
public:
    CookieList() : Com({IID_ICoreWebView2CookieList}) {}
    std::vector<CookieData> cookies;
    HRESULT STDMETHODCALLTYPE get_Count(UINT *count) override { *count = UINT(cookies.size()); return S_OK; }
    HRESULT STDMETHODCALLTYPE GetValueAtIndex(UINT index, ICoreWebView2Cookie **cookie) override
    {
        if (index >= cookies.size())
            return E_INVALIDARG;
        *cookie = new Cookie(cookies[index]);
        return S_OK;
    }
};

class CookieManager : public Com<StubICoreWebView2CookieManager>
{
public:
    CookieManager() : Com({IID_ICoreWebView2CookieManager}) {}

    HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                           ICoreWebView2Cookie **cookie) override
    {
        CookieData data;
        data.name = name;
        data.value = value;
        data.domain = domain;
        data.path = path && *path ? path : L"/";
        *cookie = new Cookie(data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie *cookie) override
    {
        const CookieData &data = static_cast<Cookie *>(cookie)->data;
        say("cookie from the program: %s for %s", utf8(data.name).c_str(), utf8(data.domain).c_str());
        keep(data);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteCookiesWithDomainAndPath(LPCWSTR name, LPCWSTR domain, LPCWSTR path) override
    {
        say("cookie deleted by the program: %s", utf8(name).c_str());
        auto &cookies = jar();
        for (auto it = cookies.begin(); it != cookies.end();) {
            if (it->name == name && it->domain == domain && it->path == path)
                it = cookies.erase(it);
            else
                ++it;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCookies(LPCWSTR, ICoreWebView2GetCookiesCompletedHandler *handler) override
    {
        auto *list = new CookieList;
        list->cookies = jar();
        Ref<ICoreWebView2GetCookiesCompletedHandler> done = Ref<ICoreWebView2GetCookiesCompletedHandler>::share(handler);
        Ref<CookieList> result(list);
        later([done, result] { done->Invoke(S_OK, result.p); });
        return S_OK;
    }
};

// --- HTTP --------------------------------------------------------------------

struct Reply
{
    DWORD error = 0; // WinHTTP's, 0 when an answer came
    int status = 0;
    std::string body;
    std::wstring location, challenge;
    std::vector<std::wstring> setCookies;
    std::string certificatePem;
};

std::wstring header(HINTERNET request, DWORD query, DWORD *index = nullptr)
{
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, index);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || !size)
        return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, index))
        return {};
    text.resize(size / sizeof(wchar_t));
    return text;
}

std::string pemOf(PCCERT_CONTEXT certificate)
{
    DWORD size = 0;
    CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr,
                         &size);
    std::string pem(size, '\0');
    CryptBinaryToStringA(certificate->pbCertEncoded, certificate->cbCertEncoded, CRYPT_STRING_BASE64HEADER,
                         pem.data(), &size);
    pem.resize(size);
    return pem;
}

Reply fetch(const std::wstring &url, const std::wstring &headers, bool anyCertificate)
{
    Reply reply;
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {}, path[4096] = {}, extra[4096] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 4096;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 4096;
    if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
        reply.error = GetLastError();
        return reply;
    }
    HINTERNET session = WinHttpOpen(L"Vantorel stand-in", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) {
        // WinHTTP's default on Windows 7, which Wine reports, stops at TLS 1.0.
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | 0x00002000 /* TLS 1.3 */;
        WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
    HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
    const std::wstring target = std::wstring(path) + extra;
    HINTERNET request = connection
        ? WinHttpOpenRequest(connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                             WINHTTP_DEFAULT_ACCEPT_TYPES, parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0)
        : nullptr;
    if (!request) {
        reply.error = GetLastError();
    } else {
        DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS;
        WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
        DWORD flags = 0;
        if (anyCertificate) {
            flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID
                | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        } else if (host[0] >= L'0' && host[0] <= L'9') {
            // Wine's WinHTTP matches no IP address in a certificate's
            // subjectAltName: for the local service's 127.0.0.1, the name is
            // not checked. Its authority still is.
            flags = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        }
        if (flags)
            WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
        if (!WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                DWORD(-1), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)
            || !WinHttpReceiveResponse(request, nullptr)) {
            reply.error = GetLastError();
        } else {
            PCCERT_CONTEXT certificate = nullptr;
            DWORD size = sizeof certificate;
            if (WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) && certificate) {
                reply.certificatePem = pemOf(certificate);
                CertFreeCertificateContext(certificate);
            }
            reply.status = _wtoi(header(request, WINHTTP_QUERY_STATUS_CODE).c_str());
            reply.location = header(request, WINHTTP_QUERY_LOCATION);
            reply.challenge = header(request, WINHTTP_QUERY_WWW_AUTHENTICATE);
            for (DWORD index = 0;;) {
                const DWORD before = index;
                const std::wstring line = header(request, WINHTTP_QUERY_SET_COOKIE, &index);
                if (line.empty() || index == before)
                    break;
                reply.setCookies.push_back(line);
            }
            DWORD available = 0;
            while (WinHttpQueryDataAvailable(request, &available) && available) {
                std::string chunk(available, '\0');
                DWORD read = 0;
                if (!WinHttpReadData(request, chunk.data(), available, &read) || !read)
                    break;
                reply.body.append(chunk.data(), read);
            }
        }
    }
    if (request)
        WinHttpCloseHandle(request);
    if (connection)
        WinHttpCloseHandle(connection);
    if (session)
        WinHttpCloseHandle(session);
    return reply;
}

std::wstring hostOf(const std::wstring &url)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t host[256] = {};
    parts.lpszHostName = host;
    parts.dwHostNameLength = 256;
    return WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ? std::wstring(host) : std::wstring();
}

std::wstring pathOf(const std::wstring &url)
{
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    wchar_t path[4096] = {};
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 4096;
    return WinHttpCrackUrl(url.c_str(), 0, 0, &parts) ? std::wstring(path) : std::wstring(L"/");
}

std::wstring resolved(const std::wstring &base, const std::wstring &location)
{
    if (location.find(L"://") != std::wstring::npos)
        return location;
    wchar_t out[8192];
    DWORD size = 8192;
    return SUCCEEDED(UrlCombineW(base.c_str(), location.c_str(), out, &size, 0)) ? std::wstring(out) : location;
}

std::wstring base64(const std::string &bytes)
{
    DWORD size = 0;
    CryptBinaryToStringW(reinterpret_cast<const BYTE *>(bytes.data()), DWORD(bytes.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &size);
    std::wstring out(size, L'\0');
    CryptBinaryToStringW(reinterpret_cast<const BYTE *>(bytes.data()), DWORD(bytes.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &size);
    out.resize(size);
    return out;
}

// --- event arguments ---------------------------------------------------------

// As a page's script asks for a window (window.open): the address only.
class NewWindowArgs : public Com<StubICoreWebView2NewWindowRequestedEventArgs>
{
public:
    explicit NewWindowArgs(std::wstring uri)
        : Com({IID_ICoreWebView2NewWindowRequestedEventArgs}), uri(std::move(uri))
    {
    }
    std::wstring uri;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL *out) override { *out = FALSE; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL *out) override { *out = handled; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { handled = value; return S_OK; }
};

class StartingArgs : public Com<StubICoreWebView2NavigationStartingEventArgs>
{
public:
    StartingArgs(std::wstring uri, bool redirected, UINT64 id)
        : Com({IID_ICoreWebView2NavigationStartingEventArgs}), uri(std::move(uri)), redirected(redirected), id(id)
    {
    }
    std::wstring uri;
    bool redirected;
    UINT64 id;
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL *out) override { *out = FALSE; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL *out) override { *out = redirected; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL *out) override { *out = cancel; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { cancel = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64 *out) override { *out = id; return S_OK; }
};

class CompletedArgs : public Com<StubICoreWebView2NavigationCompletedEventArgs2>
{
public:
    CompletedArgs(bool success, int status, COREWEBVIEW2_WEB_ERROR_STATUS error, UINT64 id)
        : Com({IID_ICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs2}),
          success(success), status(status), error(error), id(id)
    {
    }
    bool success;
    int status;
    COREWEBVIEW2_WEB_ERROR_STATUS error;
    UINT64 id;
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL *out) override { *out = success; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS *out) override
    {
        *out = error;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64 *out) override { *out = id; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int *out) override { *out = status; return S_OK; }
};

class Response : public Com<StubICoreWebView2WebResourceResponse>
{
public:
    Response(IStream *content, int status) : Com({IID_ICoreWebView2WebResourceResponse}), status(status)
    {
        this->content = Ref<IStream>::share(content);
    }
    Ref<IStream> content;
    int status;
    HRESULT STDMETHODCALLTYPE get_StatusCode(int *out) override { *out = status; return S_OK; }
};

class Request : public Com<StubICoreWebView2WebResourceRequest>
{
public:
    explicit Request(std::wstring uri) : Com({IID_ICoreWebView2WebResourceRequest}), uri(std::move(uri)) {}
    std::wstring uri;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR *out) override { return give(L"GET", out); }
};

class ResourceArgs : public Com<StubICoreWebView2WebResourceRequestedEventArgs>
{
public:
    explicit ResourceArgs(const std::wstring &uri)
        : Com({IID_ICoreWebView2WebResourceRequestedEventArgs}), request(new Request(uri))
    {
    }
    Ref<Request> request;
    Ref<ICoreWebView2WebResourceResponse> response;
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest **out) override
    {
        request->AddRef();
        *out = request.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse **out) override
    {
        if (response.p)
            response->AddRef();
        *out = response.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse *value) override
    {
        response = Ref<ICoreWebView2WebResourceResponse>::share(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT *out) override
    {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
};

class AuthResponse : public Com<StubICoreWebView2BasicAuthenticationResponse>
{
public:
    AuthResponse() : Com({IID_ICoreWebView2BasicAuthenticationResponse}) {}
    std::wstring user, password;
    HRESULT STDMETHODCALLTYPE get_UserName(LPWSTR *out) override { return give(user, out); }
    HRESULT STDMETHODCALLTYPE put_UserName(LPCWSTR value) override { user = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Password(LPWSTR *out) override { return give(password, out); }
    HRESULT STDMETHODCALLTYPE put_Password(LPCWSTR value) override { password = value; return S_OK; }
};

class AuthArgs : public Com<StubICoreWebView2BasicAuthenticationRequestedEventArgs>
{
public:
    AuthArgs(std::wstring uri, std::wstring challenge)
        : Com({IID_ICoreWebView2BasicAuthenticationRequestedEventArgs}), uri(std::move(uri)),
          challenge(std::move(challenge)), response(new AuthResponse)
    {
    }
    std::wstring uri, challenge;
    Ref<AuthResponse> response;
    BOOL cancel = FALSE;
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR *out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE get_Challenge(LPWSTR *out) override { return give(challenge, out); }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2BasicAuthenticationResponse **out) override
    {
        response->AddRef();
        *out = response.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL *out) override { *out = cancel; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { cancel = value; return S_OK; }
};

class Certificate : public Com<StubICoreWebView2Certificate>
{
public:
    explicit Certificate(std::string pem) : Com({IID_ICoreWebView2Certificate}), pem(std::move(pem)) {}
    std::string pem;
    HRESULT STDMETHODCALLTYPE ToPemEncoding(LPWSTR *out) override { return give(wide(pem), out); }
};

class CertificateArgs : public Com<StubICoreWebView2ServerCertificateErrorDetectedEventArgs>
{
public:
    CertificateArgs(std::wstring uri, std::string pem)
        : Com({IID_ICoreWebView2ServerCertificateErrorDetectedEventArgs}), uri(std::move(uri)),
          certificate(new Certificate(std::move(pem)))
    {
    }
    std::wstring uri;
    Ref<Certificate> certificate;
    COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION action = COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT;
    HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS *out) override
    {
        *out = COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR *out) override { return give(uri, out); }
    HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate **out) override
    {
        certificate->AddRef();
        *out = certificate.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION *out) override
    {
        *out = action;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION value) override
    {
        action = value;
        return S_OK;
    }
};

// --- the view ----------------------------------------------------------------

// How deep in raising an event the stand-in is: the module queues whatever it
// asks of the view from inside a handler, and the stand-in says when it does not.
int raising = 0;
const char *raised = "";

void askedOf(const char *what)
{
    if (raising)
        say("%s asked inside an event handler (%s)", what, raised);
}

template <typename Handler>
struct Handlers
{
    const char *name = "";
    std::map<INT64, Ref<Handler>> entries;
    INT64 next = 1;
    HRESULT add(Handler *handler, EventRegistrationToken *token)
    {
        token->value = next;
        entries[next++] = Ref<Handler>::share(handler);
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token)
    {
        entries.erase(token.value);
        return S_OK;
    }
    template <typename Sender, typename Args>
    void raise(Sender *sender, Args *args)
    {
        const auto copy = entries;
        ++raising;
        const char *outer = std::exchange(raised, name);
        for (const auto &entry : copy)
            entry.second->Invoke(sender, args);
        raised = outer;
        --raising;
    }
};

class Environment;

class WebView : public Com<StubICoreWebView2_14>
{
public:
    explicit WebView(Environment *environment);
    ~WebView() override;

    bool closed = false;
    int width = 0, height = 0; // the controller's bounds
    HWND window = nullptr;     // the controller's, drawn from document
    std::wstring source = L"about:blank";
    std::string document;
    UINT64 nextNavigation = 1;
    // Hosts whose certificate the page module allowed for the session.
    std::vector<std::wstring> allowedHosts;
    bool filtered = false;

    Handlers<ICoreWebView2NavigationStartingEventHandler> starting{"NavigationStarting"};
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed{"NavigationCompleted"};
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources{"WebResourceRequested"};
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindows{"NewWindowRequested"};
    Handlers<ICoreWebView2BasicAuthenticationRequestedEventHandler> signIns{"BasicAuthenticationRequested"};
    Handlers<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificates{"ServerCertificateErrorDetected"};

    void navigateNow(std::wstring uri, UINT64 id);
    void askForWindow();
    void complete(UINT64 id, bool success, int status, COREWEBVIEW2_WEB_ERROR_STATUS error, const char *what);

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        askedOf("navigation");
        const UINT64 id = nextNavigation++;
        Ref<WebView> self = Ref<WebView>::share(this);
        std::wstring target = uri;
        later([self, target, id] {
            if (!self->closed)
                self->navigateNow(target, id);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override
    {
        askedOf("document");
        const UINT64 id = nextNavigation++;
        Ref<WebView> self = Ref<WebView>::share(this);
        std::string content = utf8(html);
        later([self, content, id] {
            if (self->closed)
                return;
            Ref<StartingArgs> args(new StartingArgs(L"data:text/html;charset=utf-8;base64," + base64(content),
                                                    false, id));
            self->starting.raise(static_cast<ICoreWebView2 *>(self.p), args.p);
            if (args->cancel) {
                self->complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "string cancelled");
                return;
            }
            self->document = content;
            self->source = L"about:blank";
            self->complete(id, true, 0, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "string shown");
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        askedOf("stop");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR *out) override { return give(source, out); }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler *h,
                                                     EventRegistrationToken *t) override
    {
        return starting.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler *h,
                                                      EventRegistrationToken *t) override
    {
        return completed.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler *h,
                                                       EventRegistrationToken *t) override
    {
        return resources.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
    {
        filtered = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler *h,
                                                     EventRegistrationToken *t) override
    {
        return newWindows.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_BasicAuthenticationRequested(ICoreWebView2BasicAuthenticationRequestedEventHandler *h,
                                                               EventRegistrationToken *t) override
    {
        return signIns.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_ServerCertificateErrorDetected(
        ICoreWebView2ServerCertificateErrorDetectedEventHandler *h, EventRegistrationToken *t) override
    {
        return certificates.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler *handler) override
    {
        // Whatever the script, the document as a JSON string: what the module asks.
        std::wstring json = L"\"";
        for (wchar_t c : wide(document)) {
            if (c == L'"' || c == L'\\')
                json += L'\\', json += c;
            else if (c == L'\n')
                json += L"\\n";
            else if (c == L'\r')
                json += L"\\r";
            else if (c < 0x20)
                continue;
            else
                json += c;
        }
        json += L"\"";
        Ref<ICoreWebView2ExecuteScriptCompletedHandler> done =
            Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
        later([done, json] { done->Invoke(S_OK, json.c_str()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream *stream,
                                             ICoreWebView2CapturePreviewCompletedHandler *handler) override
    {
        askedOf("picture");
        if (format != COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG || !stream || !handler || width <= 0
            || height <= 0)
            return E_INVALIDARG;
        Ref<WebView> self = Ref<WebView>::share(this);
        Ref<IStream> into = Ref<IStream>::share(stream);
        Ref<ICoreWebView2CapturePreviewCompletedHandler> done =
            Ref<ICoreWebView2CapturePreviewCompletedHandler>::share(handler);
        // As Edge's: written into the stream, then the handler, later.
        later([self, into, done] {
            const std::string image = png(self->width, self->height, drawn(self->document, self->width, self->height));
            ULONG written = 0;
            into->Write(image.data(), ULONG(image.size()), &written);
            say("picture of %dx%d given", self->width, self->height);
            done->Invoke(S_OK);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager **out) override
    {
        *out = new CookieManager;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *out) override;

private:
    Environment *m_environment;
};

// The view's window: the document as it stands, painted on demand.
LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT painting;
        HDC dc = BeginPaint(window, &painting);
        RECT all;
        GetClientRect(window, &all);
        if (const auto *view = reinterpret_cast<const WebView *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            paint(dc, view->document, all);
        EndPaint(window, &painting);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        // Input is the module's to route (focus, keys): the pointer goes
        // through to the host window, as the tests drive the module.
        return HTTRANSPARENT;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND viewWindow(HWND parent, WebView *view)
{
    static const ATOM kind = [] {
        WNDCLASSW kind{};
        kind.lpfnWndProc = viewProc;
        kind.hInstance = GetModuleHandleW(nullptr);
        kind.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        kind.lpszClassName = L"VantorelStandInView";
        return RegisterClassW(&kind);
    }();
    HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(kind)), L"", WS_CHILD | WS_CLIPSIBLINGS,
                                  0, 0, 0, 0, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window) {
        say("no window for the view: %lu", GetLastError());
        return nullptr;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    return window;
}

class Controller : public Com<StubICoreWebView2Controller>
{
public:
    Controller(Environment *environment, HWND parent)
        : Com({IID_ICoreWebView2Controller}), view(new WebView(environment)), parent(parent)
    {
        // As Edge's: a child of the window given, shown from the start.
        view->window = viewWindow(parent, view.p);
        if (view->window)
            ShowWindow(view->window, SW_SHOWNA);
    }
    ~Controller() override { closeWindow(); }
    Ref<WebView> view;
    HWND parent;
    RECT bounds{};
    BOOL visible = TRUE;

    void closeWindow()
    {
        if (HWND window = std::exchange(view->window, nullptr))
            DestroyWindow(window);
    }

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2 **out) override
    {
        view->AddRef();
        *out = view.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override
    {
        if (value.right != bounds.right || value.bottom != bounds.bottom)
            say("bounds %ldx%ld", value.right - value.left, value.bottom - value.top);
        bounds = value;
        view->width = int(value.right - value.left);
        view->height = int(value.bottom - value.top);
        if (view->window)
            SetWindowPos(view->window, nullptr, value.left, value.top, view->width, view->height,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT *out) override { *out = bounds; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        if (!value != !visible)
            say("%s", value ? "shown" : "hidden");
        visible = value;
        if (view->window)
            ShowWindow(view->window, value ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL *out) override { *out = visible; return S_OK; }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override
    {
        say("focus moved in (reason %d)", int(reason));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        if (!view->closed)
            say("controller closed");
        view->closed = true;
        closeWindow();
        return S_OK;
    }
};

class Environment : public Com<StubICoreWebView2Environment>
{
public:
    explicit Environment(std::wstring userDataFolder)
        : Com({IID_ICoreWebView2Environment}), userDataFolder(std::move(userDataFolder))
    {
        startBrowser();
    }
    ~Environment() override
    {
        // The last reference gone: the browser is told to end, as Edge's ends
        // once no program holds its environment.
        say("environment released");
        if (browserInput)
            CloseHandle(browserInput);
        if (browser.hProcess) {
            CloseHandle(browser.hProcess);
            CloseHandle(browser.hThread);
        }
    }
    std::wstring userDataFolder;
    PROCESS_INFORMATION browser{};
    HANDLE browserInput = nullptr;

    // A browser process of the stand-in's own, beside its DLL: it ends a
    // moment after its input closes, and says so. No console window, which
    // would lie over Vantorel's.
    void startBrowser()
    {
        wchar_t module[MAX_PATH];
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&queueProc), &self);
        GetModuleFileNameW(self, module, MAX_PATH);
        std::wstring program = module;
        program = program.substr(0, program.find_last_of(L'\\') + 1) + L"standin-browser.exe";
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE read = nullptr;
        if (!CreatePipe(&read, &browserInput, &inherit, 0))
            return;
        SetHandleInformation(browserInput, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = read;
        startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring line = L"\"" + program + L"\"";
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &browser))
            say("no browser process: %lu", GetLastError());
        CloseHandle(read);
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *handler) override
    {
        say("controller asked for a window %s", IsWindow(parent) ? "that exists" : "that does not exist");
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done =
            Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        if (failing(L"controller")) {
            say("controller failed, as asked");
            later([done] { done->Invoke(E_ACCESSDENIED, nullptr); });
            return S_OK;
        }
        Ref<Controller> controller(new Controller(this, parent));
        later([done, controller] { done->Invoke(S_OK, controller.p); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream *content, int status, LPCWSTR, LPCWSTR,
                                                        ICoreWebView2WebResourceResponse **out) override
    {
        *out = new Response(content, status);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR *out) override
    {
        return give(L"130.0.2849.80", out);
    }
};

WebView::WebView(Environment *environment)
    : Com({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4, IID_ICoreWebView2_5,
           IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8, IID_ICoreWebView2_9, IID_ICoreWebView2_10,
           IID_ICoreWebView2_11, IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14}),
      m_environment(environment)
{
    m_environment->AddRef();
}

WebView::~WebView()
{
    m_environment->Release();
}

HRESULT STDMETHODCALLTYPE WebView::get_BrowserProcessId(UINT32 *out)
{
    *out = m_environment->browser.dwProcessId;
    return S_OK;
}

void WebView::complete(UINT64 id, bool success, int status, COREWEBVIEW2_WEB_ERROR_STATUS error, const char *what)
{
    say("navigation %llu ended: %s (status %d)", static_cast<unsigned long long>(id), what, status);
    if (window)
        InvalidateRect(window, nullptr, FALSE);
    Ref<CompletedArgs> args(new CompletedArgs(success, status, error, id));
    completed.raise(static_cast<ICoreWebView2 *>(this), args.p);
}

// A document with data-open-window="address" asks for a window as its
// script would once loaded.
void WebView::askForWindow()
{
    const std::string marker = "data-open-window=\"";
    const size_t at = document.find(marker);
    if (at == std::string::npos)
        return;
    const size_t from = at + marker.size(), to = document.find('"', from);
    if (to == std::string::npos)
        return;
    Ref<NewWindowArgs> args(new NewWindowArgs(wide(document.substr(from, to - from))));
    newWindows.raise(static_cast<ICoreWebView2 *>(this), args.p);
    say("window for %s %s by the program", document.substr(from, to - from).c_str(),
        args->handled ? "handled" : "left to the runtime");
}

void WebView::navigateNow(std::wstring uri, UINT64 id)
{
    say("navigation %llu to %s", static_cast<unsigned long long>(id), utf8(uri).c_str());
    Ref<StartingArgs> args(new StartingArgs(uri, false, id));
    starting.raise(static_cast<ICoreWebView2 *>(this), args.p);
    if (args->cancel) {
        say("navigation %llu cancelled by the program", static_cast<unsigned long long>(id));
        complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "cancelled");
        return;
    }
    std::wstring authorization;
    for (int step = 0; step < 8; ++step) {
        if (filtered) {
            Ref<ResourceArgs> resource(new ResourceArgs(uri));
            resources.raise(static_cast<ICoreWebView2 *>(this), resource.p);
            if (resource->response.p) {
                auto *response = static_cast<Response *>(resource->response.p);
                std::string content;
                if (response->content.p) {
                    LARGE_INTEGER start{};
                    response->content->Seek(start, STREAM_SEEK_SET, nullptr);
                    char buffer[4096];
                    ULONG read = 0;
                    while (SUCCEEDED(response->content->Read(buffer, sizeof buffer, &read)) && read)
                        content.append(buffer, read);
                }
                say("document served by the program for %s (%zu bytes)", utf8(uri).c_str(), content.size());
                document = content;
                source = uri;
                complete(id, true, response->status, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "served by the program");
                return;
            }
        }
        if (uri.rfind(L"about:", 0) == 0) {
            document.clear();
            source = uri;
            complete(id, true, 0, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, "blank");
            return;
        }
        const std::wstring host = hostOf(uri);
        std::wstring headers;
        const std::wstring cookies = cookieHeader(host, pathOf(uri));
        if (!cookies.empty())
            headers += L"Cookie: " + cookies + L"\r\n";
        if (!authorization.empty())
            headers += L"Authorization: " + authorization + L"\r\n";
        bool allowed = false;
        for (const std::wstring &known : allowedHosts)
            allowed = allowed || known == host;
        Reply reply = fetch(uri, headers, allowed);
        // Wine's WinHTTP says a chain it does not trust with the second.
        if (reply.error == ERROR_WINHTTP_SECURE_FAILURE || reply.error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) {
            // As WebView2 does: the navigation ends first, then the question.
            complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID, "certificate refused");
            // Wine's WinHTTP gives no certificate for a handshake it
            // refused: a second request, marked as the stand-in's own,
            // fetches it with the checks off.
            const Reply seen = fetch(uri, L"X-Vantorel-Stand-In: certificate\r\n", true);
            Ref<CertificateArgs> question(new CertificateArgs(uri, seen.certificatePem));
            certificates.raise(static_cast<ICoreWebView2 *>(this), question.p);
            const bool allow = question->action == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW;
            say("certificate of %s %s by the program", utf8(host).c_str(), allow ? "allowed" : "refused");
            if (allow)
                allowedHosts.push_back(host);
            return;
        }
        if (reply.error) {
            say("no answer from %s: WinHTTP error %lu", utf8(host).c_str(), reply.error);
            complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, "no answer");
            return;
        }
        for (const std::wstring &line : reply.setCookies)
            setCookieFrom(line, host);
        if (reply.status >= 300 && reply.status < 400 && !reply.location.empty()) {
            uri = resolved(uri, reply.location);
            authorization.clear();
            say("navigation %llu redirected to %s", static_cast<unsigned long long>(id), utf8(uri).c_str());
            Ref<StartingArgs> redirect(new StartingArgs(uri, true, id));
            starting.raise(static_cast<ICoreWebView2 *>(this), redirect.p);
            if (redirect->cancel) {
                say("navigation %llu cancelled by the program at a redirect", static_cast<unsigned long long>(id));
                complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "cancelled");
                return;
            }
            continue;
        }
        if (reply.status == 401 && _wcsnicmp(reply.challenge.c_str(), L"Basic", 5) == 0) {
            Ref<AuthArgs> question(new AuthArgs(uri, reply.challenge));
            signIns.raise(static_cast<ICoreWebView2 *>(this), question.p);
            if (question->cancel || question->response->user.empty()) {
                say("sign-in for %s declined by the program", utf8(host).c_str());
                document = reply.body;
                source = uri;
                complete(id, false, 401, COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED,
                         "sign-in declined");
                return;
            }
            say("sign-in for %s answered by the program as %s", utf8(host).c_str(),
                utf8(question->response->user).c_str());
            authorization = L"Basic " + base64(utf8(question->response->user + L":" + question->response->password));
            continue;
        }
        document = reply.body;
        source = uri;
        complete(id, reply.status < 400, reply.status,
                 reply.status < 400 ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN,
                 "answered");
        askForWindow();
        return;
    }
    complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_REDIRECT_FAILED, "too many steps");
}

} // namespace

// What the SDK's loader calls in a runtime's EmbeddedBrowserWebView.dll.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool, int runtimeType, PCWSTR userDataFolder, IUnknown *,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *handler)
{
    say("environment asked (runtime type %d), user data in %s", runtimeType,
        userDataFolder ? utf8(userDataFolder).c_str() : "(none)");
    if (!handler)
        return E_POINTER;
    // The loader may let the DLL go once it has the environment; its
    // objects and queued work live on.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&queueProc), &self);
    Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done =
        Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
    if (failing(L"environment")) {
        say("environment failed, as asked");
        later([done] { done->Invoke(E_ACCESSDENIED, nullptr); });
        return S_OK;
    }
    if (userDataFolder)
        CreateDirectoryW(userDataFolder, nullptr);
    Ref<Environment> environment(new Environment(userDataFolder ? userDataFolder : L""));
    later([done, environment] { done->Invoke(S_OK, environment.p); });
    return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE DllCanUnloadNow()
{
    return S_FALSE;
}
