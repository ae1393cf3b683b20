// A stand-in for Microsoft Edge WebView2's runtime, for the Wine tests only:
// the SDK's own loader finds it where it finds the runtime (a fixed-version
// folder, EBWebView\x64\EmbeddedBrowserWebView.dll) and asks it for the
// environment. It fetches documents with WinHTTP, raises the events the page
// module listens to, in the order WebView2's documentation gives, and says
// on standard error what the module answered. It renders nothing: it proves
// the module's wiring, not Edge.

#include "webview2stubs.h"

#include <shlwapi.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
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
std::map<UINT_PTR, std::function<void()>> &timers()
{
    static std::map<UINT_PTR, std::function<void()>> waiting;
    return waiting;
}

LRESULT CALLBACK queueProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 1) {
        std::unique_ptr<std::function<void()>> step(reinterpret_cast<std::function<void()> *>(lParam));
        (*step)();
        return 0;
    }
    if (message == WM_TIMER) {
        KillTimer(window, wParam);
        const auto found = timers().find(wParam);
        if (found != timers().end()) {
            const std::function<void()> step = std::move(found->second);
            timers().erase(found);
            step();
        }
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

// The same, once ms have passed.
void laterAfter(UINT ms, std::function<void()> step)
{
    static UINT_PTR next = 1;
    const UINT_PTR id = next++;
    timers()[id] = std::move(step);
    SetTimer(queueWindow(), id, ms, nullptr);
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

// A document's text, its tags left out.
std::wstring textOf(const std::string &document)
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
    return text;
}

// The stand-in's own colours, which no widget of Qt's draws: the Wine tests
// look for them on screen (tst_wine_webview2.py).
constexpr COLORREF paper = RGB(255, 229, 153);
constexpr COLORREF ink = RGB(0, 64, 128);

// A document's background: its body's bgcolor="#rrggbb", paper without one.
COLORREF backgroundOf(const std::string &document)
{
    const std::string marker = "bgcolor=\"#";
    const size_t at = document.find(marker);
    if (at == std::string::npos || document.size() < at + marker.size() + 6)
        return paper;
    const unsigned long value = strtoul(document.substr(at + marker.size(), 6).c_str(), nullptr, 16);
    return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

// What the stand-in shows of a document: its background, its text in ink.
void paintDocument(HDC dc, RECT area, const std::string &document)
{
    HBRUSH background = CreateSolidBrush(backgroundOf(document));
    FillRect(dc, &area, background);
    DeleteObject(background);
    const std::wstring text = textOf(document);
    SetTextColor(dc, ink);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, text.c_str(), int(text.size()), &area, DT_WORDBREAK);
}

// The document drawn with GDI at the view's size, as paintDocument shows it.
std::string drawn(const std::string &document, int width, int height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    paintDocument(dc, RECT{0, 0, width, height}, document);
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

class ProcessFailedArgs : public Com<StubICoreWebView2ProcessFailedEventArgs>
{
public:
    explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
        : Com({IID_ICoreWebView2ProcessFailedEventArgs}), kind(kind)
    {
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND *out) override
    {
        *out = kind;
        return S_OK;
    }
};

class BrowserExitedArgs : public Com<StubICoreWebView2BrowserProcessExitedEventArgs>
{
public:
    BrowserExitedArgs(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT32 id)
        : Com({IID_ICoreWebView2BrowserProcessExitedEventArgs}), kind(kind), id(id)
    {
    }
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind;
    UINT32 id;
    HRESULT STDMETHODCALLTYPE get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND *out) override
    {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32 *out) override
    {
        *out = id;
        return S_OK;
    }
};

class AcceleratorArgs : public Com<StubICoreWebView2AcceleratorKeyPressedEventArgs>
{
public:
    AcceleratorArgs(COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, LPARAM lParam)
        : Com({IID_ICoreWebView2AcceleratorKeyPressedEventArgs}), kind(kind), key(key), lParam(lParam)
    {
    }
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key;
    LPARAM lParam;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND *out) override
    {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT *out) override { *out = key; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT *out) override { *out = INT(lParam); return S_OK; }
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS *out) override
    {
        *out = COREWEBVIEW2_PHYSICAL_KEY_STATUS{UINT32((lParam & 0xffff)), UINT32((lParam >> 16) & 0xff),
                                                BOOL((lParam >> 24) & 1), BOOL((lParam >> 29) & 1),
                                                BOOL((lParam >> 30) & 1), BOOL((lParam >> 31) & 1)};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL *out) override { *out = handled; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { handled = value; return S_OK; }
};

