#include "testsupport.h"

#include "ui/menubar1.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>

// Runs the event loop until something quits it; 99 if nothing does in time.
static int runUntilQuit()
{
    // Quitting normally gives 0, so a quit that never comes shows up as a wrong number rather than
    // as a test that hangs.
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
    return QCoreApplication::exec();
}

class tst_App : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versionData_data();
    void versionData();
    void menuBarIsOneSharedInstance();
    void menuTree();
    void quitItemQuitsWithZero();
    void qtNeverSeesTheArguments();
    void qtTextsAreFrench();
};

void tst_App::versionData_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // The type inside each expected QVariant is part of the check: 1 stands for an int property,
    // "3" for a string one.
    QTest::newRow("MajorVersion") << QByteArray("MajorVersion") << QVariant(1);
    QTest::newRow("MinorVersion") << QByteArray("MinorVersion") << QVariant(0);
    QTest::newRow("BugVersion") << QByteArray("BugVersion") << QVariant(0);
    QTest::newRow("StageCode is development") << QByteArray("StageCode") << QVariant(0);
    QTest::newRow("NonReleaseVersion") << QByteArray("NonReleaseVersion") << QVariant(0);
    QTest::newRow("ShortVersion") << QByteArray("ShortVersion") << QVariant(QStringLiteral("3"));
    QTest::newRow("LongVersion empty") << QByteArray("LongVersion") << QVariant(QString());
    QTest::newRow("Copyright reads LongVersion") << QByteArray("Copyright") << QVariant(QString());
}

void tst_App::versionData()
{
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    auto *app = qobject_cast<App *>(qApp);
    QVERIFY(app);
    const QVariant value = app->property(property.constData());
    // property() gives an invalid QVariant for a name it does not know. This tells a missing
    // property from one that is there but empty, as LongVersion is; the two would look alike as
    // strings below.
    QVERIFY2(value.isValid(), property.constData());
    QCOMPARE(value.toString(), expected.toString());
    // As strings alone, the number 3 and the text "3" would be equal.
    QCOMPARE(value.typeId(), expected.typeId());
}

void tst_App::menuBarIsOneSharedInstance()
{
    MenuBar1 *first = MenuBar1::instance();
    QVERIFY(first);
    QCOMPARE(MenuBar1::instance(), first);

    // The window takes that same instance as its menu bar.
    WindowFixture f;
    Window1 *w = f.build();
    // The cast gives both sides the same pointer type, as QCOMPARE needs.
    QCOMPARE(w->menuBar(), static_cast<QMenuBar *>(first));

    const QString notice = qApp->property("PackageInfo").toString();
    QVERIFY(!notice.isEmpty());
    // The notice must be a single line, and Description must give the same text as PackageInfo.
    QVERIFY(!notice.contains(u'\n'));
    QCOMPARE(qApp->property("Description").toString(), notice);
}

void tst_App::menuTree()
{
    MenuBar1 *bar = MenuBar1::instance();
    const QList<QAction *> menus = bar->actions();
    // A failed QCOMPARE leaves the test, so first() below is reached only with one menu in the
    // list. The items are handled the same way.
    QCOMPARE(menus.size(), 1);
    QMenu *file = menus.first()->menu();
    QVERIFY(file);
    QCOMPARE(file->objectName(), QStringLiteral("FileMenu"));
    QCOMPARE(file->title(), QStringLiteral("&Fichier"));
    QVERIFY(menus.first()->isEnabled());
    QVERIFY(menus.first()->isVisible());
    QVERIFY(menus.first()->shortcut().isEmpty());
    QCOMPARE(bar->FileMenu(), file);

    const QList<QAction *> items = file->actions();
    QCOMPARE(items.size(), 1);
    QAction *quit = items.first();
    QCOMPARE(quit->objectName(), QStringLiteral("FileQuit"));
    QCOMPARE(quit->text(), QStringLiteral("&Quitter"));
    QVERIFY(quit->shortcut().isEmpty());
    QVERIFY(quit->shortcuts().isEmpty());
    QVERIFY(quit->isEnabled());
    QVERIFY(quit->isVisible());
    QCOMPARE(quit->menuRole(), QAction::QuitRole);
    // The accessor must give the very action found by walking the menu, not another one with the
    // same text.
    QCOMPARE(bar->FileQuit(), quit);
}

void tst_App::quitItemQuitsWithZero()
{
    QAction *quit = MenuBar1::instance()->FileQuit();
    QVERIFY(quit);
    // Triggered from inside the loop: a quit asked for before exec() has started would be lost,
    // and the loop would run on to 99.
    QTimer::singleShot(0, quit, &QAction::trigger);
    QCOMPARE(runUntilQuit(), 0);
}

void tst_App::qtNeverSeesTheArguments()
{
    // Arguments that Qt itself would act on, and a document to open. The
    // program reads its command line before Qt starts and refuses them, in
    // French, with status 2: had they reached Qt, the unknown platform
    // plug-in would have aborted the program with Qt's own message instead.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Points the program at an empty folder, so that the last check can tell whether it wrote
    // anything.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // A runtime folder of its own: no other Vantorel can take this one's place.
    QTemporaryDir runtime(QDir::home().filePath(QStringLiteral("runtime/app-XXXXXX")));
    QVERIFY(runtime.isValid());
    // A runtime folder is meant to be open to its owner alone.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Lets the program run without a display. It would not hide the fault looked for here, since a
    // -platform argument that reached Qt would take precedence over this variable.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE),
                  {QStringLiteral("-platform"), QStringLiteral("no-such-platform"),
                   QStringLiteral("--help"), QStringLiteral("document.txt")});
    QVERIFY(program.waitForFinished(20000));
    // An abort counts as a crash, not a normal exit, and its exit code would then mean nothing; so
    // this comes before the code is compared.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    // The whole of standard error is compared, so one extra line from Qt would fail the test. Only
    // the first argument is named, and the --help that comes later on the line is not acted on.
    QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
             QStringLiteral("vantorel : option inconnue : -platform (vantorel --help pour l'aide)\n"));
    // It ended before any window: no preference file.
    QVERIFY(QDir(config.path()).isEmpty());
}

void tst_App::qtTextsAreFrench()
{
    // Qt's own translation files, installed with Qt.
    QDialogButtonBox buttons(QDialogButtonBox::Cancel | QDialogButtonBox::Yes);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Annuler"));
    // The ampersand that marks a keyboard mnemonic is dropped before comparing, so "&Oui" and
    // "Oui" both pass. Cancel's text is compared as it is.
    QCOMPARE(buttons.button(QDialogButtonBox::Yes)->text().remove(u'&'), QStringLiteral("Oui"));
    // A QLocale made without arguments is the application's default one, so this checks the
    // language that formatting uses, apart from the translated texts.
    QCOMPARE(QLocale().language(), QLocale::French);
}

VANTOREL_TEST_MAIN(tst_App)
#include "tst_app.moc"
