#include "testsupport.h"

#include "ui/newwindowlinks.h"

#include <QtCore/QTimer>
#include <QtGui/QDesktopServices>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>

// Stands in for the user's default browser: records what it is asked to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

    static QStringList schemes()
    {
        return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                QStringLiteral("javascript"), QStringLiteral("ftp"), QStringLiteral("data")};
    }

public:
    UrlRecorder()
    {
        for (const QString &scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlRecorder() override
    {
        for (const QString &scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

namespace {

// Links laid out side by side at the page's top left, each 60 x 30.
QByteArray pageWithLinks(const QString &target98, const QString &target99)
{
    const QString box = QStringLiteral("position:absolute;top:0;width:60px;height:30px;display:block;left:");
    return QStringLiteral(
               "<!DOCTYPE html><html><body style='margin:0'>"
               "<a id='blank' target='_blank' href='%1' style='%3 0'>a</a>"
               "<button id='open' onclick=\"window.open('%2')\" style='%3 62px'>b</button>"
               "<a id='script' target='_blank' href='javascript:void(0)' style='%3 124px'>c</a>"
               "<a id='file' target='_blank' href='file:///etc/hostname' style='%3 186px'>d</a>"
               "<a id='ftp' target='_blank' href='ftp://127.0.0.1/x' style='%3 248px'>e</a>"
               "</body></html>")
        .arg(target98, target99, box)
        .toUtf8();
}

QPoint centreOf(const QString &id)
{
    static const QHash<QString, int> left{{QStringLiteral("blank"), 0}, {QStringLiteral("open"), 62},
                                          {QStringLiteral("script"), 124}, {QStringLiteral("file"), 186},
                                          {QStringLiteral("ftp"), 248}};
    return QPoint(left.value(id) + 30, 15);
}

void click(QWebEngineView *view, const QString &id)
{
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, {}, centreOf(id));
}

} // namespace

class tst_NewWindowLinks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void opensInBrowser_data();
    void opensInBrowser();
    void clickedLinkGoesToBrowser_data();
    void clickedLinkGoesToBrowser();
};

void tst_NewWindowLinks::opensInBrowser_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("opens");

    QTest::newRow("https") << QUrl(QStringLiteral("https://intranet.example/a?b=1")) << true;
    QTest::newRow("http") << QUrl(QStringLiteral("http://intranet.example/")) << true;
    QTest::newRow("scheme in capitals") << QUrl(QStringLiteral("HTTPS://intranet.example/")) << true;
    QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << false;
    QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)")) << false;
    QTest::newRow("data") << QUrl(QStringLiteral("data:text/html,<b>x</b>")) << false;
    QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://intranet.example/x")) << false;
    QTest::newRow("another program's scheme") << QUrl(QStringLiteral("ms-settings:privacy")) << false;
    QTest::newRow("empty") << QUrl() << false;
    QTest::newRow("https without a host") << QUrl(QStringLiteral("https:/path")) << false;
}

void tst_NewWindowLinks::opensInBrowser()
{
    QFETCH(QUrl, url);
    QFETCH(bool, opens);
    QCOMPARE(NewWindowLinks::opensInBrowser(url), opens);
}

void tst_NewWindowLinks::clickedLinkGoesToBrowser_data()
{
    QTest::addColumn<QString>("element");
    QTest::addColumn<QString>("expected"); // the query reaching the browser; empty: nothing

    QTest::newRow("target=_blank link") << QStringLiteral("blank") << QStringLiteral("vantorel=98");
    QTest::newRow("window.open on a click") << QStringLiteral("open") << QStringLiteral("vantorel=99");
    QTest::newRow("javascript: in a new window") << QStringLiteral("script") << QString();
    QTest::newRow("file: in a new window") << QStringLiteral("file") << QString();
    QTest::newRow("ftp: in a new window") << QStringLiteral("ftp") << QString();
}

void tst_NewWindowLinks::clickedLinkGoesToBrowser()
{
    QFETCH(QString, element);
    QFETCH(QString, expected);

    UrlRecorder browser;
    WindowFixture f;
    const QString endpoint = f.service.endpoint();
    f.service.answerNext({.method = "GET",
                          .body = pageWithLinks(endpoint + QStringLiteral("?vantorel=98"),
                                                endpoint + QStringLiteral("?vantorel=99")),
                          .contentType = "text/html; charset=utf-8"});
    Window1 *w = f.build();
    QSignalSpy loaded(engineView(w), &QWebEngineView::loadFinished);
    w->show();
    QVERIFY(loaded.wait(20000));
    QVERIFY(loaded.first().first().toBool());
    QWebEngineView *view = engineView(w);
    QWebEnginePage *page = view->page();
    QTRY_VERIFY(view->focusProxy());
    QTest::qWait(300); // laid out and ready for input

    click(view, element);
    if (expected.isEmpty()) {
        // Nothing for this one; then a link that does open, clicked the same
        // way, shows that the click itself went through.
        QTest::qWait(1000);
        QVERIFY2(browser.opened.isEmpty(), qPrintable(browser.opened.value(0).toString()));
        click(view, QStringLiteral("blank"));
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().query(), QStringLiteral("vantorel=98"));
    } else {
        QTRY_COMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().toString(), endpoint + u'?' + expected);
    }

    // The view keeps its page, and the browser's address was not fetched here.
    QTest::qWait(300);
    QCOMPARE(view->page(), page);
    QCOMPARE(view->url().query(), QStringLiteral("vantorel=0"));
    QCOMPARE(f.endpointRequestCount("GET"), 1);
    QCOMPARE(browser.opened.size(), 1);
}

VANTOREL_TEST_MAIN(tst_NewWindowLinks)
#include "tst_newwindowlinks.moc"
