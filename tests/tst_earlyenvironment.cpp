#include "testsupport.h"

#include "app/earlyenvironment.h"
#include "app/enginelogging.h"
#include "core/usersenvironment.h"

using EarlyEnvironment::Values;

// Lets a table column hold an optional, so that an unset variable (no value) stays distinct from
// one set to an empty string.
Q_DECLARE_METATYPE(std::optional<QByteArray>)

class tst_EarlyEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void platform_data();
    void platform();
    void pageAccessibility_data();
    void pageAccessibility();
    void pageDrawing_data();
    void pageDrawing();
    void usersOwnWhileAlive();
};

void tst_EarlyEnvironment::platform_data()
{
    // The first four columns are inputs, where QByteArray() stands for an unset variable and
    // QByteArray("") for one set to nothing. The last two are expectations: an empty platform
    // means that no choice is imposed, and notice says whether a message must come with it. Values
    // are streamed into a row in the order of these columns.
    QTest::addColumn<QByteArray>("qpaPlatform");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<bool>("notice");

    QTest::newRow("X11 session: Qt's own choice")
        << QByteArray() << QByteArray() << QByteArray(":0") << QByteArray("x11") << QByteArray() << false;
    QTest::newRow("Wayland session with Xwayland: xcb")
        << QByteArray() << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland")
        << QByteArray("xcb") << false;
    QTest::newRow("Wayland display without a session type: xcb")
        << QByteArray() << QByteArray("wayland-0") << QByteArray(":1") << QByteArray()
        << QByteArray("xcb") << false;
    // The session type is enough to recognise Wayland: with ":0" as the X display the answer is
    // xcb, just as when WAYLAND_DISPLAY is set.
    QTest::newRow("Wayland session type, no Wayland display, X there: xcb")
        << QByteArray() << QByteArray() << QByteArray(":0") << QByteArray("wayland")
        << QByteArray("xcb") << false;
    QTest::newRow("empty QT_QPA_PLATFORM is no choice")
        << QByteArray("") << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland")
        << QByteArray("xcb") << false;
    // Without an X display xcb would have nothing to connect to, so no platform is imposed and the
    // user gets a notice instead.
    QTest::newRow("native Wayland only: starts, says so")
        << QByteArray() << QByteArray("wayland-0") << QByteArray() << QByteArray("wayland")
        << QByteArray() << true;
    QTest::newRow("native Wayland only, empty DISPLAY: says so")
        << QByteArray() << QByteArray("wayland-1") << QByteArray("") << QByteArray()
        << QByteArray() << true;
    QTest::newRow("user chose wayland though X is there")
        << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland")
        << QByteArray() << false;
    // The same surroundings as the native Wayland row above, but with an explicit choice: that
    // alone turns the expected notice from true to false.
    QTest::newRow("user chose wayland, no X: nothing said")
        << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray() << QByteArray("wayland")
        << QByteArray() << false;
    QTest::newRow("user's list of platforms holds")
        << QByteArray("wayland;xcb") << QByteArray("wayland-0") << QByteArray(":0") << QByteArray("wayland")
        << QByteArray() << false;
    QTest::newRow("user's offscreen holds")
        << QByteArray("offscreen") << QByteArray("wayland-0") << QByteArray() << QByteArray()
        << QByteArray() << false;
    QTest::newRow("empty WAYLAND_DISPLAY is no Wayland session")
        << QByteArray() << QByteArray("") << QByteArray(":0") << QByteArray("x11") << QByteArray() << false;
    QTest::newRow("no display at all: Qt's own failure")
        << QByteArray() << QByteArray() << QByteArray() << QByteArray("tty") << QByteArray() << false;
}

void tst_EarlyEnvironment::platform()
{
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QByteArray, display);
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, platform);
    QFETCH(bool, notice);

    // Fields of Values left out here keep their defaults. Designated initializers must follow the
    // order in which the struct declares its members.
    const auto choice = EarlyEnvironment::choosePlatform(
        Values{.qpaPlatform = qpaPlatform, .waylandDisplay = waylandDisplay,
               .display = display, .sessionType = sessionType});
    // A null and an empty QByteArray compare equal, so this accepts either as "no platform
    // imposed".
    QCOMPARE(choice.platform, platform);
    // Compared in both directions: a missing notice fails the row, and so does one that nobody
    // expected.
    QCOMPARE(!choice.notice.isEmpty(), notice);
    if (notice) {
        // One French line that says who places the window.
        QVERIFY(!choice.notice.contains(u'\n'));
        QVERIFY2(choice.notice.contains(QStringLiteral("c'est le bureau qui place la fenêtre")),
                 qPrintable(choice.notice));
    }
}

