/*
 * Drives the app list with simulated clicks, double-clicks and keys, then checks the current app
 * id, the front tab, the saved preference and the page requests the local service receives. Most
 * tests begin with openOnList, which starts a window on app 3 and fills the list from a queued
 * POST reply. The GET count it returns is the baseline for later comparisons, so it has to be
 * taken before the gesture under test. A click or an arrow key only changes the id in memory,
 * while a double-click, Return or Enter also saves it, goes back to tab 0 and asks for one page.
 */
#include "testsupport.h"

#include <QtGui/QCursor>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

namespace {

// Brings the list to the front and waits for the service's reply to fill it.
bool showList(WindowFixture &f, Window1 *w, int rows)
{
    // Read before the tab changes, because that change is what sends the request. Read afterwards,
    // the count could already include it, and the wait for one more would run out.
    const qsizetype posts = f.endpointRequestCount("POST");
    w->TabPanel1()->setCurrentIndex(1);
    // A request that has arrived says nothing yet about its reply, hence the second wait on the
    // rows themselves. That wait ends at once if the list still holds the same number of rows from
    // an earlier fill.
    return f.waitForEndpointRequests("POST", posts + 1)
        && QTest::qWaitFor([&] { return w->Listbox1()->topLevelItemCount() == rows; }, 10000);
}

// The point is in viewport coordinates, so mouse events that use it go to the list's viewport()
// and not to the list. topLevelItem gives null past the last row, which is why the tests check the
// row count first.
QPoint centreOfRow(const QTreeWidget *list, int row)
{
    return list->visualItemRect(list->topLevelItem(row)).center();
}

// Rows 0 and 1 have different texts but read as the same number, and row 2 is not a whole number.
// This lets the tests tell a row's text from the id taken from it.
const QByteArray threeApps =
    QStringLiteral("<app><nom>Microscope</nom><id>12</id></app>"
                   "<app><nom>Zéro devant</nom><id>0012</id></app>"
                   "<app><nom>Décimal</nom><id>7.9</id></app>").toUtf8();

// A window started on app 3 whose list shows the three apps above; returns
// the number of pages asked for so far.
qsizetype openOnList(WindowFixture &f, const QByteArray &reply = threeApps, int rows = 3)
{
    // Written before the window opens, so that it starts on app 3. No row in the replies used here
    // reads as 3, so choosing any of them shows as a change.
    f.writePreferenceFile("3");
    Window1 *w = f.open();
    // Queued before showList sends the POST. A POST with no queued reply gets the service's own
    // list of apps instead.
    f.service.answerNext({.method = "POST", .body = reply});
    // A helper that returns a count cannot use QVERIFY, so it only warns. Each caller's own check
    // of the row count is what stops the test.
    if (!showList(f, w, rows))
        qWarning("The list was not filled");
    return f.endpointRequestCount("GET");
}

} // namespace

// Choosing an app with the mouse and the keyboard.
class tst_AppSelection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void clickChangesOnlyTheCurrentApp_data();
    void clickChangesOnlyTheCurrentApp();
    void doubleClickChoosesAndSaves_data();
    void doubleClickChoosesAndSaves();
    void doubleClickBelowLastRowChangesNothing();
    void doubleClickTakesItsOwnRowWherePointerGoes();
    void returnOrEnterActsAsDoubleClick_data();
    void returnOrEnterActsAsDoubleClick();
    void doubleClickWithFailingSaveIsReported();
    void keyboardReachesTabsAndList();
};

void tst_AppSelection::clickChangesOnlyTheCurrentApp_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<qint64>("id");
    QTest::newRow("id 12") << 0 << qint64(12);
    QTest::newRow("id 0012 reads as 12") << 1 << qint64(12);
    QTest::newRow("id 7.9 reads as 7") << 2 << qint64(7);
}

void tst_AppSelection::clickChangesOnlyTheCurrentApp()
{
    QFETCH(int, row);
    QFETCH(qint64, id);
    WindowFixture f;
    const qsizetype pages = openOnList(f);
    Window1 *w = f.window.get();
    QCOMPARE(w->Listbox1()->topLevelItemCount(), 3);

    QTest::mouseClick(w->Listbox1()->viewport(), Qt::LeftButton, {}, centreOfRow(w->Listbox1(), row));
    // QTest delivers the click before it returns, so the id needs no wait.
    QCOMPARE(w->id_app(), id);
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);
    // A request that must not come cannot be waited for. The pause gives a wrong one time to
    // arrive before the counts are compared.
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), pages);
    QCOMPARE(f.readPreferenceFile(), QByteArray("3"));

    // The next refresh shows the newly current app.
    QTest::mouseClick(w->BevelButton1(), Qt::LeftButton);
    QVERIFY(f.waitForEndpointRequests("GET", pages + 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=%1").arg(id));
}

void tst_AppSelection::doubleClickChoosesAndSaves_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("id 12") << 0 << QByteArray("12");
    QTest::newRow("id 0012 is saved as 12") << 1 << QByteArray("12");
    QTest::newRow("id 7.9 is saved as 7") << 2 << QByteArray("7");
}

