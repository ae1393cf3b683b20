#include "localconnectproxy.h"
#include "testsupport.h"

#include "app/integratedsignin.h"
#include "page/pagemodule.h"
#include "field/freshnesskeeper.h"
#include "field/retryschedule.h"
#include "manualclock.h"
#include "service/applistrequest.h"
#include "service/credentials.h"
#include "field/signin.h"
#include "ui/applistfailureline.h"
#include "page/bookingpage.h"
#include "ui/offlinenotice.h"
#include "ui/signindialog.h"
#include "vantorelprocess.h"

#include <QtCore/QDirIterator>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <csignal>
#include <unistd.h>

#include <optional>

namespace {

// The accent makes the realm's encoding part of the check: it has to come back unchanged through
// the service's header, the question and the dialog's text.
const QString realm = QStringLiteral("Réservations");
const QString user = QStringLiteral("camille");
const QString password = QStringLiteral("Pw-4f9c1e-Vantorel");
const SignInAnswer right{user, password};
const SignInAnswer wrong{user, QStringLiteral("not-the-password")};

// Answers the questions from a script, as a user at the dialog would.
class ScriptedProvider : public CredentialsProvider
{
public:
    // Used up from the front, one per question. An empty optional stands for Annuler, and so does
    // a list that has run out, so an unexpected question never blocks a test but still shows in
    // the count of questions.
    QList<std::optional<SignInAnswer>> answers;
    QList<SignInQuestion> questions;

    // Replies before returning, so the question is settled within the call that asked it. The
    // question is recorded and its answer taken off the list first, so a reply that leads straight
    // to another question finds both lists up to date.
    void ask(const SignInQuestion &question, Reply reply) override
    {
        questions.append(question);
        reply(answers.isEmpty() ? std::nullopt : answers.takeFirst());
    }
};

// Keeps the question open until the test answers, as a user who takes their
// time, and counts the questions withdrawn meanwhile.
class HeldProvider : public CredentialsProvider
{
public:
    QList<SignInQuestion> questions;
    // Counted rather than acted on: the pending reply is kept on withdrawal, which lets a test
    // deliver an answer that comes too late.
    int withdrawn = 0;

