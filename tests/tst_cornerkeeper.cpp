/*
 * Checks how a window's content is kept in the bottom-right corner of the main screen's work area
 * until the user puts it elsewhere. Two tables test the rules alone: causeOfMove says who moved
 * the window, and decide says whether to move it now. The other tests change the offscreen
 * platform's screens with setScreens and step a ManualClock through the settle and grace times, so
 * none of them depends on real delays. The clock must exist before the keeper that reads it. The
 * screens belong to the whole process, so init and cleanup restore a single 1920x1080 screen
 * around each test.
 */
#include "testsupport.h"

#include "manualclock.h"
#include "ui/cornerkeeper.h"
#include "ui/placement.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/qpa/qplatformnativeinterface.h>
#include <QtGui/qpa/qwindowsysteminterface.h>
#include <QtWidgets/QWidget>

#include <memory>

using Cause = CornerKeeper::MoveCause;
using Decision = CornerKeeper::Decision;
using OptionalPoint = std::optional<QPoint>;
using OptionalRect = std::optional<QRect>;

// QtTest columns carry these types through QMetaType. The macro has to stand outside any
// namespace, so the one for ScreenSpec comes after the unnamed namespace closes.
Q_DECLARE_METATYPE(OptionalPoint)
Q_DECLARE_METATYPE(OptionalRect)
Q_DECLARE_METATYPE(Cause)
Q_DECLARE_METATYPE(Decision)

namespace {

// The expected corners below follow from this size: on a 1920x1080 work area the content's top
// left is at 1920 - 346 = 1574 and 1080 - 181 = 899.
constexpr QSize content(346, 181);
constexpr int menuHeight = 20;

// The offscreen platform's screens, changed while the test runs as a
// display server would change them: the platform then reports each change
// through the same QGuiApplication and QScreen signals.
struct ScreenSpec
{
    QString name;
    QRect geometry;
    // 96 is a scale of 1. With 144 the scale is 1.5, and a 1920x1080 screen measures 1280x720 in
    // Qt's pixels.
    int logicalDpi = 96;
};

using SetConfiguration = void (*)(const QJsonObject &, QPlatformNativeInterface *);

bool canSetScreens()
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    return native && native->nativeResourceForIntegration("setConfiguration");
}

// Replaces the whole set: a screen missing from the list goes away, and the first one listed
// becomes the main one. It calls the platform's function without a null check, so it may run only
// where canSetScreens is true.
void setScreens(const QList<ScreenSpec> &screens)
{
    QPlatformNativeInterface *native = QGuiApplication::platformNativeInterface();
    QJsonArray array;
    for (const ScreenSpec &screen : screens) {
        array.append(QJsonObject{{QStringLiteral("name"), screen.name},
                                 {QStringLiteral("x"), screen.geometry.x()},
                                 {QStringLiteral("y"), screen.geometry.y()},
                                 {QStringLiteral("width"), screen.geometry.width()},
                                 {QStringLiteral("height"), screen.geometry.height()},
                                 {QStringLiteral("logicalDpi"), screen.logicalDpi}});
    }
    const QJsonObject configuration{{QStringLiteral("screens"), array}};
    reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"))(
        configuration, native);
    // Geometry and scale changes come through the window-system event queue.
    QCoreApplication::processEvents();
}

// The offscreen platform's one screen is unnamed; it stays the first, and so
// the main one, unless a case makes another main.
const QString mainName;
const QRect fullHd(0, 0, 1920, 1080);
// Starts at x 1920, one past fullHd's last column 1919, so the two screens touch without
// overlapping.
const QRect rightOfIt(1920, 0, 1280, 1024);

// Takes the expected corner from Placement itself, so tests that use it check when the window goes
// there and on which screen. The arithmetic is checked by the literal points in decide_data.
QPoint cornerOf(const QRect &workArea)
{
    return Placement::bottomRightCorner(workArea, content);
}