void tst_AppSelection::doubleClickChoosesAndSaves()
{
    QFETCH(int, row);
    QFETCH(QByteArray, saved);
    WindowFixture f;
    const qsizetype pages = openOnList(f);
    Window1 *w = f.window.get();
    QCOMPARE(w->Listbox1()->topLevelItemCount(), 3);

    QTest::mouseDClick(w->Listbox1()->viewport(), Qt::LeftButton, {}, centreOfRow(w->Listbox1(), row));
    QCOMPARE(w->id_app(), saved.toLongLong());
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QCOMPARE(f.readPreferenceFile(), saved);
    QVERIFY(f.waitForEndpointRequests("GET", pages + 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=") + QString::fromLatin1(saved));
    // The wait above is met by the first new page. Counting again after a pause shows that
    // changing the app and changing the tab did not each load one.
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), pages + 1);

    // The next fill selects the chosen app's row only where its text matches.
    QVERIFY(showList(f, w, int(LocalReservationService::apps().size())));
    // Tab 0 must be in front before each showList, since setting the index that is already current
    // sends nothing. The double-click did that for the first fill, and the next line does it for
    // this one.
    f.service.answerNext({.method = "POST", .body = threeApps});
    w->TabPanel1()->setCurrentIndex(0);
    QVERIFY(showList(f, w, 3));
    const auto selection = w->Listbox1()->selectedItems();
    // With 12 saved, only row 0 matches: row 1 has the text "0012", even when it was the row
    // double-clicked. With 7 saved, "7.9" does not match, so nothing is selected, yet the id must
    // stay 7.
    if (saved == "12") {
        QCOMPARE(selection.size(), 1);
        QCOMPARE(selection.first()->text(1), QStringLiteral("12"));
    } else {
        QVERIFY(selection.isEmpty());
    }
    QCOMPARE(w->id_app(), saved.toLongLong());
}

void tst_AppSelection::doubleClickBelowLastRowChangesNothing()
{
    WindowFixture f;
    const qsizetype pages = openOnList(f, "<app><nom>Seule</nom><id>5</id></app>", 1);
    Window1 *w = f.window.get();
    QCOMPARE(w->Listbox1()->topLevelItemCount(), 1);
    QWidget *viewport = w->Listbox1()->viewport();
    const QPoint below(viewport->width() / 2, viewport->height() - 4);
    // Confirms that the point lies under the single row. On a row, the double-click would choose
    // app 5 and the test would check something else.
    QVERIFY(!w->Listbox1()->itemAt(below));

    QTest::mouseDClick(viewport, Qt::LeftButton, {}, below);
    QCOMPARE(w->id_app(), qint64(3));
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);
    QTest::qWait(300);
    QCOMPARE(f.endpointRequestCount("GET"), pages);
    QCOMPARE(f.readPreferenceFile(), QByteArray("3"));
}