    void ask(const SignInQuestion &question, Reply reply) override
    {
        questions.append(question);
        // There is room for one open question. A second ask before the answer replaces the first
        // reply, so tests check the count of questions as well.
        m_pending = std::move(reply);
    }
    void withdraw() override { ++withdrawn; }
    // Does nothing when no question is open, so a second call is harmless. The reply is moved out
    // of the member before it is called; a new question asked from within the reply can then store
    // its own without being wiped.
    void answer(std::optional<SignInAnswer> answer)
    {
        if (Reply reply = std::exchange(m_pending, {}))
            reply(std::move(answer));
    }

private:
    Reply m_pending;
};

// The sign-in dialog open over w, if any.
SignInDialog *openDialog(Window1 *w)
{
    // A closed dialog can remain a child of the window until it is deleted, so being found is not
    // enough and only a visible one counts.
    const QList<SignInDialog *> dialogs = w->findChildren<SignInDialog *>();
    for (SignInDialog *dialog : dialogs) {
        if (dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Puts a scripted provider in place of the window's dialog. To catch the page's first question it
// has to be called before the window is shown. The credentials own the provider afterwards; the
// returned pointer is only for reading its questions and giving it more answers.
ScriptedProvider *scriptIn(Window1 *w, QList<std::optional<SignInAnswer>> answers)
{
    auto provider = std::make_unique<ScriptedProvider>();
    provider->answers = std::move(answers);
    // Taken before the move, which leaves the unique pointer empty.
    ScriptedProvider *raw = provider.get();
    w->signIn()->credentials().setProvider(std::move(provider));
    return raw;
}

// The full header value of HTTP Basic: the scheme, a space, then the Base64 of user, colon and
// password in UTF-8. Comparing the whole value proves both that the request was signed and with
// which account.
QByteArray expectedAuthorization()
{
    return "Basic " + (user + u':' + password).toUtf8().toBase64();
}

// What the page shows: "refused" for the service's 401 page, the app's id
// for its next-booking page.
QString shown(const Window1 *w)
{
    if (QWebEngineView *view = engineView(w)) {
        QString result;
        bool done = false;
        view->page()->runJavaScript(
            QStringLiteral("document.getElementById('refused') ? 'refused'"
                           " : (document.getElementById('instrument') ? document.getElementById('instrument').dataset.app : '')"),
            [&](const QVariant &v) { result = v.toString(); done = true; });
        if (!QTest::qWaitFor([&] { return done; }, 5000))
            return QStringLiteral("(no answer)");
        return result;
    }
    // The plain page keeps no attribute: the heading's text says which page it is.
    const QString text = pageText(w);
    if (text.contains(QStringLiteral("Identification requise")))
        return QStringLiteral("refused");
    const QString heading = text.section(u'\n', 0, 0).trimmed();
    for (const LocalReservationService::App &app : LocalReservationService::apps()) {
        if (heading == app.name)
            return QString::number(app.id);
    }
    if (heading.startsWith(QLatin1String("App ")) && text.contains(QStringLiteral("Réservé par")))
        return heading.mid(4);
    return QString();
}

// The five-minute timer's tick, and the page request it makes.
bool reloadByTimer(WindowFixture &f, Window1 *w)
{
    // Counted before the tick, so that a request sent at once is not missed. With one GET so far,
    // the wait is for the second.
    const qsizetype gets = f.endpointRequestCount("GET");
    return QMetaObject::invokeMethod(w->Timer1(), "timeout", Qt::DirectConnection)
        && f.waitForEndpointRequests("GET", gets + 1);
}

// Runs action on the sign-in dialog once it shows and has the keyboard: the
// dialog runs its own event loop inside the engine's question, so it is
// reached from a timer. Typing before the focus is in it (slow under the
// sanitizers) would send the keys nowhere and leave the dialog open for ever,
// so a dialog still open after the guard's time is refused: the test then
// fails on what it checks instead of hanging.
void whenDialogShows(std::function<void(SignInDialog *)> action)
{
    // Returns at once and leaves the work to timers, so it has to be called before the step that
    // opens the dialog. The action later runs inside the dialog's own event loop.
    auto *poll = new QTimer(qApp);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        auto *dialog = qobject_cast<SignInDialog *>(QApplication::activeModalWidget());
        // The keyboard has to be in the user field itself, not just somewhere in the dialog,
        // because the actions type the user name first and move on from there.
        if (!dialog || !dialog->isVisible() || QApplication::focusWidget() != dialog->userField())
            return;
        // Stopped before the action runs: the action may process events, and another tick would
        // start it a second time on the same dialog.
        poll->stop();
        poll->deleteLater();
        action(dialog);
        // The pointer becomes null once the dialog is deleted, so the guard leaves alone a dialog
        // that was answered in time. Its 20 seconds start when the action returns, which leaves
        // room for an action that only schedules its typing.
        QPointer<SignInDialog> answered(dialog);
        QTimer::singleShot(20000, qApp, [answered] {
            if (answered && answered->isVisible()) {
                qWarning("The sign-in dialog was still open after its keys: refused");
                answered->reject();
            }
        });
    });
    poll->start();
    // The dialog never got the keyboard: stop waiting for it.
    QPointer<QTimer> polling(poll);
    // Counted from the call, not from the dialog's appearance. If the dialog did get the keyboard,
    // the poll timer has been deleted, the pointer is null and nothing happens here.
    QTimer::singleShot(60000, qApp, [polling] {
        if (!polling)
            return;
        polling->deleteLater();
        if (auto *dialog = qobject_cast<SignInDialog *>(QApplication::activeModalWidget())) {
            qWarning("The sign-in dialog never had the keyboard: refused");
            dialog->reject();
        }
    });
}

// Standard output and error go to files while alive, so that what the
// process and its libraries print can be searched.
class CapturedOutput
{
public:
    // Redirects the descriptors themselves rather than the stdio streams, so output written
    // directly to descriptors 1 and 2 is caught too, and a process started meanwhile inherits the
    // files. The first flush sends text buffered earlier to where it belonged.
    CapturedOutput()
    {
        fflush(stdout);
        fflush(stderr);
        for (int fd : {1, 2}) {
            // The copy keeps the original destination open. Descriptor 1 is kept at index 0 and
            // descriptor 2 at index 1.
            m_saved[fd - 1] = dup(fd);
            QTemporaryFile *file = &m_files[fd - 1];
            file->open();
            dup2(file->handle(), fd);
        }
    }
    ~CapturedOutput() { restore(); }

    // Can be called more than once: the saved descriptors are set to -1 at the end, so the
    // destructor does nothing after an explicit call.
    void restore()
    {
        if (m_saved[0] < 0)
            return;
        // Flushed while the files are still in place; otherwise text left in the buffers would go
        // to the real output and be missing from the search.
        fflush(stdout);
        fflush(stderr);
        for (int fd : {1, 2}) {
            dup2(m_saved[fd - 1], fd);
            close(m_saved[fd - 1]);
            m_saved[fd - 1] = -1;
        }
    }

    // Meant to be called after restore(). Before it, buffered text would be missing, and the seek
    // would also move the position at which the redirected output is written, since the duplicated
    // descriptors share it with the files.
    QByteArray text()
    {
        QByteArray all;
        for (QTemporaryFile &file : m_files) {
            file.seek(0);
            all += file.readAll();
        }
        return all;
    }

private:
    // -1 means that nothing is saved, which restore() takes as already restored.
    int m_saved[2] = {-1, -1};
    QTemporaryFile m_files[2];
};

} // namespace

class tst_SignIn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase_data() { TestSupport::bothPages(); }
    void init() { TestSupport::chooseThisRowsPage(); }
    void oneAnswerServesPageAndList_data();
    void oneAnswerServesPageAndList();
    void cancelLeavesRefusedPage_data();
    void cancelLeavesRefusedPage();
    void pageQuestionOutlastsTheLoadTimeOut();
    void listQuestionAnsweredAfterItsTimeOut();
    void questionShowsSchemeAndClearText_data();
    void questionShowsSchemeAndClearText();
    void proxyAndSiteAreAskedApart();
    void proxySignInForTheList();
    void dialogByKeys_data();
    void dialogByKeys();
    void passwordIsWrittenNowhere();
    void integratedSignInForServiceHostOnly_data();
    void integratedSignInForServiceHostOnly();
    void questionWithdrawnOnlyForItsOwnSite_data();
    void questionWithdrawnOnlyForItsOwnSite();
    void questionNoLongerAskedGoesAway_data();
    void questionNoLongerAskedGoesAway();
    void questionNoLongerAskedGoesAwayInItsOwnProcess();
    void questionStaysWhileTheServiceIsAway();
    void pageTellsItsOwnHtmlFromTheServices_data();
    void pageTellsItsOwnHtmlFromTheServices();
};

