// The module's way in: the program finds these two functions by name.

#include "enginecookies.h"
#include "enginepage.h"
#include "webprofile.h"

#include <QtWebEngineCore/QWebEngineProfile>

#include <memory>

namespace {

class Engine : public PageEngine
{
public:
    explicit Engine(const QString &folder) : m_folder(folder) {}

    BookingPage *makePage(QWidget *parent) override { return new EnginePage(WebProfile::shared(m_folder), parent); }

    PageCookies *cookies() override
    {
        if (!m_cookies)
            m_cookies = std::make_unique<EngineCookies>(WebProfile::shared(m_folder)->cookieStore());
        return m_cookies.get();
    }

    QObject *profile() override { return WebProfile::shared(m_folder); }

    void release() override
    {
        m_cookies.reset();
        WebProfile::release();
    }

private:
    const QString m_folder;
    std::unique_ptr<EngineCookies> m_cookies;
};

} // namespace

extern "C" Q_DECL_EXPORT int vantorelPageInterfaceVersion()
{
    return PageEngine::interfaceVersion;
}

extern "C" Q_DECL_EXPORT PageEngine *vantorelPageEngine(const QString &profileFolder)
{
    // One per process: the profile it makes is the process's.
    static Engine engine(profileFolder);
    return &engine;
}