// A window of Vantorel's shape: a menu strip above a content area of the
// real size, and the positions its content passes through.
struct Keeper : QObject
{
    ManualClock clock; // before the keeper, which takes the clock at birth
    QWidget window;
    QWidget *area = nullptr;
    CornerKeeper *keeper = nullptr;
    // Each new position of the content since the constructor ended. While it is empty, the window
    // has not moved since it was opened.
    QList<QPoint> path;

    Keeper()
    {
        window.setFixedSize(content.width(), content.height() + menuHeight);
        area = new QWidget(&window);
        area->setGeometry(QRect(QPoint(0, menuHeight), content));
        // Starts away from the corner, so that finding the content there later proves the keeper
        // moved it.
        window.setGeometry(QRect(QPoint(200, 150), window.size()));
        keeper = new CornerKeeper(&window, area);
        window.show();
        keeper->open();
        QCoreApplication::processEvents();
        // Installed last, after the opening's events are handled, so the first placement is not in
        // path.
        window.installEventFilter(this);
    }

    // geometry() leaves out any window frame, so only the menu strip separates the window's top
    // from the content's.
    QPoint at() const { return window.geometry().topLeft() + QPoint(0, menuHeight); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // Several move events can report the same place. Only a place that differs from the last
        // one is added, so one placement gives one entry.
        if (event->type() == QEvent::Move && (path.isEmpty() || path.last() != at()))
            path.append(at());
        return false;
    }

    // A move that Vantorel did not ask for, as the window manager reports it.
    void moveBy(const QPoint &contentTopLeft)
    {
        window.setGeometry(QRect(contentTopLeft - QPoint(0, menuHeight), window.size()));
        QCoreApplication::processEvents();
    }

    void settle() { clock.advance(CornerKeeper::settleMs); }
    // Long enough after anything for a move to be the user's.
    void quiet() { clock.advance(CornerKeeper::windowManagerGraceMs); }
};

} // namespace

Q_DECLARE_METATYPE(ScreenSpec)

class tst_CornerKeeper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void causeOfMove_data();
    void causeOfMove();
    void decide_data();
    void decide();

    void followsEachChange_data();
    void followsEachChange();
    void burstEndsInOnePlacement();
    void managersAdjustmentIsNoHold();
    void userPlaceHoldsThroughChanges();
    void userPlaceOnAScreenThatGoesReturns();
    void movesAroundAChange_data();
    void movesAroundAChange();
    void window1FollowsTheWorkArea();
};

void tst_CornerKeeper::initTestCase()
{
    // A skip here skips every test of the class. On another platform setScreens would call through
    // a null pointer.
    if (QGuiApplication::platformName() != QLatin1String("offscreen") || !canSetScreens())
        QSKIP("needs the offscreen platform, whose screens a test can change");
}

void tst_CornerKeeper::init()
{
    setScreens({{mainName, fullHd}});
}

void tst_CornerKeeper::cleanup()
{
    setScreens({{mainName, fullHd}});
}