// The four rows cross who meets the question first with whether the first answer is wrong. A wrong
// answer adds one question, whichever side asks.
void tst_SignIn::oneAnswerServesPageAndList_data()
{
    QTest::addColumn<bool>("pageFirst");
    QTest::addColumn<bool>("wrongFirst");

    QTest::newRow("page asks first") << true << false;
    QTest::newRow("page asks first, wrong password first") << true << true;
    QTest::newRow("list asks first") << false << false;
    QTest::newRow("list asks first, wrong password first") << false << true;
}

void tst_SignIn::oneAnswerServesPageAndList()
{
    QFETCH(bool, pageFirst);
    QFETCH(bool, wrongFirst);
    QList<std::optional<SignInAnswer>> answers{right};
    if (wrongFirst)
        answers.prepend(wrong);

    WindowFixture f;
    Window1 *w = f.build();
    ScriptedProvider *provider = scriptIn(w, answers);
    PageLoads loaded(w);
    if (pageFirst)
        f.service.requireBasicSignIn(realm, user, password);
    w->show();
    QVERIFY(loaded.wait(20000));
    QTRY_COMPARE(shown(w), QStringLiteral("0"));
    if (!pageFirst)
        f.service.requireBasicSignIn(realm, user, password);

    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(w->Listbox1()->topLevelItemCount(),
                              int(LocalReservationService::apps().size()), 20000);
    if (!pageFirst) {
        // The page, once more, signs in with the list's answer.
        loaded.clear();
        w->BevelButton1()->click();
        QVERIFY(loaded.wait(20000));
        QTRY_COMPARE(shown(w), QStringLiteral("0"));
        QCOMPARE(f.service.endpointRequests("GET").last().authorization, expectedAuthorization());
    }

    // One question per answer given, none for the other side.
    QCOMPARE(provider->questions.size(), answers.size());
    const SignInQuestion &first = provider->questions.first();
    QCOMPARE(first.site, QStringLiteral("https://127.0.0.1:%1").arg(f.service.port()));
    QVERIFY(first.encrypted);
    QCOMPARE(first.realm, realm);
    QVERIFY(!first.proxy);
    QVERIFY(first.reason.isEmpty());
    if (answers.size() == 2) {
        QCOMPARE(provider->questions.last().site, first.site);
        QVERIFY(provider->questions.last().reason.contains(QStringLiteral("refusé")));
    }
    QCOMPARE(f.service.endpointRequests("POST").last().authorization, expectedAuthorization());
    if (pageFirst)
        QCOMPARE(f.service.endpointRequests("GET").last().authorization, expectedAuthorization());
}

// The values are compared with literals in the test, and a value that matches neither of the first
// two takes the branch that chooses an app. A new row therefore needs a branch of its own.
void tst_SignIn::cancelLeavesRefusedPage_data()
{
    QTest::addColumn<QString>("userLoad");
    QTest::newRow("Raffraichir") << QStringLiteral("Raffraichir");
    QTest::newRow("F5") << QStringLiteral("F5");
    QTest::newRow("choosing an app") << QStringLiteral("choosing an app");
}

