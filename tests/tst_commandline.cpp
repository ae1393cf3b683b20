#include "unittest.h"

#include "app/commandline.h"

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

using Action = CommandLine::Action;

class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void helpIsFrenchAndNamesEveryOption();
    void realProgram_data();
    void realProgram();
};

void tst_CommandLine::parse_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("service"); // null: not given
    QTest::addColumn<QString>("error");

    const QString url = QStringLiteral("https://lab.example/x.php");
    // Stands for "no error" in every accepted row, Version and Help included. QCOMPARE takes a
    // null and an empty QString as equal, so parse may leave either.
    const QString run = QString();
    // Builds the whole message, for example "vantorel : option inconnue : --frobnicate (vantorel
    // --help pour l'aide)". It has no final newline, unlike the standard error expected from the
    // real program.
    auto refused = [](const QString &what) {
        return QStringLiteral("vantorel : %1 (vantorel --help pour l'aide)").arg(what);
    };
    QTest::newRow("nothing: open the window") << QStringList() << int(Action::Run) << QString() << run;
    QTest::newRow("--service and its address")
        << QStringList{QStringLiteral("--service"), url} << int(Action::Run) << url << run;
    QTest::newRow("--service=address")
        << QStringList{QStringLiteral("--service=") + url} << int(Action::Run) << url << run;
    QTest::newRow("-service with one dash")
        << QStringList{QStringLiteral("-service"), url} << int(Action::Run) << url << run;
    // QStringLiteral("") is empty but not null, so this row expects a service that is present and
    // empty.
    QTest::newRow("--service given empty, which the rule refuses later")
        << QStringList{QStringLiteral("--service"), QString()} << int(Action::Run) << QStringLiteral("") << run;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << int(Action::Version) << QString() << run;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << int(Action::Help) << QString() << run;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << int(Action::Help) << QString() << run;
    QTest::newRow("--help wins over --version")
        << QStringList{QStringLiteral("--version"), QStringLiteral("--help")} << int(Action::Help) << QString() << run;

    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("--frobnicate")} << int(Action::Refuse) << QString()
        << refused(QStringLiteral("option inconnue : --frobnicate"));
    QTest::newRow("unknown option after a good one")
        << QStringList{QStringLiteral("--service"), url, QStringLiteral("--plein-ecran")} << int(Action::Refuse)
        << QString() << refused(QStringLiteral("option inconnue : --plein-ecran"));
    // The message names only the first argument refused: -platform here and not xcb,
    // --webEngineArgs in the next row and not --no-sandbox.
    QTest::newRow("Qt's own option does not reach Qt")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} << int(Action::Refuse) << QString()
        << refused(QStringLiteral("option inconnue : -platform"));
    QTest::newRow("the web engine's own option does not reach it")
        << QStringList{QStringLiteral("--webEngineArgs"), QStringLiteral("--no-sandbox")} << int(Action::Refuse)
        << QString() << refused(QStringLiteral("option inconnue : --webEngineArgs"));
    QTest::newRow("missing address")
        << QStringList{QStringLiteral("--service")} << int(Action::Refuse) << QString()
        << refused(QStringLiteral("il manque l'adresse après --service"));
    QTest::newRow("value given to --version")
        << QStringList{QStringLiteral("--version=2")} << int(Action::Refuse) << QString()
        << refused(QStringLiteral("--version ne prend pas de valeur"));
    QTest::newRow("address without its option")
        << QStringList{url} << int(Action::Refuse) << QString() << refused(QStringLiteral("argument inattendu : ") + url);
}

void tst_CommandLine::parse()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, action);
    QFETCH(QString, service);
    QFETCH(QString, error);
    // The program's name goes first, as in a real argument list. Without it the first argument
    // under test would take that place.
    const CommandLine line = CommandLine::parse(QStringList{QStringLiteral("vantorel")} + arguments);
    QCOMPARE(int(line.action), action);
    QCOMPARE(line.error, error);
    // The service column says nothing about a refused line: it is null even in the row where a
    // good --service comes before the unknown option.
    if (action == int(Action::Refuse))
        return;
    // Presence is compared on its own, because comparing the strings could not tell an address
    // given empty from one not given.
    QCOMPARE(line.service.has_value(), !service.isNull());
    if (line.service)
        QCOMPARE(*line.service, service);
}

void tst_CommandLine::helpIsFrenchAndNamesEveryOption()
{
    const QString help = CommandLine::helpText();
    QVERIFY(help.startsWith(QStringLiteral("Usage : vantorel [options]\n")));
    for (const char *option : {"--service <adresse>", "--version", "-h, --help", "Options :"})
        QVERIFY2(help.contains(QLatin1String(option)), option);
    // The French text has a space before the colon, so "Usage:" and "Options:" do not match "Usage
    // :" and "Options :".
    for (const char *english : {"Usage:", "Displays", "Options:", "version information"})
        QVERIFY2(!help.contains(QLatin1String(english)), english);
    // 79 characters keep each line within an 80-column terminal.
    for (const QString &line : help.split(u'\n'))
        QVERIFY2(line.size() <= 79, qPrintable(line));
}

void tst_CommandLine::realProgram_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("standardOutput"); // what it begins with
    QTest::addColumn<QString>("standardError");  // exactly

    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("Vantorel 1.0.0\n") << QString();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0
                            << QStringLiteral("Usage : vantorel [options]\n") << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << 2 << QString()
                                    << QStringLiteral("vantorel : option inconnue : --frobnicate "
                                                      "(vantorel --help pour l'aide)\n");
    QTest::newRow("missing value") << QStringList{QStringLiteral("--service")} << 2 << QString()
                                   << QStringLiteral("vantorel : il manque l'adresse après --service "
                                                     "(vantorel --help pour l'aide)\n");
}

void tst_CommandLine::realProgram()
{
    // The real program answers and ends before any window: no Qt or web
    // engine message, no preference file, no instance lock.
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, standardOutput);
    QFETCH(QString, standardError);

    QTemporaryDir config;
    QTemporaryDir runtime;
    // The runtime directory is meant to be open to its owner alone, and Qt warns when it is not. A
    // warning would break the exact comparison of standard error below.
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starts from the current environment, so the program keeps what it needs to run, and replaces
    // only the two directories it could write to.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTOREL_EXECUTABLE), arguments);
    // Also false when the program could not start. The limit ends the test if the program opened
    // its window and stayed there instead of answering.
    QVERIFY(program.waitForFinished(20000));
    // Comes before the exit code, which means nothing after a crash.
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    const QString out = QString::fromUtf8(program.readAllStandardOutput());
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitCode(), exitCode);
    // Every string starts with an empty one, so a row that expects no output needs a check of its
    // own.
    QVERIFY2(standardOutput.isEmpty() ? out.isEmpty() : out.startsWith(standardOutput), qPrintable(out));
    QCOMPARE(err, standardError);
    QVERIFY(QDir(config.path()).isEmpty());
    QVERIFY(QDir(runtime.path()).isEmpty());
}

VANTOREL_UNIT_TEST_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