void tst_CornerKeeper::causeOfMove_data()
{
    QTest::addColumn<QPoint>("content");
    QTest::addColumn<OptionalPoint>("asked");
    QTest::addColumn<QPoint>("frameOffset");
    QTest::addColumn<qint64>("msSincePlacement");
    QTest::addColumn<qint64>("msSinceChange");
    QTest::addColumn<Cause>("cause");

    // The corner above a 30-pixel bottom panel: 1920 - 346 = 1574 and 1050 - 181 = 869.
    const OptionalPoint asked = QPoint(1574, 869);
    const QPoint openbox(1, 20); // its border and title bar
    // Well past the grace time, so it stands for "nothing happened lately".
    const qint64 long_ = 60000;
    const qint64 grace = CornerKeeper::windowManagerGraceMs;

    QTest::newRow("where we asked, long after") << QPoint(1574, 869) << asked << openbox << long_ << long_
                                                << Cause::Vantorel;
    QTest::newRow("where we asked, at once") << QPoint(1574, 869) << asked << openbox << qint64(0)
                                             << qint64(0) << Cause::Vantorel;
    QTest::newRow("elsewhere, nothing happened for a minute")
        << QPoint(600, 400) << asked << openbox << long_ << long_ << Cause::User;
    QTest::newRow("elsewhere just after our placement: the manager's adjustment")
        << QPoint(1574, 850) << asked << openbox << qint64(30) << long_ << Cause::WindowManager;
    // The grace excludes its own end: at exactly windowManagerGraceMs the move is already the
    // user's. The row for a change of the screens fixes the same limit.
    QTest::newRow("elsewhere as the grace after our placement ends")
        << QPoint(1574, 850) << asked << openbox << grace << long_ << Cause::User;
    QTest::newRow("elsewhere just after a change of the screens: the manager making room")
        << QPoint(1887, 500) << asked << openbox << long_ << qint64(1) << Cause::WindowManager;
    QTest::newRow("elsewhere as the grace after a change ends")
        << QPoint(1887, 500) << asked << openbox << long_ << grace << Cause::User;
    // The asked point plus the frame offset: 1574 + 1 = 1575 and 869 + 20 = 889. A manager that
    // places the frame where the content was wanted gives just this shift, so it is recognised
    // however late it comes.
    QTest::newRow("the frame put where we asked for the content, long after")
        << QPoint(1575, 889) << asked << openbox << long_ << long_ << Cause::WindowManager;
    QTest::newRow("without a frame, that offset is a drag")
        << QPoint(1575, 889) << asked << QPoint() << long_ << long_ << Cause::User;
    // With nothing asked there is no point to match, so only the two times decide.
    QTest::newRow("never asked, long after") << QPoint(10, 10) << OptionalPoint() << openbox << long_
                                             << long_ << Cause::User;
}

void tst_CornerKeeper::causeOfMove()
{
    // Here content is a position. It hides the size constant of the same name.
    QFETCH(QPoint, content);
    QFETCH(OptionalPoint, asked);
    QFETCH(QPoint, frameOffset);
    QFETCH(qint64, msSincePlacement);
    QFETCH(qint64, msSinceChange);
    QFETCH(Cause, cause);
    QCOMPARE(CornerKeeper::causeOfMove(content, asked, frameOffset, msSincePlacement, msSinceChange), cause);
}

