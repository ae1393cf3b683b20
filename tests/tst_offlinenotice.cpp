/*
 * Checks the offline notice laid over a page view: the text it builds from the page's time, the
 * next try and an optional certificate cause, its fit inside the view, and its conduct as a
 * widget. The two table-driven tests take their rows from the matching _data functions. Each
 * showOffline call is given the same fixed current time, so the expected texts do not depend on
 * the clock. Every test makes its own parent widget and notice, so nothing carries over from one
 * row to the next.
 */
#include "testsupport.h"

#include "ui/offlinenotice.h"

#include <QtGui/QAccessible>
#include <QtWidgets/QApplication>

namespace {

// The date matters as much as the hour: a page time on this date is worded as an hour, one on
// another date as day and month.
const QDateTime now(QDate(2026, 3, 10), QTime(14, 12, 30));

// Asks Qt's accessibility layer for the name a screen reader would be given. A widget without an
// interface yields an empty string.
QString accessibleName(QWidget *widget)
{
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

} // namespace

class tst_OfflineNotice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
    void fitsTheView_data();
    void fitsTheView();
    void readableNeverFocusedAndGoes();
};

void tst_OfflineNotice::texts_data()
{
    QTest::addColumn<QDateTime>("pageTime");
    QTest::addColumn<QDateTime>("nextTry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cause");      // a refused certificate's, for the whole view
    QTest::addColumn<QString>("briefCause"); // and for the strip

    // The 40 seconds show that the minute is cut, not rounded: the expected text says 14 h 22, not
    // 14 h 23.
    const QDateTime tryAt(now.date(), QTime(14, 22, 40));
    const QString cause = QStringLiteral("Le certificat du service n'est pas reconnu : autorité inconnue.");
    const QString brief = QStringLiteral("autorité inconnue");
    // With no page the long cause takes the place of the sentence about the unreachable service.
    // With a page, as in the next row, the short cause is used instead.
    QTest::newRow("no page yet, certificate refused") << QDateTime() << tryAt
        << cause + QStringLiteral("\nNouvel essai à 14 h 22.") << cause << brief;
    QTest::newRow("page of today, certificate refused") << QDateTime(now.date(), QTime(14, 5)) << tryAt
        << QStringLiteral("Certificat refusé : autorité inconnue\nPage de 14 h 05 · nouvel essai à 14 h 22")
        << cause << brief;
    QTest::newRow("page of today") << QDateTime(now.date(), QTime(14, 5)) << tryAt
                                   << QStringLiteral("Hors ligne · page de 14 h 05 · nouvel essai à 14 h 22") << QString() << QString();
    // The hour loses its leading zero but the minutes keep two digits, so 9:00 becomes "9 h 00".
    QTest::newRow("page of the morning, hour of one digit") << QDateTime(now.date(), QTime(9, 0)) << tryAt
                                   << QStringLiteral("Hors ligne · page de 9 h 00 · nouvel essai à 14 h 22") << QString() << QString();
    // Another date drops the hour altogether: 18:40 one day before the fixed date gives only
    // "09/03".
    QTest::newRow("page of yesterday, after a night asleep") << QDateTime(now.date().addDays(-1), QTime(18, 40))
                                   << tryAt
                                   << QStringLiteral("Hors ligne · page du 09/03 · nouvel essai à 14 h 22") << QString() << QString();
    // The next try falls on the following day, yet only its hour is given: 0:03 becomes "0 h 03".
    QTest::newRow("next try after midnight") << QDateTime(now.date(), QTime(23, 58))
                                   << QDateTime(now.date().addDays(1), QTime(0, 3))
                                   << QStringLiteral("Hors ligne · page de 23 h 58 · nouvel essai à 0 h 03") << QString() << QString();
    QTest::newRow("no page yet") << QDateTime() << tryAt
                                 << QStringLiteral("Le service de réservation est injoignable.\nNouvel essai à 14 h 22.") << QString() << QString();
}