void tst_EarlyEnvironment::pageAccessibility_data()
{
    QTest::addColumn<std::optional<QByteArray>>("user");
    QTest::addColumn<std::optional<QByteArray>>("value");

    QTest::newRow("unset: on") << std::optional<QByteArray>() << std::optional<QByteArray>("1");
    QTest::newRow("user's 1 kept") << std::optional<QByteArray>("1") << std::optional<QByteArray>("1");
    // The expected result is no value at all rather than "0": accessibility is turned off by the
    // variable's absence, so it does not matter how the engine would read a zero.
    QTest::newRow("user's 0: off, whatever the engine's reading")
        << std::optional<QByteArray>("0") << std::optional<QByteArray>();
    QTest::newRow("user's empty value kept")
        << std::optional<QByteArray>("") << std::optional<QByteArray>("");
}

void tst_EarlyEnvironment::pageAccessibility()
{
    QFETCH(std::optional<QByteArray>, user);
    QFETCH(std::optional<QByteArray>, value);
    // Optionals differ when just one of them holds a value, so a user's empty string cannot pass
    // for an unset variable here.
    QCOMPARE(EarlyEnvironment::pageAccessibility(user), value);
}

using Variables = QList<std::pair<QByteArray, QByteArray>>;
// The alias is needed because the macro would take the comma inside the pair's template arguments
// for a separator between its own arguments.
Q_DECLARE_METATYPE(Variables)

void tst_EarlyEnvironment::pageDrawing_data()
{
    QTest::addColumn<QByteArray>("quickBackend");
    QTest::addColumn<QByteArray>("rhiBackend");
    QTest::addColumn<QByteArray>("xcbGl");
    QTest::addColumn<Variables>("set");

    // Lists compare element by element, so the order is part of the expectation: the scene backend
    // first, then the GL integration.
    const Variables software{{"QT_QUICK_BACKEND", "software"}, {"QT_XCB_GL_INTEGRATION", "none"}};
    QTest::newRow("nothing chosen: software, no driver") << QByteArray() << QByteArray() << QByteArray()
                                                         << software;
    QTest::newRow("empty values are no choice") << QByteArray("") << QByteArray("") << QByteArray("")
                                                << software;
    QTest::newRow("user's own scene backend: nothing touched")
        << QByteArray("rhi") << QByteArray() << QByteArray() << Variables{};
    // Even when the user's value equals the one that would have been set, the choice counts as
    // theirs and the GL variable is not added to it.
    QTest::newRow("user's software backend: their GL integration stays theirs")
        << QByteArray("software") << QByteArray() << QByteArray() << Variables{};
    QTest::newRow("user asked for a graphics API: nothing touched")
        << QByteArray() << QByteArray("vulkan") << QByteArray() << Variables{};
    // Only the variable the user chose drops out of the result: from the usual two entries,
    // QT_QUICK_BACKEND alone remains.
    QTest::newRow("user's GL integration kept, page still in software")
        << QByteArray() << QByteArray() << QByteArray("xcb_egl")
        << Variables{{"QT_QUICK_BACKEND", "software"}};
}

void tst_EarlyEnvironment::pageDrawing()
{
    QFETCH(QByteArray, quickBackend);
    QFETCH(QByteArray, rhiBackend);
    QFETCH(QByteArray, xcbGl);
    QFETCH(Variables, set);
    QCOMPARE(EarlyEnvironment::pageDrawing(
                 Values{.quickBackend = quickBackend, .rhiBackend = rhiBackend, .xcbGl = xcbGl}),
             set);
}

// Where the platform starts a program from the process's own environment
// (Windows' shell), it is the user's for that while: what Vantorel set goes,
// what it changed is the user's again, and all of Vantorel's is back after.
void tst_EarlyEnvironment::usersOwnWhileAlive()
{
    // This process started as the program does (App::prepare), under ctest's
    // Chromium flags, to which Vantorel added its quiet level.
    const char *flags = "QTWEBENGINE_CHROMIUM_FLAGS";
    const QByteArray quiet = QByteArray(" ") + EngineLogging::quietSwitch;
    const QByteArray vantorels = qgetenv(flags);
    QVERIFY2(vantorels.endsWith(quiet), vantorels.constData());
    QVERIFY(!qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"));
    qputenv("VANTOREL_TEST_LATER", "set since the start");
    {
        const UsersEnvironment::UsersOwnWhileAlive usersOwn;
        QCOMPARE(qgetenv(flags), vantorels.chopped(quiet.size()));
        QVERIFY(!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"));
        QVERIFY(!qEnvironmentVariableIsSet("VANTOREL_TEST_LATER"));
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), QByteArray("offscreen")); // the user's own, unchanged
    }
    QCOMPARE(qgetenv(flags), vantorels);
    QCOMPARE(qgetenv("QT_QUICK_BACKEND"), QByteArray("software"));
    QCOMPARE(qgetenv("VANTOREL_TEST_LATER"), QByteArray("set since the start"));
    qunsetenv("VANTOREL_TEST_LATER");
}

VANTOREL_TEST_MAIN(tst_EarlyEnvironment)
#include "tst_earlyenvironment.moc"