void tst_CornerKeeper::decide_data()
{
    QTest::addColumn<OptionalRect>("userPlace");
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<Decision>("decision");

    const QList<QRect> one{fullHd};
    const QList<QRect> two{fullHd, rightOfIt};
    const QRect bottomPanel(0, 0, 1920, 1050);
    const QPoint fullCorner(1574, 899);
    const QPoint panelCorner(1574, 869);
    const auto go = [](const QPoint &to) { return Decision{to, false}; };
    // Neither stay nor held moves the window. They differ in the flag, which says whether the
    // user's place is kept for the next change.
    const Decision stay{std::nullopt, false};
    const Decision held{std::nullopt, true};
    const auto place = [](int x, int y) { return OptionalRect(QRect(QPoint(x, y), content)); };

    QTest::newRow("a panel arrives after the opening: up above it")
        << OptionalRect() << bottomPanel << one << fullCorner << go(panelCorner);
    QTest::newRow("the panel goes: down into the whole screen's corner")
        << OptionalRect() << fullHd << one << panelCorner << go(fullCorner);
    // Only the width shrinks: 1860 - 346 = 1514, with y still 899.
    QTest::newRow("a panel on the right") << OptionalRect() << QRect(0, 0, 1860, 1080) << one << fullCorner
                                          << go(QPoint(1514, 899));
    QTest::newRow("already in the corner: no move") << OptionalRect() << bottomPanel << one << panelCorner
                                                    << stay;
    QTest::newRow("a lower resolution") << OptionalRect() << QRect(0, 0, 1600, 900) << one << fullCorner
                                        << go(QPoint(1254, 719));
    // The corner counts from the screen's own origin: 1920 + 1280 - 346 = 2854 and 1024 - 181 =
    // 843.
    QTest::newRow("the main screen is now the one on the right")
        << OptionalRect() << rightOfIt << two << fullCorner << go(QPoint(2854, 843));
    // Negative origins follow the same sum: -1280 + 1280 - 346 = -346 and -200 + 984 - 181 = 603.
    // The height is that of the work area, 984, not the screen's 1024.
    QTest::newRow("a main screen left of the origin")
        << OptionalRect() << QRect(-1280, -200, 1280, 984) << QList<QRect>{QRect(-1280, -200, 1280, 1024), fullHd}
        << fullCorner << go(QPoint(-346, 603));
    QTest::newRow("the user's place holds through a new work area")
        << place(100, 100) << bottomPanel << one << QPoint(100, 100) << held;
    QTest::newRow("the user's place on the other screen holds")
        << place(2500, 500) << fullHd << two << QPoint(2500, 500) << held;
    // The content would reach down to 1181, past the work area's 1050, yet it stays. A user's
    // place is judged against the screens and not against the work area.
    QTest::newRow("the user's place, now under the panel, holds")
        << place(800, 1000) << bottomPanel << one << QPoint(800, 1000) << held;
    // The window at 1887 is still partly in sight, but the place the user chose, 2500, is on no
    // screen. The chosen place decides, not the current one.
    QTest::newRow("the user's place on a screen that went away: back to the corner")
        << place(2500, 500) << fullHd << one << QPoint(1887, 500) << go(fullCorner);
    // Columns 1800 to 1919 are still on the screen, and part of the content in sight is enough. In
    // the next row it begins at 1920, the first column outside, and the place is lost.
    QTest::newRow("the user's place astride the last screen's edge holds")
        << place(1800, 500) << fullHd << one << QPoint(1800, 500) << held;
    QTest::newRow("the user's place just past the last screen's edge returns")
        << place(1920, 500) << fullHd << one << QPoint(1920, 500) << go(fullCorner);
    QTest::newRow("the user's place below a screen that grew shorter returns")
        << place(100, 1100) << QRect(0, 0, 1920, 1080) << one << QPoint(100, 1100) << go(fullCorner);
    // The place is given up even though no move is needed, so later changes follow the corner
    // again.
    QTest::newRow("the user's place gone, the corner where the window already is")
        << place(2500, 500) << fullHd << one << fullCorner << Decision{std::nullopt, false};
}

void tst_CornerKeeper::decide()
{
    QFETCH(OptionalRect, userPlace);
    QFETCH(QRect, workArea);
    QFETCH(QList<QRect>, screens);
    QFETCH(QPoint, at);
    QFETCH(Decision, decision);
    const Decision made = CornerKeeper::decide(userPlace, workArea, screens, at, content);
    QCOMPARE(made.moveTo, decision.moveTo);
    QCOMPARE(made.keepsUserPlace, decision.keepsUserPlace);
}

void tst_CornerKeeper::followsEachChange_data()
{
    QTest::addColumn<QList<ScreenSpec>>("before");
    QTest::addColumn<QList<ScreenSpec>>("after");
    QTest::addColumn<QRect>("workArea");

    const ScreenSpec main{mainName, fullHd};
    const ScreenSpec side{QStringLiteral("side"), rightOfIt};
    QTest::newRow("the resolution changes") << QList<ScreenSpec>{main}
                                            << QList<ScreenSpec>{{mainName, QRect(0, 0, 1366, 768)}}
                                            << QRect(0, 0, 1366, 768);
    QTest::newRow("the main screen goes: the other one is main")
        << QList<ScreenSpec>{main, side} << QList<ScreenSpec>{side} << rightOfIt;
    QTest::newRow("the scale goes to 150 %: a smaller screen in Qt's pixels")
        << QList<ScreenSpec>{main} << QList<ScreenSpec>{{mainName, fullHd, 144}} << QRect(0, 0, 1280, 720);
    QTest::newRow("a screen comes, the main one moves right of it")
        << QList<ScreenSpec>{main}
        << QList<ScreenSpec>{{mainName, QRect(1280, 0, 1920, 1080)}, {QStringLiteral("left"), QRect(0, 0, 1280, 1024)}}
        << QRect(1280, 0, 1920, 1080);
}