class MoveFocusArgs : public Com<StubICoreWebView2MoveFocusRequestedEventArgs>
{
public:
    explicit MoveFocusArgs(COREWEBVIEW2_MOVE_FOCUS_REASON reason)
        : Com({IID_ICoreWebView2MoveFocusRequestedEventArgs}), reason(reason)
    {
    }
    COREWEBVIEW2_MOVE_FOCUS_REASON reason;
    BOOL handled = FALSE;
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON *out) override
    {
        *out = reason;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL *out) override { *out = handled; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { handled = value; return S_OK; }
};

// The view's settings, as far as the module sets them.
class Settings : public Com<StubICoreWebView2Settings3>
{
public:
    Settings() : Com({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3}) {}
    BOOL browserKeys = TRUE;
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL *out) override
    {
        *out = browserKeys;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) override
    {
        if (!value != !browserKeys)
            say("the browser's own keys %s", value ? "on" : "off");
        browserKeys = value;
        return S_OK;
    }
};

// What Edge shows in place of a page whose render process ended.
const char errorPage[] = "<html><body bgcolor=\"#5f6368\">Cette page a rencontré un problème</body></html>";

// A call on a view or an environment whose browser is gone, as Edge answers it.
const HRESULT browserGone = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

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
    std::map<INT64, Ref<Handler>> entries = {};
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

class WebView : public Com<StubICoreWebView2_19>
{
public:
    explicit WebView(Environment *environment);
    ~WebView() override;

    bool closed = false;
    int width = 0, height = 0; // the controller's bounds
    std::wstring source = L"about:blank";
    std::string document;
    UINT64 nextNavigation = 1;
    // Hosts whose certificate the page module allowed for the session.
    std::vector<std::wstring> allowedHosts;
    bool filtered = false;
    // The window the controller shows the view in.
    HWND window = nullptr;
    // The render process hangs: nothing asked of the view goes on.
    bool hung = false;
    Ref<Settings> settings{new Settings};
    COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL memoryTarget = COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL;

    Handlers<ICoreWebView2NavigationStartingEventHandler> starting{"NavigationStarting"};
    Handlers<ICoreWebView2NavigationCompletedEventHandler> completed{"NavigationCompleted"};
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources{"WebResourceRequested"};
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindows{"NewWindowRequested"};
    Handlers<ICoreWebView2BasicAuthenticationRequestedEventHandler> signIns{"BasicAuthenticationRequested"};
    Handlers<ICoreWebView2ServerCertificateErrorDetectedEventHandler> certificates{"ServerCertificateErrorDetected"};
    Handlers<ICoreWebView2ProcessFailedEventHandler> processFailures{"ProcessFailed"};

