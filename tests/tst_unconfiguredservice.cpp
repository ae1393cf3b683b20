#include "testsupport.h"

#include "ui/unconfiguredservice.h"
#include "settings/serviceaddress.h"
#include "vantorelconfig.h"

#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWebEngineCore/QWebEngineUrlRequestInterceptor>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

namespace {

// Every request the web engine makes, to any host; none goes out.
struct AnyRequest : QWebEngineUrlRequestInterceptor
{
    QList<QUrl> urls;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        // A data: URL carries its content in itself and reaches no host, so it passes unblocked
        // and unrecorded.
        if (info.requestUrl().scheme() == QLatin1String("data"))
            return;
        urls << info.requestUrl();
        info.block(true);
    }
};

// The script answers asynchronously. The callback shares ownership of the result, so an answer
// that comes after the 10 s timeout still writes to live memory. The optional tells "no answer
// yet" from an answer that is itself an invalid QVariant; a timeout returns an invalid one.
QVariant evaluate(Window1 &window, const QString &script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    engineView(&window)->page()->runJavaScript(script, [result](const QVariant &v) { *result = v; });
    if (!QTest::qWaitFor([&] { return result->has_value(); }, 10000))
        return {};
    return **result;
}

// Runs of whitespace and line breaks become single spaces, so an expected text must be in that
// form too. No body or no answer gives an empty string.
QString pageText(Window1 &window)
{
    return evaluate(window, QStringLiteral("document.body ? document.body.innerText : ''")).toString().simplified();
}

// Empty both when the label is missing and when it is hidden. A widget on a tab that is not in
// front counts as hidden, so callers switch to tab 1 first.
QString listLine(Window1 &window)
{
    const auto *line = window.Listbox1()->findChild<QLabel *>(QStringLiteral("UnconfiguredServiceLine"));
    return line && line->isVisible() ? line->text() : QString();
}

const QString example = QString::fromUtf8(VantorelConfig::exampleServiceUrl);

} // namespace

class tst_UnconfiguredService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nothingIsAsked_data();
    void nothingIsAsked();
    void noticeFitsThePageArea_data();
    void noticeFitsThePageArea();
    void aGoodAddressIsNotHeld();
};

void tst_UnconfiguredService::nothingIsAsked_data()
{
    QTest::addColumn<bool>("refused"); // else the example address
    QTest::newRow("refused address") << true;
    QTest::newRow("example address, nothing set") << false;
}

void tst_UnconfiguredService::nothingIsAsked()
{
    // The page and the list say why in a line each, and no host is asked
    // anything: not at the open, on Raffraichir, at a tick, nor for the list.
    QFETCH(bool, refused);
    LocalReservationService service;
    QVERIFY(service.start());
    QString address = example;
    QString refusal;
    if (refused) {
        // The local service itself, but over plain http: refused, never asked.
        address = service.endpoint().replace(QStringLiteral("https://"), QStringLiteral("http://"));
        refusal = QStringLiteral("Adresse du service refusée (ligne de commande, --service) : "
                                 "elle doit commencer par https://");
    }
    const QString notice = refused ? refusal : UnconfiguredService::notice(example, {});
    // Fixes which text is expected before it is compared: an empty notice would match a blank page
    // and an absent label.
    QVERIFY(notice.startsWith(refused ? QStringLiteral("Adresse du service refusée")
                                      : QStringLiteral("Aucun service de réservation n'a été configuré")));

    QTemporaryDir preferences;
    Window1 w(address, preferences.path(), refusal);
    AnyRequest recorder;
    QWebEngineProfile *profile = engineView(&w)->page()->profile();
    profile->setUrlRequestInterceptor(&recorder);
    // Declared after the recorder, so it runs before the recorder is destroyed, also when a failed
    // check returns early; the profile keeps no dangling pointer.
    auto restore = qScopeGuard([&] { profile->setUrlRequestInterceptor(nullptr); });
    QSignalSpy replies(w.http(), &QNetworkAccessManager::finished);

    w.show();
    QTRY_COMPARE_WITH_TIMEOUT(pageText(w), notice, 20000);
    QTest::mouseClick(w.BevelButton1(), Qt::LeftButton);
    QTest::qWait(300);
    // Emits the tick at once instead of waiting out the interval; the direct connection runs it
    // before the call returns.
    QVERIFY(QMetaObject::invokeMethod(w.Timer1(), "timeout", Qt::DirectConnection));
    QTest::qWait(300);
    w.TabPanel1()->setCurrentIndex(1);
    // Catches replies still in flight, which are children of their manager; the finished ones are
    // counted by the spy below.
    QVERIFY2(w.http()->findChildren<QNetworkReply *>().isEmpty(), "the app list was asked for");
    QCOMPARE(listLine(w), notice);
    // Gives late requests time to show up before the counts are read.
    QTest::qWait(1500);

    for (const QUrl &url : std::as_const(recorder.urls))
        QFAIL(qPrintable(QStringLiteral("asked for ") + url.toString()));
    QCOMPARE(replies.size(), 0);
    QVERIFY(service.requests().isEmpty());
    w.TabPanel1()->setCurrentIndex(0);
    QCOMPARE(pageText(w), notice);
}