void tst_AppSelection::doubleClickTakesItsOwnRowWherePointerGoes()
{
    // The pointer moves onto another row between the double-click and its
    // handling: the row double-clicked is the one chosen, not the one under
    // the pointer.
    WindowFixture f;
    const qsizetype pages = openOnList(f);
    Window1 *w = f.window.get();
    QTreeWidget *list = w->Listbox1();
    QCOMPARE(list->topLevelItemCount(), 3);
    // QCursor works in screen coordinates, whereas centreOfRow answers in those of the viewport.
    const QPoint elsewhere = list->viewport()->mapToGlobal(centreOfRow(list, 0));

    // Installed after the window's own filter, so it runs first.
    struct MovePointer : QObject
    {
        QPoint to;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::MouseButtonDblClick)
                QCursor::setPos(to);
            // Returning false lets the double-click go on to the window once the pointer has
            // moved.
            return false;
        }
    } movePointer;
    movePointer.to = elsewhere;
    list->viewport()->installEventFilter(&movePointer);

    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, centreOfRow(list, 2));
    QCOMPARE(QCursor::pos(), elsewhere); // the pointer really was on row 0 ("12")
    QCOMPARE(w->id_app(), qint64(7));
    QCOMPARE(f.readPreferenceFile(), QByteArray("7"));
    QVERIFY(f.waitForEndpointRequests("GET", pages + 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=7"));
}

void tst_AppSelection::returnOrEnterActsAsDoubleClick_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<bool>("selected"); // false: a Ctrl-click has cleared the selection first

    QTest::newRow("Return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << true;
    QTest::newRow("Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers() << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << true;
    QTest::newRow("Return on a row no longer selected") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false;
    QTest::newRow("keypad Enter on a row no longer selected")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << false;
}

void tst_AppSelection::returnOrEnterActsAsDoubleClick()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(bool, selected);
    WindowFixture f;
    const qsizetype pages = openOnList(f);
    Window1 *w = f.window.get();
    QCOMPARE(w->Listbox1()->topLevelItemCount(), 3);
    QTreeWidget *list = w->Listbox1();
    list->setFocus();

    // Moving with the keyboard changes the current app, as a click does.
    QTest::keyClick(list, Qt::Key_End);
    QCOMPARE(list->currentItem(), list->topLevelItem(2));
    QCOMPARE(w->id_app(), qint64(7));
    QTest::keyClick(list, Qt::Key_Up);
    // Up goes to row 1, whose text "0012" reads as 12.
    QCOMPARE(w->id_app(), qint64(12));
    QTest::keyClick(list, Qt::Key_Down);
    QCOMPARE(list->currentItem(), list->topLevelItem(2));
    QCOMPARE(w->id_app(), qint64(7));
    QCOMPARE(f.readPreferenceFile(), QByteArray("3"));

    if (!selected) {
        // Ctrl-click on a selected row deselects it but leaves it current. The key must then do
        // nothing, which shows that it acts on the selection and not on the current row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOfRow(list, 2));
        QCOMPARE(list->currentItem(), list->topLevelItem(2));
        QVERIFY(list->selectedItems().isEmpty());
        QTest::keyClick(list, Qt::Key(key), modifiers);
        QCOMPARE(w->TabPanel1()->currentIndex(), 1);
        QTest::qWait(300);
        QCOMPARE(f.endpointRequestCount("GET"), pages);
        QCOMPARE(f.readPreferenceFile(), QByteArray("3"));
        return;
    }
    QTest::keyClick(list, Qt::Key(key), modifiers);
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QCOMPARE(f.readPreferenceFile(), QByteArray("7"));
    QVERIFY(f.waitForEndpointRequests("GET", pages + 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=7"));
}

void tst_AppSelection::doubleClickWithFailingSaveIsReported()
{
    WindowFixture f;
    const qsizetype pages = openOnList(f);
    Window1 *w = f.window.get();
    QCOMPARE(w->Listbox1()->topLevelItemCount(), 3);
    QVERIFY(QFile::remove(f.preferenceFilePath()));
    // A directory in place of the preference file makes the save fail, whatever the user's rights.
    // The file has to be removed first, or the directory could not take its name.
    QVERIFY(QDir().mkpath(f.preferenceFilePath()));

    QSignalSpy reported(w, &Window1::problemReported);
    // Set before the double-click. It also makes the warning compulsory, as QtTest fails a test
    // whose expected message never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences")));
    QTest::mouseDClick(w->Listbox1()->viewport(), Qt::LeftButton, {}, centreOfRow(w->Listbox1(), 0));
    QCOMPARE(reported.count(), 1);
    // The steps before the save stay done.
    QCOMPARE(w->id_app(), qint64(12));
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);
    QVERIFY(f.waitForEndpointRequests("GET", pages + 1));
    QVERIFY(QFileInfo(f.preferenceFilePath()).isDir());
}

void tst_AppSelection::keyboardReachesTabsAndList()
{
    WindowFixture f;
    Window1 *w = f.open();
    QVERIFY(w->TabPanel1()->tabBar()->focusPolicy() & Qt::TabFocus);
    QVERIFY(w->Listbox1()->focusPolicy() & Qt::TabFocus);
    QVERIFY(!(w->BevelButton1()->focusPolicy() & Qt::TabFocus));

    // An arrow key on the tab bar brings "Configuer" to the front and asks for the list.
    w->activateWindow();
    w->TabPanel1()->tabBar()->setFocus();
    QTest::keyClick(w->TabPanel1()->tabBar(), Qt::Key_Right);
    QCOMPARE(w->TabPanel1()->currentIndex(), 1);
    // The number is a running total and not a difference, so 1 means the first POST of this
    // fixture.
    QVERIFY(f.waitForEndpointRequests("POST", 1));
}

VANTOREL_TEST_MAIN(tst_AppSelection)
#include "tst_appselection.moc"