void tst_CornerKeeper::followsEachChange()
{
    QFETCH(QList<ScreenSpec>, before);
    QFETCH(QList<ScreenSpec>, after);
    QFETCH(QRect, workArea);

    // Set before the keeper is built, so that it opens in the corner of the first arrangement and
    // path starts empty.
    setScreens(before);
    Keeper k;
    QCOMPARE(k.at(), cornerOf(QGuiApplication::primaryScreen()->availableGeometry()));
    setScreens(after);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(), workArea);
    k.clock.advance(CornerKeeper::settleMs - 1);
    // The change itself may shift the window, so other entries in path are allowed. Only the new
    // corner must not appear yet, one millisecond before the settle time ends.
    QVERIFY2(k.path.isEmpty() || k.path.last() != cornerOf(workArea), "placed before the change settled");
    k.clock.advance(1);
    QCOMPARE(k.at(), cornerOf(workArea));
}

void tst_CornerKeeper::burstEndsInOnePlacement()
{
    setScreens({{mainName, fullHd}, {QStringLiteral("side"), rightOfIt}});
    Keeper k;
    // A dock: the main screen's resolution steps through modes, screens come,
    // go and come again, the scale changes, each a little after the last.
    const QList<QList<ScreenSpec>> steps{
        {{mainName, QRect(0, 0, 1280, 720)}, {QStringLiteral("side"), rightOfIt}},
        {{mainName, QRect(0, 0, 1280, 720)}},
        {{mainName, QRect(0, 0, 2560, 1440)}},
        {{mainName, QRect(0, 0, 2560, 1440)}, {QStringLiteral("dock"), QRect(2560, 0, 1920, 1080)}},
        {{mainName, QRect(0, 0, 2560, 1440), 144}, {QStringLiteral("dock"), QRect(2560, 0, 1920, 1080)}},
    };
    for (const QList<ScreenSpec> &step : steps) {
        setScreens(step);
        // Each pause is shorter than the settle time, so every step has to start the wait again.
        // Otherwise the window would move within the 500 ms that the five steps last.
        k.clock.advance(100);
    }
    QVERIFY2(k.path.isEmpty(), "moved during the burst");
    // One placement, within half a second of the last change, into the
    // corner of the screen as the last change left it (at 150 %, in Qt's
    // device-independent pixels).
    k.clock.advance(500 - 100);
    // Read from the screen because 2560 / 1.5 is not a whole number, so the rounding is left to
    // Qt.
    const QRect last = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2(last.width() < 2560, "the new scale counts");
    // Comparing the whole path, and not only its end, shows that there was a single move.
    QCOMPARE(k.path, QList<QPoint>{cornerOf(last)});
}

void tst_CornerKeeper::managersAdjustmentIsNoHold()
{
    Keeper k;
    // The manager puts the window elsewhere right after our placement...
    k.moveBy(QPoint(900, 600));
    QCOMPARE(k.keeper->userPlace(), OptionalRect());
    k.quiet();
    // ...and the next change brings it back.
    setScreens({{mainName, QRect(0, 0, 1920, 1200)}});
    k.settle();
    QCOMPARE(k.at(), cornerOf(QRect(0, 0, 1920, 1200)));
}

void tst_CornerKeeper::userPlaceHoldsThroughChanges()
{
    Keeper k;
    // Takes the test past the grace of the opening placement. Without it the next move would count
    // as the manager's.
    k.quiet();
    k.moveBy(QPoint(300, 200));
    QCOMPARE(k.keeper->userPlace(), OptionalRect(QRect(QPoint(300, 200), content)));
    k.quiet();

    setScreens({{mainName, QRect(0, 0, 1600, 900)}});
    k.settle();
    QCOMPARE(k.at(), QPoint(300, 200));
    setScreens({{mainName, fullHd}, {QStringLiteral("side"), rightOfIt}});
    k.settle();
    QCOMPARE(k.at(), QPoint(300, 200));
    // The user's own move is the only entry, so the window did not even leave and come back during
    // the two changes.
    QCOMPARE(k.path, QList<QPoint>{QPoint(300, 200)});
}