void tst_UnconfiguredService::noticeFitsThePageArea_data()
{
    QTest::addColumn<QString>("notice");
    const QString refusal = QStringLiteral("Adresse du service refusée (%1) : %2");
    QTest::newRow("nothing set, on Linux") << UnconfiguredService::notice(example, {});
    // Called directly with the place to name, so this wording is measured whichever system runs
    // the test.
    QTest::newRow("nothing set, on Windows") << UnconfiguredService::unconfiguredText(
        QStringLiteral("la stratégie de groupe (HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Vantorel, ServiceUrl)"));
    QTest::newRow("refused in the system-wide file")
        << refusal.arg(QStringLiteral("/etc/xdg/Vantorel/Vantorel.conf, ServiceUrl"),
                       QStringLiteral("elle doit commencer par https://"));
    QTest::newRow("refused in the user's policy, the longest reason")
        << refusal.arg(QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Vantorel, ServiceUrl"),
                       QStringLiteral("son hôte doit être un nom fait de lettres, chiffres, tirets et points, "
                                      "ou une adresse IP"));
    QTest::newRow("refused in the system-wide registry key")
        << refusal.arg(QStringLiteral("\\HKEY_LOCAL_MACHINE\\Software\\Vantorel\\Vantorel, ServiceUrl"),
                       QStringLiteral("elle ne doit pas contenir de nom d'utilisateur"));
}

void tst_UnconfiguredService::noticeFitsThePageArea()
{
    // Shown in the 296 x 95 page area without scrolling either way.
    QFETCH(QString, notice);
    QTemporaryDir preferences;
    Window1 w(QStringLiteral("http://lab.example/"), preferences.path(), notice);
    w.show();
    // The limits below mean something only if the view really has this size.
    QCOMPARE(engineView(&w)->size(), QSize(296, 95));
    QTRY_COMPARE_WITH_TIMEOUT(pageText(w), notice.simplified(), 20000);
    const QVariantList size =
        evaluate(w, QStringLiteral("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]"))
            .toList();
    // A script that timed out gives an empty list, which stops here before at(0) would read past
    // its end.
    QCOMPARE(size.size(), 2);
    QVERIFY2(size.at(0).toInt() <= 296, qPrintable(QString::number(size.at(0).toInt())));
    QVERIFY2(size.at(1).toInt() <= 95, qPrintable(QString::number(size.at(1).toInt())));
}

void tst_UnconfiguredService::aGoodAddressIsNotHeld()
{
    // The local service's own address: asked for the page and the list, and
    // no line over the list.
    WindowFixture f;
    Window1 *w = f.open();
    w->TabPanel1()->setCurrentIndex(1);
    QVERIFY(f.waitForEndpointRequests("POST", 1));
    QCOMPARE(listLine(*w), QString());
    // An empty notice is how a usable address is told from one to be held back.
    QVERIFY(UnconfiguredService::notice(f.service.endpoint(), {}).isEmpty());
}

VANTOREL_TEST_MAIN(tst_UnconfiguredService)
#include "tst_unconfiguredservice.moc"