// After Annuler the five-minute reload asks nothing, and every load the user
// asks for asks again.
void tst_SignIn::cancelLeavesRefusedPage()
{
    QFETCH(QString, userLoad);
    WindowFixture f;
    f.service.requireBasicSignIn(realm, user, password);
    Window1 *w = f.build();
    ScriptedProvider *provider = scriptIn(w, {std::nullopt});
    PageLoads loaded(w);
    w->show();
    QVERIFY(loaded.wait(20000));
    QTRY_COMPARE(shown(w), QStringLiteral("refused"));
    QCOMPARE(provider->questions.size(), 1);

    // The five-minute reload is not a load the user asked for: no question.
    loaded.clear();
    QVERIFY(reloadByTimer(f, w));
    QVERIFY(loaded.wait(20000));
    QTRY_COMPARE(shown(w), QStringLiteral("refused"));
    QCOMPARE(provider->questions.size(), 1);

    // The user's own load is: the question comes again, and the answer signs in.
    provider->answers = {right};
    QString app = QStringLiteral("0");
    if (userLoad == u"Raffraichir") {
        w->BevelButton1()->click();
    } else if (userLoad == u"F5") {
        QApplication::setActiveWindow(w);
        QVERIFY(QTest::qWaitForWindowActive(w));
        QTest::keyClick(w, Qt::Key_F5);
    } else {
        const LocalReservationService::App chosen = LocalReservationService::apps().at(2);
        app = QString::number(chosen.id);
        w->ConfigApp(QString::fromUtf8(LocalReservationService::appListReply(LocalReservationService::apps())));
        w->Listbox1()->setCurrentItem(w->Listbox1()->topLevelItem(2));
        QTest::keyClick(w->Listbox1(), Qt::Key_Return);
    }
    QTRY_COMPARE_WITH_TIMEOUT(provider->questions.size(), 2, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(shown(w), app, 20000);
    QVERIFY(provider->questions.last().reason.isEmpty());
    QCOMPARE(f.service.endpointRequests("GET").last().authorization, expectedAuthorization());
}

// The question open longer than a load may take: the service did answer, so
// no notice and no retry, a tick asks nothing more, and the answer brings the
// page at once.
void tst_SignIn::pageQuestionOutlastsTheLoadTimeOut()
{
    ManualClock clock; // before the window, whose parts take the clock at birth
    WindowFixture f;
    f.service.requireBasicSignIn(realm, user, password);
    Window1 *w = f.build();
    auto owned = std::make_unique<HeldProvider>();
    HeldProvider *held = owned.get();
    w->signIn()->credentials().setProvider(std::move(owned));
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(held->questions.size(), 1, 20000);
    BookingPage *page = w->bookingPage();
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);

    auto *notice = w->findChild<OfflineNotice *>();
    auto *keeper = w->findChild<FreshnessKeeper *>();
    QVERIFY(notice && keeper);
    clock.advance(FreshnessKeeper::loadTimeoutMs + 15000);
    QTest::qWait(200);
    QVERIFY(!keeper->isOffline());
    QVERIFY(!notice->isVisible());

    const qsizetype gets = f.endpointRequestCount("GET");
    QVERIFY(reloadByTimer(f, w));
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
    clock.advance(5 * 60 * 1000);
    QTest::qWait(300);
    QCOMPARE(held->questions.size(), 1);
    QCOMPARE(f.endpointRequestCount("GET"), gets + 1); // no retry
    QVERIFY(!notice->isVisible());

    held->answer(right);
    QVERIFY(f.waitForEndpointRequests("GET", gets + 2, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(shown(w), QStringLiteral("0"), 20000);
    QCOMPARE(f.service.endpointRequests("GET").last().authorization, expectedAuthorization());
    QCOMPARE(held->questions.size(), 1);
}

// The real dialog, answered after the list request's time-out: the request
// that met the question has long ended, and the answer sends a new one.
void tst_SignIn::listQuestionAnsweredAfterItsTimeOut()
{
    AppListRequest::setTransferTimeoutMs(1000);
    auto restore = qScopeGuard([] { AppListRequest::setTransferTimeoutMs(30000); });
    WindowFixture f;
    Window1 *w = f.build(); // with the program's own dialog
    PageLoads loaded(w);
    w->show();
    QVERIFY(loaded.wait(20000));
    f.service.requireBasicSignIn(realm, user, password);

    bool typed = false;
    whenDialogShows([&typed](SignInDialog *dialog) {
        QTimer::singleShot(2500, dialog, [&typed, dialog] {
            QTest::keyClicks(dialog->userField(), user);
            QTest::keyClicks(dialog->passwordField(), password);
            QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
            typed = true;
        });
    });
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_VERIFY_WITH_TIMEOUT(typed, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(w->Listbox1()->topLevelItemCount(),
                              int(LocalReservationService::apps().size()), 20000);
    QCOMPARE(f.service.endpointRequests("POST").last().authorization, expectedAuthorization());
    QVERIFY(!w->findChild<AppListFailureLine *>()->isVisible());
}

void tst_SignIn::questionShowsSchemeAndClearText_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("site");
    QTest::addColumn<bool>("inTheClear");
    QTest::newRow("the service over https")
        << QStringLiteral("https://reservations.example.org/squelettes/x.php")
        << QStringLiteral("https://reservations.example.org") << false;
    QTest::newRow("a port of its own")
        << QStringLiteral("https://intranet.example:8443/") << QStringLiteral("https://intranet.example:8443") << false;
    QTest::newRow("a linked site over http")
        << QStringLiteral("http://reservations.example.org/login") << QStringLiteral("http://reservations.example.org")
        << true;
}

// A site reached in the clear cannot pass for the service: the dialog shows
// the scheme, and says that the password would travel unencrypted.
void tst_SignIn::questionShowsSchemeAndClearText()
{
    QFETCH(QString, url);
    QFETCH(QString, site);
    QFETCH(bool, inTheClear);
    // The held provider leaves the question open, so the test can read it and build a dialog from
    // it without a window or a network request.
    auto owned = std::make_unique<HeldProvider>();
    HeldProvider *held = owned.get();
    Credentials credentials(std::move(owned));
    QAuthenticator authenticator;
    authenticator.setRealm(realm);
    QCOMPARE(credentials.answerSite(credentials.newAttempt(), QUrl(url), &authenticator),
             Credentials::Outcome::Asking);
    QCOMPARE(held->questions.size(), 1);
    const SignInQuestion question = held->questions.first();
    QCOMPARE(question.site, site);
    QCOMPARE(question.encrypted, !inTheClear);

    SignInDialog dialog(question);
    QVERIFY2(dialog.siteLabel()->text().contains(QStringLiteral("Le site %1 demande").arg(site)),
             qPrintable(dialog.siteLabel()->text()));
    // Tests isHidden() because the dialog is never shown: isVisible() would be false for every
    // label, whatever the dialog had decided.
    QCOMPARE(!dialog.unencryptedLabel()->isHidden(), inTheClear);
    // The warning's text is there in all rows; only whether it is hidden depends on the scheme.
    QVERIFY(dialog.unencryptedLabel()->text().contains(QStringLiteral("en clair")));
}

// Site and proxy share the host name proxy.example on purpose of the check: an answer kept by host
// alone would be given to the wrong one. The scripted answers go out in the order of asking, the
// first to the site and the second to the proxy.
void tst_SignIn::proxyAndSiteAreAskedApart()
{
    auto owned = std::make_unique<ScriptedProvider>();
    ScriptedProvider *provider = owned.get();
    provider->answers = {right, SignInAnswer{QStringLiteral("proxy-user"), QStringLiteral("proxy-pw")}};
    Credentials credentials(std::move(owned));
    int answered = 0;
    // Adds one for an answer given and nothing for a cancelled question, so two means that both
    // callers were told of a real answer.
    auto count = [&answered](bool given) { answered += given; };

    // Asked, the request goes on unsigned and the answer comes for the next one.
    QAuthenticator site;
    // The scripted provider replies inside this call, so the callback has run by the time it
    // returns. The outcome is still Asking and the authenticator stays empty: an answer does not
    // reach the request that raised the question.
    QCOMPARE(credentials.answerSite(credentials.newAttempt(), QUrl(QStringLiteral("https://proxy.example:3128/x")),
                                    &site, count),
             Credentials::Outcome::Asking);
    QVERIFY(site.user().isEmpty());
    QAuthenticator proxy;
    QCOMPARE(credentials.answerProxy(credentials.newAttempt(), QStringLiteral("proxy.example"), &proxy, count),
             Credentials::Outcome::Asking);
    QCOMPARE(answered, 2);
    QCOMPARE(provider->questions.size(), 2);
    QVERIFY(provider->questions.last().proxy);
    QCOMPARE(provider->questions.last().site, QStringLiteral("proxy.example"));

    // Each is then kept for its own kind of question.
    QAuthenticator proxyAgain;
    QCOMPARE(credentials.answerProxy(credentials.newAttempt(), QStringLiteral("proxy.example"), &proxyAgain),
             Credentials::Outcome::Filled);
    QCOMPARE(proxyAgain.password(), QStringLiteral("proxy-pw"));
    QAuthenticator siteAgain;
    // Another path on the same site is filled from the kept answer, and the count of questions
    // stays at two.
    QCOMPARE(credentials.answerSite(credentials.newAttempt(), QUrl(QStringLiteral("https://proxy.example:3128/y")),
                                    &siteAgain),
             Credentials::Outcome::Filled);
    QCOMPARE(siteAgain.user(), user);
    QCOMPARE(provider->questions.size(), 2);
}

// Only the list's network access goes through the proxy. The page is loaded by the engine, which
// is why its request reaches the service without adding to the two proxy questions, the second of
// which follows a wrong password.
void tst_SignIn::proxySignInForTheList()
{
    const SignInAnswer proxyAccount{QStringLiteral("proxy-user"), QStringLiteral("Proxy-pw-7d2")};
    const QByteArray proxyRealm = "Proxy du labo";
    LocalConnectProxy proxy;
    QVERIFY(proxy.start());
    proxy.requireBasicSignIn(proxyRealm, proxyAccount.user, proxyAccount.password);
    WindowFixture f;
    Window1 *w = f.build();
    ScriptedProvider *provider = scriptIn(w, {SignInAnswer{proxyAccount.user, QStringLiteral("nope")}, proxyAccount});
    w->http()->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), proxy.serverPort()));
    w->show();
    QVERIFY(f.waitForEndpointRequests("GET", 1));

    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(w->Listbox1()->topLevelItemCount(),
                              int(LocalReservationService::apps().size()), 20000);
    QCOMPARE(provider->questions.size(), 2);
    QVERIFY(provider->questions.first().proxy);
    // A proxy is named by its host alone, without scheme or port, unlike a site.
    QCOMPARE(provider->questions.first().site, QStringLiteral("127.0.0.1"));
    QCOMPARE(provider->questions.first().realm, QString::fromLatin1(proxyRealm));
    QVERIFY(provider->questions.first().reason.isEmpty());
    QVERIFY(provider->questions.last().reason.contains(QStringLiteral("refusé")));

    // The next list request goes through without a question.
    w->TabPanel1()->setCurrentIndex(0);
    // Emptied so that the full row count below can only come from a new reply, not from the rows
    // of the first one.
    w->Listbox1()->clear();
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE_WITH_TIMEOUT(w->Listbox1()->topLevelItemCount(),
                              int(LocalReservationService::apps().size()), 20000);
    QCOMPARE(provider->questions.size(), 2);
    // Two fetches, two requests at the service: the attempts with a missing or wrong proxy
    // password ended at the proxy and never reached it.
    QCOMPARE(f.endpointRequestCount("POST"), 2);
}

