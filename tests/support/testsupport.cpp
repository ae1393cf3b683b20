#include "testsupport.h"

#include "page/pagechoice.h"
#include "page/pagemodule.h"
#include "settings/preferencefile.h"
#include "page/bookingpage.h"

#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QTextBrowser>

#include <memory>

namespace TestSupport {

QWebEngineView *engineView(const Window1 *window)
{
    return window ? qobject_cast<QWebEngineView *>(window->HTMLViewer1()) : nullptr;
}

QWebEngineProfile *engineProfile()
{
    PageEngine *engine = PageModule::engine();
    return engine ? qobject_cast<QWebEngineProfile *>(engine->profile()) : nullptr;
}

void bothPages()
{
    QTest::addColumn<bool>("plain");
    QTest::newRow("engine page") << false;
    QTest::newRow("plain page") << true;
}

void chooseThisRowsPage()
{
    PageChoice::setModuleSetAside(isPlainPage());
}

bool isPlainPage()
{
    QFETCH_GLOBAL(bool, plain);
    return plain;
}

QString pageText(const Window1 *window)
{
    if (!window || !window->HTMLViewer1())
        return QStringLiteral("<no page>");
    if (auto *plain = qobject_cast<QTextBrowser *>(window->HTMLViewer1()))
        return plain->toPlainText();
    auto text = std::make_shared<QString>();
    auto done = std::make_shared<bool>(false);
    engineView(window)->page()->toPlainText([text, done](const QString &shown) {
        *text = shown;
        *done = true;
    });
    if (!QTest::qWaitFor([done] { return *done; }, 10000))
        return QStringLiteral("<no answer>");
    return *text;
}

void trustServiceIn(const Window1 *window, const LocalReservationService &service)
{
    // The plain page asks through the list's manager, which trusts the test authority.
    if (QWebEngineView *view = engineView(window))
        service.trustIn(view->page());
}

PageLoads::PageLoads(const Window1 *window)
{
    if (BookingPage *page = window->bookingPage()) {
        page->listenLoads(&m_context, [this](const BookingPage::LoadEvent &event) {
            if (event.kind == PageLoadOutcome::Kind::Started)
                return;
            m_ends.append(event.kind == PageLoadOutcome::Kind::Sound);
            if (m_ended)
                m_ended();
        });
    }
}

bool PageLoads::wait(int timeoutMs)
{
    // An event loop of its own, as QSignalSpy's: the engine's first load takes
    // seconds longer under qWaitFor's short sleeps.
    const qsizetype before = m_ends.size();
    QEventLoop loop;
    m_ended = [&loop] { loop.quit(); };
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    m_ended = nullptr;
    return m_ends.size() > before;
}

void prepareProcess()
{
    QStandardPaths::setTestModeEnabled(true);
}

WindowFixture::WindowFixture(LocalReservationService::Identity identity)
    : service(identity)
{
    if (!service.start())
        qFatal("The local reservation service could not listen on 127.0.0.1");
}

WindowFixture::~WindowFixture() = default;

QString WindowFixture::preferenceFilePath() const
{
    return QDir(preferences.path()).filePath(QString::fromLatin1(PreferenceFile::fileName));
}

void WindowFixture::writePreferenceFile(const QByteArray &content) const
{
    QFile file(preferenceFilePath());
    // The count written is compared too, so a short write fails here as a refused open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        qFatal("Cannot write the test preference file");
}

QByteArray WindowFixture::readPreferenceFile() const
{
    QFile file(preferenceFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray content = file.readAll();
    if (content.isNull())
        content = QByteArray(""); // an empty file is not "no file"
    return content;
}

Window1 *WindowFixture::build(const QString &preferencesFolder)
{
    window = std::make_unique<Window1>(service.endpoint(),
                                       preferencesFolder.isNull() ? preferences.path() : preferencesFolder);
    trustServiceIn(window.get(), service);
    return window.get();
}

Window1 *WindowFixture::open(const QString &preferencesFolder)
{
    build(preferencesFolder);
    window->show();
    if (!waitForEndpointRequests("GET", 1))
        qWarning("The opened window asked for no page");
    return window.get();
}

bool WindowFixture::waitForEndpointRequests(const QByteArray &method, qsizetype count, int timeoutMs)
{
    return QTest::qWaitFor([&] { return endpointRequestCount(method) >= count; }, timeoutMs);
}

qsizetype WindowFixture::endpointRequestCount(const QByteArray &method) const
{
    return service.endpointRequests(method).size();
}

QString WindowFixture::lastPageQuery() const
{
    const auto gets = service.endpointRequests("GET");
    // Everything after the first question mark: "/r?a=1?b" gives "a=1?b", and a path without one
    // gives an empty string.
    return gets.isEmpty() ? QString() : gets.last().pathAndQuery.section(u'?', 1);
}

} // namespace TestSupport