void tst_CornerKeeper::userPlaceOnAScreenThatGoesReturns()
{
    setScreens({{mainName, fullHd}, {QStringLiteral("side"), rightOfIt}});
    Keeper k;
    k.quiet();
    k.moveBy(QPoint(2500, 500));
    k.quiet();
    // Unplugged: the window manager pulls the window's edge back in sight
    // at once, which is not the user's doing.
    setScreens({{mainName, fullHd}});
    // At 1887 the last 33 columns of the screen still show the content. Taken for the user's
    // choice, this place would hold and the window would not return to the corner.
    k.moveBy(QPoint(1887, 500));
    k.settle();
    QCOMPARE(k.at(), cornerOf(fullHd));
    QCOMPARE(k.keeper->userPlace(), OptionalRect());

    // From then on the corner is followed again.
    setScreens({{mainName, QRect(0, 0, 1600, 900)}});
    k.settle();
    QCOMPARE(k.at(), cornerOf(QRect(0, 0, 1600, 900)));
}

void tst_CornerKeeper::movesAroundAChange_data()
{
    // A row of -(settle + 100) changes the screens, lets the keeper place the window when the
    // change settles, and moves the window 100 ms after that.
    QTest::addColumn<qint64>("moveToChangeMs"); // negative: the move comes after the change
    QTest::addColumn<bool>("userPlaceHolds");

    const qint64 settle = CornerKeeper::settleMs;
    const qint64 grace = CornerKeeper::windowManagerGraceMs;
    QTest::newRow("a move long before the change is the user's") << qint64(2000) << true;
    QTest::newRow("a move just before the change is the user's") << qint64(1) << true;
    QTest::newRow("a move just after the change, before it settled, is the manager's")
        << -(settle - 50) << false;
    QTest::newRow("a move just after our placement that followed the change is the manager's")
        << -(settle + 100) << false;
    // Falls exactly one grace time after the placement, the first moment at which a move is the
    // user's again.
    QTest::newRow("a move once the grace after our placement is over is the user's")
        << -(settle + grace) << true;
}

void tst_CornerKeeper::movesAroundAChange()
{
    QFETCH(qint64, moveToChangeMs);
    QFETCH(bool, userPlaceHolds);

    Keeper k;
    k.quiet();
    const QPoint elsewhere(700, 300);
    if (moveToChangeMs >= 0) {
        k.moveBy(elsewhere);
        k.clock.advance(moveToChangeMs);
        setScreens({{mainName, QRect(0, 0, 1920, 1050)}});
    } else {
        setScreens({{mainName, QRect(0, 0, 1920, 1050)}});
        k.clock.advance(-moveToChangeMs);
        k.moveBy(elsewhere);
    }
    // Lets a change still waiting settle, and takes the next one out of the grace of whatever came
    // before.
    k.quiet();
    // The next change tells whether the move was taken for the user's.
    const QRect next(0, 0, 1920, 1020);
    setScreens({{mainName, next}});
    k.settle();
    // The two outcomes lie far apart: (700, 300) if the place holds, (1574, 839) if the corner is
    // followed.
    QCOMPARE(k.at(), userPlaceHolds ? elsewhere : cornerOf(next));
}

void tst_CornerKeeper::window1FollowsTheWorkArea()
{
    // Declared before the fixture for the same reason as in Keeper: the window's keeper must find
    // this clock when it is made.
    ManualClock clock;
    WindowFixture fixture;
    Window1 *w = fixture.open();
    const auto contentCorner = [w] {
        // The last pixel inside the content, hence the - 1. QRect::bottomRight counts the same
        // way, so a 1920x1080 screen gives (1919, 1079).
        return w->contentArea()->mapToGlobal(QPoint(0, 0)) + QPoint(Window1::ContentWidth - 1, Window1::ContentHeight - 1);
    };
    QCOMPARE(contentCorner(), fullHd.bottomRight());
    const QRect smaller(0, 0, 1440, 900);
    setScreens({{mainName, smaller}});
    clock.advance(CornerKeeper::settleMs);
    QCOMPARE(contentCorner(), smaller.bottomRight());
}

VANTOREL_TEST_MAIN(tst_CornerKeeper)
#include "tst_cornerkeeper.moc"