void tst_SignIn::dialogByKeys_data()
{
    QTest::addColumn<bool>("signIn");
    QTest::newRow("user name, Tab, password, Entrée") << true;
    QTest::newRow("Annuler") << false;
}

void tst_SignIn::dialogByKeys()
{
    QFETCH(bool, signIn);

    WindowFixture f;
    f.service.requireBasicSignIn(realm, user, password);
    Window1 *w = f.build(); // with the program's own dialog
    QString siteText, cancelText, echo;
    whenDialogShows([&](SignInDialog *dialog) {
        siteText = dialog->siteLabel()->text();
        cancelText = dialog->buttons()->button(QDialogButtonBox::Cancel)->text();
        echo = QString::number(dialog->passwordField()->echoMode());
        if (signIn) {
            QTest::keyClicks(QApplication::focusWidget(), user);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClicks(QApplication::focusWidget(), password);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        }
    });
    PageLoads loaded(w);
    w->show();
    QVERIFY(loaded.wait(30000));
    // The plain page may show the refused page before the dialog has its keys.
    QTRY_VERIFY_WITH_TIMEOUT(!siteText.isEmpty(), 30000);
    QTRY_COMPARE(shown(w), signIn ? QStringLiteral("0") : QStringLiteral("refused"));

    QVERIFY2(siteText.contains(QStringLiteral("Le site https://127.0.0.1:%1 demande une identification.").arg(f.service.port())),
             qPrintable(siteText));
    QVERIFY2(siteText.contains(QStringLiteral("« Réservations »")), qPrintable(siteText));
    QCOMPARE(cancelText, QStringLiteral("Annuler"));
    QCOMPARE(echo, QString::number(QLineEdit::Password));
    QCOMPARE(f.service.endpointRequests("GET").last().authorization,
             signIn ? expectedAuthorization() : QByteArray());
}