void tst_OfflineNotice::texts()
{
    QFETCH(QDateTime, pageTime);
    QFETCH(QDateTime, nextTry);
    QFETCH(QString, text);
    QFETCH(QString, cause);
    QFETCH(QString, briefCause);
    QWidget view;
    view.resize(296, 95);
    OfflineNotice notice(&view);
    // Set before the notice is shown, so showOffline has to pick up a cause it already holds. Rows
    // without a refused certificate pass two empty strings.
    notice.setCause(cause, briefCause);
    notice.showOffline(pageTime, nextTry, now);
    QCOMPARE(notice.text(), text);
    QCOMPARE(notice.isCompact(), !pageTime.isValid());

    // The cause changes a notice on screen at once, both ways.
    const QString withCause = notice.text();
    // Rows with a cause lose it here and rows without one gain one, so the table covers both
    // directions. Both strings are switched together because the strip and the full view each use
    // a different one.
    notice.setCause(cause.isEmpty() ? QStringLiteral("Autre cause.") : QString(),
                    briefCause.isEmpty() ? QStringLiteral("autre") : QString());
    QVERIFY(notice.text() != withCause);
    // Getting the first text back without another showOffline call shows that the notice remembers
    // its times.
    notice.setCause(cause, briefCause);
    QCOMPARE(notice.text(), withCause);
}

void tst_OfflineNotice::fitsTheView_data()
{
    QTest::addColumn<QDateTime>("pageTime");
    // The widest of each form: two-digit hours, another day.
    QTest::newRow("one line over today's page") << QDateTime(now.date(), QTime(13, 58));
    // Three days back forces the day and month form in place of the hour.
    QTest::newRow("one line over an older page") << QDateTime(now.date().addDays(-3), QTime(23, 58));
    QTest::newRow("message with no page") << QDateTime();
}

void tst_OfflineNotice::fitsTheView()
{
    QFETCH(QDateTime, pageTime);
    QWidget view;
    view.resize(296, 95); // the page view's size in the window
    view.show();
    OfflineNotice notice(&view);
    // No cause is set in this test, so the forms measured are those without one.
    notice.showOffline(pageTime, QDateTime(now.date(), QTime(22, 48)), now);
    QVERIFY(view.rect().contains(notice.geometry()));
    // What is left for the text once the label's frame and its margin on all four sides are taken
    // off.
    const QRect inside = notice.contentsRect().adjusted(notice.margin(), notice.margin(), -notice.margin(), -notice.margin());
    if (pageTime.isValid()) {
        QVERIFY(!notice.text().contains(u'\n'));
        QVERIFY2(notice.fontMetrics().horizontalAdvance(notice.text()) <= inside.width(),
                 qPrintable(notice.text()));
        QVERIFY(notice.height() < view.height() / 2); // the page stays readable above it
    } else {
        QCOMPARE(notice.geometry(), view.rect()); // nothing of the view behind shows
        // With word wrap the returned rectangle grows past the given one when the text does not
        // fit: in height for too many lines, in width for a word too long. Both are therefore
        // compared.
        const QRect needed = notice.fontMetrics().boundingRect(inside, Qt::AlignCenter | Qt::TextWordWrap, notice.text());
        QVERIFY2(needed.height() <= inside.height() && needed.width() <= inside.width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(needed.width()).arg(needed.height())));
    }
}

void tst_OfflineNotice::readableNeverFocusedAndGoes()
{
    QWidget window;
    window.resize(346, 181);
    auto *view = new QWidget(&window);
    view->setGeometry(19, 37, 296, 95);
    view->setFocusPolicy(Qt::StrongFocus);
    window.show();
    // The view must hold the focus before the notice appears, or the later check could not tell
    // whether the notice took it.
    view->setFocus();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const int windowsBefore = QApplication::topLevelWidgets().size();

    OfflineNotice notice(view);
    notice.showOffline(QDateTime(now.date(), QTime(14, 5)), QDateTime(now.date(), QTime(14, 22)), now);
    QVERIFY(notice.isVisible());
    QCOMPARE(accessibleName(&notice), notice.text());
    QCOMPARE(notice.focusPolicy(), Qt::NoFocus);
    // Lets pending events run, so that a focus change arriving late is seen too.
    QTest::qWait(50);
    QCOMPARE(QApplication::focusWidget(), view);
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore); // no dialog
    QCOMPARE(QApplication::activeModalWidget(), nullptr);

    // The notice has to follow its parent's new width by itself, with no further showOffline call.
    view->resize(250, 95);
    QCOMPARE(notice.width(), 250);

    notice.clear();
    QVERIFY(!notice.isVisible());
    // Hiding is not enough: a cleared notice must also leave no text for a screen reader to find.
    QVERIFY(accessibleName(&notice).isEmpty());
}

VANTOREL_TEST_MAIN(tst_OfflineNotice)
#include "tst_offlinenotice.moc"