    // held: its start was raised already, and its request held back.
    void navigateNow(std::wstring uri, UINT64 id, bool held = false);
    // The navigation whose request is held back, if any.
    UINT64 heldNavigation = 0;
    void askForWindow();
    void complete(UINT64 id, bool success, int status, COREWEBVIEW2_WEB_ERROR_STATUS error, const char *what);
    bool dead() const;
    // What a call finds: the browser gone, or the view's renderer hung.
    bool refused(const char *what, HRESULT *result) const
    {
        if (dead()) {
            say("%s refused: the browser is gone", what);
            *result = browserGone;
            return true;
        }
        return false;
    }
    void repaint()
    {
        if (window)
            InvalidateRect(window, nullptr, TRUE);
    }
    void failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
    {
        Ref<ProcessFailedArgs> args(new ProcessFailedArgs(kind));
        processFailures.raise(static_cast<ICoreWebView2 *>(this), args.p);
    }
    // As Edge does when the page's render process ends: a new one shows its
    // error page in the view, and the program hears of it.
    void renderExited()
    {
        say("render process ended, as asked: its error page shown");
        hung = false;
        document = errorPage;
        repaint();
        failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    }
    // The render process stops answering, and is said to every few seconds
    // until the view is closed.
    void hang()
    {
        say("render process hangs, as asked");
        hung = true;
        stillHung();
    }
    void stillHung()
    {
        if (!hung || closed)
            return;
        say("render process unresponsive");
        failed(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
        Ref<WebView> self = Ref<WebView>::share(this);
        laterAfter(2000, [self] { self->stillHung(); });
    }
    // The browser's own reload, as Edge's F5 does when its keys are on.
    void reloadItself()
    {
        say("navigation reloaded by the browser itself");
        Navigate(source.c_str());
    }

    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        askedOf("navigation");
        HRESULT result = S_OK;
        if (refused("navigation", &result))
            return result;
        const UINT64 id = nextNavigation++;
        Ref<WebView> self = Ref<WebView>::share(this);
        std::wstring target = uri;
        later([self, target, id] {
            if (self->hung)
                say("navigation %llu waits on the hung render process", static_cast<unsigned long long>(id));
            else if (!self->closed)
                self->navigateNow(target, id);
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override
    {
        askedOf("document");
        HRESULT result = S_OK;
        if (refused("document", &result))
            return result;
        const UINT64 id = nextNavigation++;
        Ref<WebView> self = Ref<WebView>::share(this);
        std::string content = utf8(html);
        later([self, content, id] {
            if (self->closed || self->hung)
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
        HRESULT result = S_OK;
        if (refused("stop", &result))
            return result;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR *out) override { return give(source, out); }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings **out) override
    {
        settings->AddRef();
        *out = settings.p;
        return S_OK;
    }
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
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler *h,
                                                EventRegistrationToken *t) override
    {
        return processFailures.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE put_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL level) override
    {
        if (level != memoryTarget)
            say("memory target %s", level == COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW ? "low" : "normal");
        memoryTarget = level;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MemoryUsageTargetLevel(COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL *out) override
    {
        *out = memoryTarget;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler *handler) override
    {
        HRESULT result = S_OK;
        if (refused("script", &result))
            return result;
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
        Ref<WebView> self = Ref<WebView>::share(this);
        later([self, done, json] {
            if (!self->hung)
                done->Invoke(S_OK, json.c_str());
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream *stream,
                                             ICoreWebView2CapturePreviewCompletedHandler *handler) override
    {
        askedOf("picture");
        HRESULT result = S_OK;
        if (refused("picture", &result))
            return result;
        if (format != COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG || !stream || !handler || width <= 0
            || height <= 0)
            return E_INVALIDARG;
        Ref<WebView> self = Ref<WebView>::share(this);
        Ref<IStream> into = Ref<IStream>::share(stream);
        Ref<ICoreWebView2CapturePreviewCompletedHandler> done =
            Ref<ICoreWebView2CapturePreviewCompletedHandler>::share(handler);
        // As Edge's: written into the stream, then the handler, later.
        later([self, into, done] {
            if (self->hung)
                return;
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

    Environment *environment() const { return m_environment; }

private:
    Environment *m_environment;
};

// The name a key is said by: F5, Ctrl+R, Shift+F5.
std::string keyName(UINT key, bool control, bool shift, bool alt)
{
    std::string name = std::string(control ? "Ctrl+" : "") + (alt ? "Alt+" : "") + (shift ? "Shift+" : "");
    if (key >= VK_F1 && key <= VK_F24)
        return name + "F" + std::to_string(key - VK_F1 + 1);
    if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9'))
        return name + char(key);
    return name + "key " + std::to_string(key);
}

// What Edge's own keys do, when its browser keys are on: reload, print,
// find, the developer tools. Null for a key that is none of them.
const char *browserKey(UINT key, bool control, bool shift, bool alt)
{
    if (alt)
        return nullptr;
    if (key == VK_F5 || (control && key == 'R'))
        return "reload";
    if (control && key == 'P')
        return "print";
    if ((control && key == 'F') || key == VK_F3)
        return "find";
    if (key == VK_F12 || (control && shift && key == 'I'))
        return "developer tools";
    return nullptr;
}

class Controller;
LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The view's own window, a child of the host's, covering the bounds as
// Edge's does: it draws the document, and takes the keyboard once focus is
// moved into it. Clicks go through to the host window, whose focus the module
// hands on with MoveFocus: the stand-in takes none itself.
HWND makeViewWindow(HWND parent, Controller *controller)
{
    static const ATOM kind = [] {
        WNDCLASSW view{};
        view.lpfnWndProc = viewProc;
        view.hInstance = GetModuleHandleW(nullptr);
        view.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        view.lpszClassName = L"VantorelStandInView";
        return RegisterClassW(&view);
    }();
    return CreateWindowExW(0, reinterpret_cast<LPCWSTR>(ULONG_PTR(kind)), L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent,
                           nullptr, GetModuleHandleW(nullptr), controller);
}

class Controller : public Com<StubICoreWebView2Controller>
{
public:
    Controller(Environment *environment, HWND parent);
    Ref<WebView> view;
    HWND parent;
    RECT bounds{};
    BOOL visible = TRUE;
    bool closed = false;
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> accelerators{"AcceleratorKeyPressed"};
    Handlers<ICoreWebView2MoveFocusRequestedEventHandler> focusRequests{"MoveFocusRequested"};

    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2 **out) override
    {
        view->AddRef();
        *out = view.p;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) override
    {
        HRESULT result = S_OK;
        if (view->refused("bounds", &result))
            return result;
        if (value.right != bounds.right || value.bottom != bounds.bottom)
            say("bounds %ldx%ld", value.right - value.left, value.bottom - value.top);
        bounds = value;
        view->width = int(value.right - value.left);
        view->height = int(value.bottom - value.top);
        if (view->window)
            MoveWindow(view->window, value.left, value.top, view->width, view->height, TRUE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT *out) override { *out = bounds; return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) override
    {
        HRESULT result = S_OK;
        if (view->refused("visibility", &result))
            return result;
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
        HRESULT result = S_OK;
        if (view->refused("focus", &result))
            return result;
        say("focus moved in (reason %d)", int(reason));
        if (view->window)
            SetFocus(view->window);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler *h,
                                                        EventRegistrationToken *t) override
    {
        return accelerators.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler *h,
                                                     EventRegistrationToken *t) override
    {
        return focusRequests.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE Close() override;

    // A key in the view's window, as Edge hears it: Tab leaves the view when
    // the program takes it (the page has nothing else to focus), other keys
    // are accelerators when Ctrl or Alt is held or they type no character.
    void key(UINT message, UINT key, LPARAM lParam)
    {
        const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
        const bool control = GetKeyState(VK_CONTROL) < 0, shift = GetKeyState(VK_SHIFT) < 0;
        const bool alt = GetKeyState(VK_MENU) < 0;
        if (key == VK_CONTROL || key == VK_SHIFT || key == VK_MENU || closed)
            return;
        if (key == VK_TAB && !control && !alt) {
            if (!down)
                return;
            Ref<MoveFocusArgs> args(new MoveFocusArgs(shift ? COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS
                                                            : COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT));
            focusRequests.raise(static_cast<ICoreWebView2Controller *>(this), args.p);
            if (args->handled)
                say("focus left the view (%s) by the program", shift ? "previous" : "next");
            else
                say("focus kept in the view (%s)", shift ? "previous" : "next");
            return;
        }
        if (!control && !alt && MapVirtualKeyW(key, MAPVK_VK_TO_CHAR) != 0)
            return;
        const COREWEBVIEW2_KEY_EVENT_KIND kind = message == WM_KEYDOWN ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN
            : message == WM_KEYUP                                      ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP
            : message == WM_SYSKEYDOWN ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                       : COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
        Ref<AcceleratorArgs> args(new AcceleratorArgs(kind, key, lParam));
        accelerators.raise(static_cast<ICoreWebView2Controller *>(this), args.p);
        if (!down)
            return;
        const std::string name = keyName(key, control, shift, alt);
        const char *action = browserKey(key, control, shift, alt);
        if (args->handled)
            say("key %s handled by the program", name.c_str());
        else if (!action)
            say("key %s left to the page", name.c_str());
        else if (!view->settings->browserKeys)
            say("key %s: the browser's own keys are off", name.c_str());
        else {
            say("key %s: the browser's own %s", name.c_str(), action);
            if (!strcmp(action, "reload"))
                view->reloadItself();
        }
    }
};

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NCCREATE)
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams));
    auto *controller = reinterpret_cast<Controller *>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCHITTEST:
        return HTTRANSPARENT;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        const std::string document = controller && !controller->closed ? controller->view->document : std::string();
        paintDocument(dc, area, document);
        EndPaint(window, &paint);
        const COLORREF colour = backgroundOf(document);
        say("view drawn in #%02x%02x%02x", GetRValue(colour), GetGValue(colour), GetBValue(colour));
        return 0;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        if (controller)
            controller->key(message, UINT(wParam), lParam);
        return 0;
    case WM_NCDESTROY:
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// How long a navigation's request is held back before it is sent, as a
// slow service's answer would be, with the view going on meanwhile (the
// stand-in fetches on the window's own thread): VANTOREL_STANDIN_HOLD_MS, or
// what the test last told ("hold MS").
UINT &heldMs()
{
    static UINT ms = [] {
        wchar_t value[16] = {};
        return GetEnvironmentVariableW(L"VANTOREL_STANDIN_HOLD_MS", value, 16) ? UINT(_wtoi(value)) : 0u;
    }();
    return ms;
}

// The runtime's version as installed now: a newer one once the test says so.
std::wstring &runtimeVersion()
{
    static std::wstring version = L"130.0.2849.80";
    return version;
}

class Environment;
std::vector<Environment *> &environments()
{
    static std::vector<Environment *> live;
    return live;
}

class Environment : public Com<StubICoreWebView2Environment5>
{
public:
    explicit Environment(std::wstring userDataFolder)
        : Com({IID_ICoreWebView2Environment, IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
               IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5}),
          userDataFolder(std::move(userDataFolder)), version(runtimeVersion())
    {
        environments().push_back(this);
        startBrowser();
        say("environment made on version %s", utf8(version).c_str());
    }
    ~Environment() override
    {
        // The last reference gone: the browser is told to end, as Edge's ends
        // once no program holds its environment.
        say("environment released");
        auto &live = environments();
        live.erase(std::remove(live.begin(), live.end(), this), live.end());
        endBrowser();
        if (browser.hProcess) {
            CloseHandle(browser.hProcess);
            CloseHandle(browser.hThread);
        }
    }
    std::wstring userDataFolder;
    std::wstring version;
    PROCESS_INFORMATION browser{};
    HANDLE browserInput = nullptr;
    std::vector<WebView *> views;
    int controllers = 0;
    int loads = 0;
    // The browser ended other than by the program's leave: its calls fail.
    bool dead = false;
    bool quietDeath = false; // and nothing says so
    Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> newVersions{"NewBrowserVersionAvailable"};
    Handlers<ICoreWebView2BrowserProcessExitedEventHandler> browserExits{"BrowserProcessExited"};

    // A browser process of the stand-in's own, beside its DLL: it ends a
    // moment after its input closes, and says so. No console window, which
    // would lie over Vantorel's. Its end is watched, and said to the program
    // as Edge's BrowserProcessExited.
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
        if (browser.hProcess) {
            CloseHandle(browser.hProcess);
            CloseHandle(browser.hThread);
        }
        browser = {};
        if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                            &browser))
            say("no browser process: %lu", GetLastError());
        CloseHandle(read);
        watchBrowser();
    }
    // Its input closed: a browser of the stand-in's ends a moment later.
    void endBrowser()
    {
        if (browserInput)
            CloseHandle(browserInput);
        browserInput = nullptr;
    }
    void watchBrowser()
    {
        HANDLE watched = nullptr;
        if (!browser.hProcess
            || !DuplicateHandle(GetCurrentProcess(), browser.hProcess, GetCurrentProcess(), &watched, SYNCHRONIZE,
                                FALSE, 0))
            return;
        struct Watch
        {
            Environment *environment;
            DWORD process;
            HANDLE wait = nullptr;
        };
        auto *watch = new Watch{this, browser.dwProcessId};
        RegisterWaitForSingleObject(&watch->wait, watched, [](void *context, BOOLEAN) {
            auto *watch = static_cast<Watch *>(context);
            later([watch] {
                const auto &live = environments();
                if (std::find(live.begin(), live.end(), watch->environment) != live.end())
                    watch->environment->browserEnded(watch->process);
                delete watch;
            });
        }, watch, INFINITE, WT_EXECUTEONLYONCE);
    }
    void browserEnded(DWORD process)
    {
        if (process != browser.dwProcessId || quietDeath)
            return;
        const bool failed = dead;
        say("browser process exited (%s)", failed ? "failed" : "normal");
        Ref<BrowserExitedArgs> args(new BrowserExitedArgs(
            failed ? COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED : COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL,
            UINT32(process)));
        browserExits.raise(static_cast<ICoreWebView2Environment *>(this), args.p);
    }
    // The browser process dies: every view is closed, as Edge's are, and
    // told so unless quietly; every call from now on fails.
    void crash(bool quietly)
    {
        say("browser process ended, as asked%s", quietly ? ", saying nothing" : "");
        dead = true;
        quietDeath = quietly;
        if (browser.hProcess)
            TerminateProcess(browser.hProcess, 1);
        endBrowser();
        const std::vector<WebView *> gone = views;
        for (WebView *view : gone) {
            Ref<WebView> held = Ref<WebView>::share(view);
            view->hung = false;
            view->closed = true;
            if (view->window)
                ShowWindow(view->window, SW_HIDE);
            if (!quietly)
                view->failed(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
        }
    }
    // A page shown: a browser told to die after its load does so now.
    void loadEnded()
    {
        if (loads++ > 0 || dead)
            return;
        wchar_t value[32] = {};
        if (!GetEnvironmentVariableW(L"VANTOREL_STANDIN_BROWSER_DIES", value, 32) || wcscmp(value, L"after-load"))
            return;
        Ref<Environment> self = Ref<Environment>::share(this);
        laterAfter(500, [self] {
            if (!self->dead)
                self->crash(false);
        });
    }
    void controllerClosed()
    {
        // As Edge's: its last view closed, the browser ends by itself.
        if (--controllers == 0 && !dead) {
            say("last view closed: the browser ends");
            endBrowser();
        }
    }

    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *handler) override
    {
        say("controller asked for a window %s", IsWindow(parent) ? "that exists" : "that does not exist");
        if (dead) {
            say("controller refused: the browser is gone");
            return browserGone;
        }
        Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done =
            Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
        if (failing(L"controller")) {
            say("controller failed, as asked");
            later([done] { done->Invoke(E_ACCESSDENIED, nullptr); });
            return S_OK;
        }
        if (!browserInput) {
            // Its browser ended with its last view: a new one, bound to this environment.
            say("browser started again");
            startBrowser();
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
        return give(version, out);
    }
    HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler *h,
                                                             EventRegistrationToken *t) override
    {
        return newVersions.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler *h,
                                                       EventRegistrationToken *t) override
    {
        return browserExits.add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken t) override
    {
        return browserExits.remove(t);
    }
    HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken t) override
    {
        return newVersions.remove(t);
    }
};

Controller::Controller(Environment *environment, HWND parent)
    : Com({IID_ICoreWebView2Controller}), view(new WebView(environment)), parent(parent)
{
    ++environment->controllers;
    view->window = makeViewWindow(parent, this);
}

HRESULT STDMETHODCALLTYPE Controller::Close()
{
    if (closed)
        return S_OK;
    closed = true;
    say("controller closed");
    if (!view->closed)
        view->closed = true;
    if (view->window) {
        DestroyWindow(view->window);
        view->window = nullptr;
    }
    view->environment()->controllerClosed();
    return S_OK;
}

bool WebView::dead() const
{
    return closed && m_environment->dead;
}

WebView::WebView(Environment *environment)
    : Com({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4, IID_ICoreWebView2_5,
           IID_ICoreWebView2_6, IID_ICoreWebView2_7, IID_ICoreWebView2_8, IID_ICoreWebView2_9, IID_ICoreWebView2_10,
           IID_ICoreWebView2_11, IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14,
           IID_ICoreWebView2_15, IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18,
           IID_ICoreWebView2_19}),
      m_environment(environment)
{
    m_environment->AddRef();
    m_environment->views.push_back(this);
}

WebView::~WebView()
{
    auto &views = m_environment->views;
    views.erase(std::remove(views.begin(), views.end(), this), views.end());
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
    Ref<CompletedArgs> args(new CompletedArgs(success, status, error, id));
    completed.raise(static_cast<ICoreWebView2 *>(this), args.p);
    repaint();
    m_environment->loadEnded();
}

// What the test tells the stand-in, one command a line, in the file named by
// VANTOREL_STANDIN_CONTROL (written whole, then renamed into place): each is
// read once, the file deleted, and what it does said.
void obey(const std::string &command)
{
    say("told to %s", command.c_str());
    const std::vector<Environment *> live = environments();
    for (Environment *environment : live) {
        Ref<Environment> held = Ref<Environment>::share(environment);
        if (command == "browser-exit" || command == "browser-vanish") {
            if (!environment->dead)
                environment->crash(command == "browser-vanish");
        } else if (command == "new-version") {
            environment->newVersions.raise(static_cast<ICoreWebView2Environment *>(environment),
                                           static_cast<IUnknown *>(nullptr));
        } else {
            const std::vector<WebView *> views = environment->views;
            for (WebView *view : views) {
                if (view->closed)
                    continue;
                Ref<WebView> kept = Ref<WebView>::share(view);
                if (command == "render-exit")
                    view->renderExited();
                else if (command == "render-hang")
                    view->hang();
            }
        }
    }
}

void listenToTheTest()
{
    static bool listening = false;
    wchar_t path[MAX_PATH] = {};
    if (listening || !GetEnvironmentVariableW(L"VANTOREL_STANDIN_CONTROL", path, MAX_PATH))
        return;
    listening = true;
    const std::wstring file = path;
    struct Poll
    {
        static void once(std::wstring file)
        {
            HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (handle != INVALID_HANDLE_VALUE) {
                std::string text;
                char buffer[1024];
                DWORD read = 0;
                while (ReadFile(handle, buffer, sizeof buffer, &read, nullptr) && read)
                    text.append(buffer, read);
                CloseHandle(handle);
                DeleteFileW(file.c_str());
                size_t start = 0;
                while (start < text.size()) {
                    size_t end = text.find('\n', start);
                    if (end == std::string::npos)
                        end = text.size();
                    std::string line = text.substr(start, end - start);
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                        line.pop_back();
                    if (line.rfind("hold ", 0) == 0) {
                        heldMs() = UINT(atoi(line.c_str() + 5));
                        say("told to %s", line.c_str());
                    } else if (!line.empty()) {
                        if (line == "new-version")
                            runtimeVersion() = L"131.0.2903.70";
                        obey(line);
                    }
                    start = end + 1;
                }
            }
            laterAfter(200, [file] { once(file); });
        }
    };
    Poll::once(file);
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

void WebView::navigateNow(std::wstring uri, UINT64 id, bool held)
{
    if (!held) {
        if (const UINT64 before = std::exchange(heldNavigation, 0)) {
            // A newer navigation replaces the one held back, as in Edge.
            complete(before, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "replaced");
        }
        say("navigation %llu to %s", static_cast<unsigned long long>(id), utf8(uri).c_str());
        Ref<StartingArgs> args(new StartingArgs(uri, false, id));
        starting.raise(static_cast<ICoreWebView2 *>(this), args.p);
        if (args->cancel) {
            say("navigation %llu cancelled by the program", static_cast<unsigned long long>(id));
            complete(id, false, 0, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, "cancelled");
            return;
        }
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
        if (!held && step == 0 && heldMs()) {
            say("navigation %llu held back %u ms", static_cast<unsigned long long>(id), heldMs());
            heldNavigation = id;
            Ref<WebView> self = Ref<WebView>::share(this);
            laterAfter(heldMs(), [self, uri, id] {
                if (self->heldNavigation != id || self->closed || self->hung)
                    return;
                self->heldNavigation = 0;
                self->navigateNow(uri, id, true);
            });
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
    bool, int runtimeType, PCWSTR userDataFolder, IUnknown *options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *handler)
{
    say("environment asked (runtime type %d), user data in %s", runtimeType,
        userDataFolder ? utf8(userDataFolder).c_str() : "(none)");
    if (!handler)
        return E_POINTER;
    // The options the loader passes on, as the runtime reads them.
    ICoreWebView2EnvironmentOptions *given = nullptr;
    if (!options) {
        say("environment options: none");
    } else if (FAILED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions,
                                              reinterpret_cast<void **>(&given))) || !given) {
        say("environment options: not readable");
    } else {
        LPWSTR arguments = nullptr, target = nullptr;
        given->get_AdditionalBrowserArguments(&arguments);
        given->get_TargetCompatibleBrowserVersion(&target);
        say("environment options: additional browser arguments \"%s\", target version %s",
            arguments ? utf8(arguments).c_str() : "", target ? utf8(target).c_str() : "(none)");
        CoTaskMemFree(arguments);
        CoTaskMemFree(target);
        given->Release();
    }
    listenToTheTest();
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