void tst_SignIn::passwordIsWrittenNowhere()
{
    QTemporaryDir preferences;
    QByteArray output;
    QList<QByteArray> authorizations;
    bool listed = false;
    {
        CapturedOutput captured;
        {
            WindowFixture f;
            f.service.requireBasicSignIn(realm, user, password);
            Window1 *w = f.build(preferences.path());
            scriptIn(w, {wrong, right});
            PageLoads loaded(w);
            w->show();
            loaded.wait(20000);
            w->TabPanel1()->setCurrentIndex(1);
            listed = QTest::qWaitFor([&] { return w->Listbox1()->topLevelItemCount() > 0; }, 20000);
            w->Listbox1()->setCurrentItem(w->Listbox1()->topLevelItem(0));
            QTest::keyClick(w->Listbox1(), Qt::Key_Return); // writes the preference file
            QTest::qWait(1000);
            for (const auto &request : f.service.requests())
                authorizations.append(request.authorization);
            f.window.reset(); // the engine writes what it writes on closing
            QTest::qWait(500);
        }
        captured.restore();
        output = captured.text();
    }
    // The password did go out, so there was something to leak.
    QVERIFY(listed);
    QVERIFY(authorizations.contains(expectedAuthorization()));

    const QList<QByteArray> forms{password.toUtf8(), expectedAuthorization().mid(6),
                                  QByteArray(reinterpret_cast<const char *>(password.utf16()),
                                             password.size() * 2)};
    for (const QByteArray &form : forms)
        QVERIFY2(!output.contains(form), "the password is in the output");

    int files = 0;
    for (const QString &root : {QDir::homePath(), preferences.path()}) {
        QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QByteArray content = file.readAll();
            for (const QByteArray &form : forms)
                QVERIFY2(!content.contains(form), qPrintable(file.fileName()));
        }
    }
    QVERIFY(files > 0);
}

// The allow-list holds the bare host: scheme, port and path are dropped, and an international name
// is given in its ASCII form, starting with xn--. An address without a host gives an empty list,
// without even the leading marker.
void tst_SignIn::integratedSignInForServiceHostOnly_data()
{
    QTest::addColumn<QString>("serviceUrl");
    QTest::addColumn<QByteArrayList>("arguments");

    const QByteArray marker = QByteArrayLiteral("--webEngineArgs");
    QTest::newRow("the service's host")
        << QStringLiteral("https://reservations.my-lab.example/squelettes/intranet/reservations-plateformes-vantorel.php")
        << QByteArrayList{marker, "--auth-server-allowlist=reservations.my-lab.example"};
    QTest::newRow("a port is not part of it")
        << QStringLiteral("https://intranet.example:8443/squelettes/intranet/reservations-plateformes-vantorel.php")
        << QByteArrayList{marker, "--auth-server-allowlist=intranet.example"};
    QTest::newRow("an international name in its ASCII form")
        << QStringLiteral("https://réservations.example/squelettes/intranet/reservations-plateformes-vantorel.php")
        << QByteArrayList{marker, "--auth-server-allowlist=xn--rservations-bbb.example"};
    QTest::newRow("no host, no allow-list") << QStringLiteral("not an address") << QByteArrayList{};
}

void tst_SignIn::integratedSignInForServiceHostOnly()
{
    QFETCH(QString, serviceUrl);
    QFETCH(QByteArrayList, arguments);
    QCOMPARE(IntegratedSignIn::engineArguments(serviceUrl), arguments);
}

// A question is withdrawn only when scheme, host and port all match the address served. The path
// and a user name in the address do not count. A proxy's question stays open even when a site with
// the same host name is served.
void tst_SignIn::questionWithdrawnOnlyForItsOwnSite_data()
{
    QTest::addColumn<bool>("proxyQuestion");
    QTest::addColumn<QString>("served");
    QTest::addColumn<bool>("withdrawn");

    const QString asked = QStringLiteral("https://reservations.example.org");
    QTest::newRow("another page of the site") << false << asked + QStringLiteral("/squelettes/x.php?vantorel=7") << true;
    QTest::newRow("the site with its user in the address") << false << QStringLiteral("https://u@reservations.example.org/") << true;
    QTest::newRow("another port") << false << QStringLiteral("https://reservations.example.org:8443/") << false;
    QTest::newRow("the same host in the clear") << false << QStringLiteral("http://reservations.example.org/") << false;
    QTest::newRow("another host") << false << QStringLiteral("https://intranet.example.org/") << false;
    QTest::newRow("a proxy's question") << true << asked + QStringLiteral("/") << false;
}

// Withdrawn, nothing is kept of the question: the next one for the site is asked anew.
void tst_SignIn::questionWithdrawnOnlyForItsOwnSite()
{
    QFETCH(bool, proxyQuestion);
    QFETCH(QString, served);
    QFETCH(bool, withdrawn);

    auto owned = std::make_unique<HeldProvider>();
    HeldProvider *provider = owned.get();
    Credentials credentials(std::move(owned));
    bool waiterCalled = false;
    // Ignores whether an answer was given, since the test only needs to know if the waiting caller
    // was called at all.
    const auto waiter = [&waiterCalled](bool) { waiterCalled = true; };
    QAuthenticator question;
    question.setRealm(realm);
    const QUrl site(QStringLiteral("https://reservations.example.org/squelettes/y.php"));
    const Credentials::Outcome outcome = proxyQuestion
        ? credentials.answerProxy(credentials.newAttempt(), QStringLiteral("reservations.example.org"), &question, waiter)
        : credentials.answerSite(credentials.newAttempt(), site, &question, waiter);
    QCOMPARE(outcome, Credentials::Outcome::Asking);

    // Tells the credentials that this address was served without a sign-in, which is what may make
    // the open question pointless.
    credentials.servedUnasked(QUrl(served));
    QCOMPARE(provider->withdrawn, withdrawn ? 1 : 0);
    // A withdrawn question's late reply counts for nothing; an open one's is the answer.
    provider->answer(right);
    QCOMPARE(waiterCalled, !withdrawn);

    QAuthenticator again;
    again.setRealm(realm);
    const Credentials::Outcome next = proxyQuestion
        ? credentials.answerProxy(credentials.newAttempt(), QStringLiteral("reservations.example.org"), &again, waiter)
        : credentials.answerSite(credentials.newAttempt(), site, &again, waiter);
    // Shows what was kept. After a withdrawal the late answer was dropped, so the provider is
    // asked a second time; otherwise that answer fills the request at once and the count stays at
    // one.
    QCOMPARE(next, withdrawn ? Credentials::Outcome::Asking : Credentials::Outcome::Filled);
    QCOMPARE(provider->questions.size(), withdrawn ? 2 : 1);
    if (withdrawn)
        QVERIFY(provider->questions.last().reason.isEmpty()); // not taken for a refused answer
}

// The page and the list are two separate ways to learn that the service no longer asks, and either
// has to be enough to close the dialog.
void tst_SignIn::questionNoLongerAskedGoesAway_data()
{
    QTest::addColumn<bool>("byTheList");
    QTest::newRow("the page's next reload is served") << false;
    QTest::newRow("the app list is served") << true;
}

// The service stops asking while nobody answers: the dialog goes by itself,
// with no notice, and a later 401 asks again. A question it still asks stays.
void tst_SignIn::questionNoLongerAskedGoesAway()
{
    QFETCH(bool, byTheList);
    ManualClock clock; // before the window, whose parts take the clock at birth
    WindowFixture f;
    f.service.requireBasicSignIn(realm, user, password);
    Window1 *w = f.build(); // with the program's own dialog
    w->show();
    QTRY_VERIFY_WITH_TIMEOUT(openDialog(w), 20000);
    QPointer<SignInDialog> first = openDialog(w);
    BookingPage *page = w->bookingPage();
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
    QTRY_COMPARE(shown(w), QStringLiteral("refused"));

    // Still asked: the same dialog, no second one.
    QVERIFY(reloadByTimer(f, w));
    QTRY_VERIFY_WITH_TIMEOUT(!page->isLoading(), 20000);
    QTest::qWait(300);
    QVERIFY(first && first->isVisible());
    QCOMPARE(w->findChildren<SignInDialog *>().size(), 1);

    f.service.requireNoSignIn();
    if (byTheList) {
        w->TabPanel1()->setCurrentIndex(1);
        QTRY_COMPARE_WITH_TIMEOUT(w->Listbox1()->topLevelItemCount(),
                                  int(LocalReservationService::apps().size()), 20000);
    } else {
        QVERIFY(reloadByTimer(f, w));
        QTRY_COMPARE_WITH_TIMEOUT(shown(w), QStringLiteral("0"), 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!first, 5000);
    QVERIFY(!openDialog(w));
    QVERIFY(!w->findChild<OfflineNotice *>()->isVisible());
    QVERIFY(!w->findChild<AppListFailureLine *>()->isVisible());
    QCOMPARE(f.service.endpointRequests("GET").last().authorization, QByteArray()); // nothing was answered

    // Asked again, asked anew, once.
    f.service.requireBasicSignIn(realm, user, password);
    QVERIFY(reloadByTimer(f, w));
    QTRY_VERIFY_WITH_TIMEOUT(openDialog(w), 20000);
    QVERIFY(openDialog(w)->reasonLabel()->text().isEmpty() || !openDialog(w)->reasonLabel()->isVisible());
    QCOMPARE(w->findChildren<SignInDialog *>().size(), 1);
}

// The same in Vantorel started as its main starts it: the dialog goes once
// the list is served without a question.
void tst_SignIn::questionNoLongerAskedGoesAwayInItsOwnProcess()
{
    if (TestSupport::isPlainPage())
        QSKIP("its child process runs the engine's page");
    WindowFixture f;
    f.service.requireBasicSignIn(realm, user, password);
    VantorelProcess vantorel(f.service.endpoint(), f.preferences.path(), VantorelProcess::Ending::Signal);
    QVERIFY(f.waitForEndpointRequests("GET", 1, 30000));
    QByteArray told;
    QVERIFY2(QTest::qWaitFor([&] {
        told = vantorel.tellPagePlace();
        return told.contains("signin open");
    }, 30000), told.constData());

    f.service.requireNoSignIn();
    vantorel.openConfiguer();
    QVERIFY(vantorel.waitForLine("list rows=8\n", 20000));
    told = vantorel.tellPagePlace();
    QVERIFY2(told.contains("signin none"), told.constData());
    QVERIFY2(told.contains("notice none"), told.constData());

    // Asked again: the next load the user asks for meets it, and the dialog is back.
    f.service.requireBasicSignIn(realm, user, password);
    vantorel.openConfiguer();
    QVERIFY(QTest::qWaitFor([&] {
        told = vantorel.tellPagePlace();
        return told.contains("signin open");
    }, 30000));
    vantorel.sendSignal(SIGTERM);
    QVERIFY(vantorel.waitForExit());
}

// The service goes away while the user types: the page Vantorel puts back in
// the gateway's place is no answer of the service's, so the dialog stays with
// what was typed, the retry that meets the question again asks nothing more,
// and the answer signs in.
void tst_SignIn::questionStaysWhileTheServiceIsAway()
{
    ManualClock clock; // before the window, whose parts take the clock at birth
    WindowFixture f;
    Window1 *w = f.build(); // with the program's own dialog
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(shown(w), QStringLiteral("0"), 20000);

    f.service.requireBasicSignIn(realm, user, password);
    QVERIFY(reloadByTimer(f, w));
    QTRY_VERIFY_WITH_TIMEOUT(openDialog(w), 20000);
    QPointer<SignInDialog> dialog = openDialog(w);
    QTRY_VERIFY_WITH_TIMEOUT(!w->bookingPage()->isLoading(), 20000);
    QTRY_COMPARE(shown(w), QStringLiteral("refused"));
    QTest::keyClicks(dialog->userField(), user);

    // Its gateway answers for it: the last sound page goes back in place.
    f.service.requireNoSignIn();
    f.service.answerNext({.method = "GET", .status = 503, .body = "<p id=\"gateway\">503</p>",
                          .contentType = "text/html; charset=utf-8"});
    QVERIFY(reloadByTimer(f, w));
    QTRY_COMPARE_WITH_TIMEOUT(shown(w), QStringLiteral("0"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w->bookingPage()->isLoading(), 20000);
    QTest::qWait(300);
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(dialog->userField()->text(), user);

    // Back, and still asking: the retry meets the question that is open.
    f.service.requireBasicSignIn(realm, user, password);
    const qsizetype gets = f.endpointRequestCount("GET");
    clock.advance(RetrySchedule::delayBefore(0));
    QVERIFY(f.waitForEndpointRequests("GET", gets + 1));
    QTRY_VERIFY_WITH_TIMEOUT(!w->bookingPage()->isLoading(), 20000);
    QTest::qWait(300);
    QVERIFY(dialog && dialog->isVisible());
    QCOMPARE(w->findChildren<SignInDialog *>().size(), 1);
    QCOMPARE(dialog->userField()->text(), user);

    QTest::keyClicks(dialog->passwordField(), password);
    QTest::mouseClick(dialog->buttons()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    QVERIFY(f.waitForEndpointRequests("GET", gets + 2));
    QTRY_COMPARE_WITH_TIMEOUT(shown(w), QStringLiteral("0"), 20000);
    QCOMPARE(f.service.endpointRequests("GET").last().authorization, expectedAuthorization());
    QVERIFY(!openDialog(w));
}

void tst_SignIn::pageTellsItsOwnHtmlFromTheServices_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("served");
    QTest::newRow("the service's page") << QStringLiteral("load") << true;
    QTest::newRow("the last page put back") << QStringLiteral("put back") << false;
    QTest::newRow("a page held") << QStringLiteral("hold") << false;
}

// Only the service's own answer withdraws a question: the page says which
// loads are its own html, though the engine ends them as the address they
// stand for with a 200.
void tst_SignIn::pageTellsItsOwnHtmlFromTheServices()
{
    QFETCH(QString, how);
    QFETCH(bool, served);

    LocalReservationService service;
    QVERIFY(service.start());
    QWidget parent;
    BookingPage *page = PageModule::engine()->makePage(&parent);
    service.trustIn(qobject_cast<QWebEngineView *>(page->view())->page());
    QList<BookingPage::LoadEvent> events;
    page->listenLoads(&parent, [&events](const BookingPage::LoadEvent &load) { events.append(load); });
    const QUrl app(service.endpoint() + QStringLiteral("?vantorel=0"));
    const QString html = QString::fromUtf8(LocalReservationService::nextBookingPage(0));
    if (how == u"load")
        page->load(app);
    else if (how == u"put back")
        page->putBack(html, app);
    else
        page->hold(html);
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty() && events.last().kind != PageLoadOutcome::Kind::Started, 20000);
    QCOMPARE(events.first().kind, PageLoadOutcome::Kind::Started);
    for (const BookingPage::LoadEvent &load : std::as_const(events))
        QCOMPARE(load.putBack, !served);
    const BookingPage::LoadEvent end = events.last();
    QCOMPARE(end.kind, PageLoadOutcome::Kind::Sound);
    QCOMPARE(end.served, served);
    if (how != u"hold")
        QCOMPARE(end.url, app);
}

// The test class is declared in this source file and not in a header, so the code that moc
// generates for it has to be included after it.
VANTOREL_TEST_MAIN_WITH_CHILD(tst_SignIn)
#include "tst_signin.moc"
