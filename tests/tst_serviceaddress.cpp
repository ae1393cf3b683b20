#include "unittest.h"

#include "settings/serviceaddress.h"
#include "settings/serviceurlrule.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QMap>
#include <QtCore/QProcess>
#include <QtCore/QScopeGuard>
#include <QtCore/QTemporaryDir>

using ServiceAddress::Source;

namespace {

const QString scheme = QStringLiteral("elle doit commencer par https://");
const QString empty = QStringLiteral("elle est vide");
const QString noHost = QStringLiteral("elle doit nommer un hôte après https://");
const QString userName = QStringLiteral("elle ne doit pas contenir de nom d'utilisateur");
const QString password = QStringLiteral("elle ne doit pas contenir de mot de passe");
const QString badHost = QStringLiteral(
    "son hôte doit être un nom fait de lettres, chiffres, tirets et points, ou une adresse IP");
const QString badPort = QStringLiteral("son port doit être un nombre de 1 à 65535");
const QString query = QStringLiteral("elle ne doit pas contenir de requête (?…)");
const QString fragment = QStringLiteral("elle ne doit pas contenir de fragment (#…)");
const QString control = QStringLiteral("elle ne doit contenir aucun caractère de contrôle (saut de ligne, tabulation…)");

const QString machineKey = QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Vantorel");
const QString userKey = QStringLiteral("HKEY_CURRENT_USER\\SOFTWARE\\Policies\\Vantorel");
const QString buildAddress = QStringLiteral("https://build.example/squelettes/intranet/reservations-plateformes-vantorel.php");

QString output(QProcess &process)
{
    return QString::fromUtf8(process.readAllStandardOutput());
}

// XDG_CONFIG_DIRS pointed at folders of the test for as long as it lives.
class SystemFolders
{
public:
    explicit SystemFolders(int count = 1)
        : m_previous(qgetenv("XDG_CONFIG_DIRS"))
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            m_folders.push_back(std::make_unique<QTemporaryDir>());
            paths << m_folders.back()->path();
        }
        qputenv("XDG_CONFIG_DIRS", paths.join(u':').toLocal8Bit());
    }
    ~SystemFolders() { qputenv("XDG_CONFIG_DIRS", m_previous); }

    QString settingsPath(int folder = 0) const
    {
        return QDir(m_folders.at(folder)->path()).filePath(QStringLiteral("Vantorel/Vantorel.conf"));
    }

    bool write(const QByteArray &content, int folder = 0) const
    {
        const QString path = settingsPath(folder);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

private:
    QByteArray m_previous;
    std::vector<std::unique_ptr<QTemporaryDir>> m_folders;
};

// The registry as Group Policy leaves it: values under exact keys.
ServiceAddress::RegistryReader registry(const QMap<QString, QString> &values)
{
    return [values](const QString &key, const QString &name) -> std::optional<QString> {
        const QString full = key + u'|' + name;
        if (!values.contains(full))
            return std::nullopt;
        return values.value(full);
    };
}

} // namespace

class tst_ServiceAddress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rule_data();
    void rule();
    void configureCheckAgrees_data() { rule_data(); }
    void configureCheckAgrees();
    void packageCheckAgrees_data() { rule_data(); }
    void packageCheckAgrees();

    void firstSourceWins_data();
    void firstSourceWins();
    void refusalNamesTheSettingAndTheReason_data();
    void refusalNamesTheSettingAndTheReason();
    void theFolderHoldingTheValueIsNamed();
    void unreadableSettingIsRefused();
    void usersOwnSettingsAreNotRead();
};

void tst_ServiceAddress::rule_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("problem"); // empty: accepted

    QTest::newRow("the service's usual address")
        << QStringLiteral("https://reservations.lab.example/squelettes/intranet/reservations-plateformes-vantorel.php")
        << QString();
    QTest::newRow("IPv4 host and port") << QStringLiteral("https://127.0.0.1:8443/squelettes/x.php") << QString();
    QTest::newRow("IPv6 host and port") << QStringLiteral("https://[::1]:8443/x.php") << QString();
    QTest::newRow("IPv6 host alone") << QStringLiteral("https://[2001:db8::1]") << QString();
    QTest::newRow("no path") << QStringLiteral("https://reservations.lab.example") << QString();
    QTest::newRow("another path") << QStringLiteral("https://lab.example/autre/chemin.php") << QString();
    QTest::newRow("comma and semicolon in the path") << QStringLiteral("https://lab.example/a,b;c") << QString();
    QTest::newRow("highest port") << QStringLiteral("https://lab.example:65535/") << QString();
    QTest::newRow("upper-case host") << QStringLiteral("https://LAB.Example/") << QString();

    QTest::newRow("empty") << QString() << empty;
    QTest::newRow("plain http") << QStringLiteral("http://lab.example/x.php") << scheme;
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://lab.example/x.php") << scheme;
    QTest::newRow("no scheme") << QStringLiteral("lab.example/x.php") << scheme;
    QTest::newRow("space before") << QStringLiteral(" https://lab.example/") << scheme;
    QTest::newRow("scheme only") << QStringLiteral("https://") << noHost;
    QTest::newRow("path without host") << QStringLiteral("https:///x.php") << noHost;
    QTest::newRow("query without host") << QStringLiteral("https://?x") << noHost;
    QTest::newRow("user name") << QStringLiteral("https://alice@lab.example/x.php") << userName;
    QTest::newRow("user name and password") << QStringLiteral("https://alice:s3cret@lab.example/") << password;
    QTest::newRow("password alone") << QStringLiteral("https://:s3cret@lab.example/") << password;
    QTest::newRow("underscore in the host") << QStringLiteral("https://lab_1.example/") << badHost;
    QTest::newRow("accented host") << QStringLiteral("https://réservations.example/") << badHost;
    QTest::newRow("host ending in a dot") << QStringLiteral("https://lab.example./") << badHost;
    QTest::newRow("label starting with a hyphen") << QStringLiteral("https://-lab.example/") << badHost;
    QTest::newRow("space in the host") << QStringLiteral("https://lab example/") << badHost;
    QTest::newRow("unclosed IPv6 bracket") << QStringLiteral("https://[::1/") << badHost;
    QTest::newRow("empty port") << QStringLiteral("https://lab.example:/x") << badPort;
    QTest::newRow("port zero") << QStringLiteral("https://lab.example:0/x") << badPort;
    QTest::newRow("port past 65535") << QStringLiteral("https://lab.example:65536/x") << badPort;
    QTest::newRow("six-digit port") << QStringLiteral("https://lab.example:000443/x") << badPort;
    QTest::newRow("port with a letter") << QStringLiteral("https://lab.example:44a3/x") << badPort;
    QTest::newRow("query") << QStringLiteral("https://lab.example/x.php?vantorel=3") << query;
    QTest::newRow("empty query") << QStringLiteral("https://lab.example/x.php?") << query;
    QTest::newRow("query right after the host") << QStringLiteral("https://lab.example?x") << query;
    QTest::newRow("at sign in the query") << QStringLiteral("https://lab.example/x?u@v") << query;
    QTest::newRow("fragment") << QStringLiteral("https://lab.example/x.php#haut") << fragment;
    QTest::newRow("query before a fragment") << QStringLiteral("https://lab.example/x?a#b") << query;

    // Nothing reads past a line end: every control character is refused,
    // wherever it is, before anything else is judged.
    QTest::newRow("line feed after the host") << QStringLiteral("https://127.0.0.1\n/p") << control;
    QTest::newRow("line feed, then another host") << QStringLiteral("https://127.0.0.1\nevil host/p") << control;
    QTest::newRow("line feed after the port") << QStringLiteral("https://lab.example:8443\n/x") << control;
    QTest::newRow("final line feed") << QStringLiteral("https://lab.example/x.php\n") << control;
    QTest::newRow("final CR LF") << QStringLiteral("https://lab.example/x.php\r\n") << control;
    QTest::newRow("final carriage return") << QStringLiteral("https://lab.example/x.php\r") << control;
    QTest::newRow("final tab") << QStringLiteral("https://lab.example/x.php\t") << control;
    QTest::newRow("line feed before the scheme") << QStringLiteral("\nhttps://lab.example/") << control;
    QTest::newRow("a line feed alone") << QStringLiteral("\n") << control;
    QTest::newRow("carriage return in the path") << QStringLiteral("https://lab.example/a\rb") << control;
    QTest::newRow("tab in the path") << QStringLiteral("https://lab.example/a\tb") << control;
    QTest::newRow("DEL in the path") << QStringLiteral("https://lab.example/a\x7f") << control;
    QTest::newRow("escape in the host") << QStringLiteral("https://lab\x1b.example/") << control;
    QTest::newRow("C1 next line in the path") << QStringLiteral("https://lab.example/a\u0085b") << control;
    QTest::newRow("control character in a plain-http address") << QStringLiteral("http://lab.example/\t") << control;
    QTest::newRow("accented path") << QStringLiteral("https://lab.example/réservations") << QString();
    QTest::newRow("no-break space in the path") << QStringLiteral("https://lab.example/a\u00a0b") << QString();
}

void tst_ServiceAddress::rule()
{
    QFETCH(QString, address);
    QFETCH(QString, problem);
    QCOMPARE(ServiceUrlRule::problem(address), problem);
}

void tst_ServiceAddress::configureCheckAgrees()
{
    // VANTOREL_SERVICE_URL is refused at configure time exactly when the
    // program would refuse it, for the same reason.
    QFETCH(QString, address);
    QFETCH(QString, problem);
    // From the environment: -D would trim a final tab or carriage return
    // before the rule saw it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("URL"), address);
    QProcess cmake;
    cmake.setProcessEnvironment(environment);
    cmake.start(QStringLiteral(VANTOREL_CMAKE_COMMAND),
                {QStringLiteral("-P"), QStringLiteral(VANTOREL_SOURCE_DIR "/tests/support/service-url-problem.cmake")});
    QVERIFY(cmake.waitForFinished(30000));
    QCOMPARE(cmake.exitCode(), 0);
    const QString printed = output(cmake);
    QVERIFY2(printed.startsWith(QStringLiteral("-- problem: ")), qPrintable(printed));
    QCOMPARE(printed.mid(12).chopped(1), problem);
}

void tst_ServiceAddress::packageCheckAgrees()
{
    // The Debian package's question refuses exactly what the program refuses.
    QFETCH(QString, address);
    QFETCH(QString, problem);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral(". \"$1\"; service_url_problem \"$2\""), QStringLiteral("sh"),
                 QStringLiteral(VANTOREL_SOURCE_DIR "/resources/linux/debian/service-url-rule.sh"), address});
    QVERIFY(shell.waitForFinished(30000));
    QCOMPARE(shell.exitCode(), 0);
    QString printed = output(shell);
    if (printed.endsWith(u'\n'))
        printed.chop(1);
    QCOMPARE(printed, problem);
}

void tst_ServiceAddress::firstSourceWins_data()
{
    // A source not set is a null QString; an empty one was set empty.
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("machinePolicy");
    QTest::addColumn<QString>("userPolicy");
    QTest::addColumn<QByteArray>("systemFile"); // null: no file
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refused");

    const QString a = QStringLiteral("https://a.example/x.php");
    const QString b = QStringLiteral("https://b.example/x.php");
    const QString bad = QStringLiteral("http://bad.example/x.php");
    const QByteArray none;
    auto file = [](const QString &value) { return QByteArray("[General]\nServiceUrl=") + value.toUtf8() + '\n'; };
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };
    const int cl = int(Source::CommandLine), hklm = int(Source::MachinePolicy), hkcu = int(Source::UserPolicy),
              sys = int(Source::SystemSetting), build = int(Source::BuildDefault);

    row("nothing set: the build's address") << QString() << QString() << QString() << none << build << buildAddress << false;
    row("command line alone") << a << QString() << QString() << none << cl << a << false;
    row("machine policy alone") << QString() << a << QString() << none << hklm << a << false;
    row("user policy alone") << QString() << QString() << a << none << hkcu << a << false;
    row("system-wide file alone") << QString() << QString() << QString() << file(a) << sys << a << false;
    row("command line over machine policy") << a << b << QString() << none << cl << a << false;
    row("command line over system-wide file") << a << QString() << QString() << file(b) << cl << a << false;
    row("machine policy over user policy") << QString() << a << b << none << hklm << a << false;
    row("user policy over system-wide file") << QString() << QString() << a << file(b) << hkcu << a << false;
    row("every source: the command line") << a << b << b << file(b) << cl << a << false;

    row("bad command line over good policy and file") << bad << a << a << file(a) << cl << bad << true;
    row("bad machine policy over good user policy") << QString() << bad << a << file(a) << hklm << bad << true;
    row("bad user policy over good system-wide file") << QString() << QString() << bad << file(a) << hkcu << bad << true;
    row("bad system-wide file over the build's address") << QString() << QString() << QString() << file(bad) << sys << bad << true;
    row("empty command line") << QStringLiteral("") << QString() << QString() << file(a) << cl << QString() << true;
    row("empty policy value") << QString() << QStringLiteral("") << a << none << hklm << QString() << true;
    row("empty value in the file") << QString() << QString() << QString() << file(QString()) << sys << QString() << true;

    row("quoted value keeps its comma and semicolon")
        << QString() << QString() << QString()
        << QByteArray("[General]\nServiceUrl=\"https://a.example/x,y;z\"\n") << sys
        << QStringLiteral("https://a.example/x,y;z") << false;
    row("unquoted comma is kept")
        << QString() << QString() << QString() << QByteArray("ServiceUrl=https://a.example/x,y\n") << sys
        << QStringLiteral("https://a.example/x,y") << false;
    row("key in another section is not the setting")
        << QString() << QString() << QString() << QByteArray("[Other]\nServiceUrl=https://a.example/\n") << build
        << buildAddress << false;
}

void tst_ServiceAddress::firstSourceWins()
{
    QFETCH(QString, commandLine);
    QFETCH(QString, machinePolicy);
    QFETCH(QString, userPolicy);
    QFETCH(QByteArray, systemFile);
    QFETCH(int, source);
    QFETCH(QString, address);
    QFETCH(bool, refused);

    const SystemFolders folders;
    if (!systemFile.isNull())
        QVERIFY(folders.write(systemFile));
    QMap<QString, QString> values;
    if (!machinePolicy.isNull())
        values.insert(machineKey + QStringLiteral("|ServiceUrl"), machinePolicy);
    if (!userPolicy.isNull())
        values.insert(userKey + QStringLiteral("|ServiceUrl"), userPolicy);
    ServiceAddress::Sources sources;
    if (!commandLine.isNull())
        sources.commandLine = commandLine;
    sources.policy = registry(values);
    sources.buildDefault = buildAddress;

    const ServiceAddress::Resolution found = ServiceAddress::resolve(sources);
    QCOMPARE(int(found.source), source);
    QCOMPARE(found.address, address);
    QCOMPARE(found.isRefused(), refused);
    QCOMPARE(found.refusalLine().isEmpty(), !refused);
}

void tst_ServiceAddress::refusalNamesTheSettingAndTheReason_data()
{
    QTest::addColumn<int>("source");
    QTest::addColumn<QString>("origin");

    QTest::newRow("command line") << int(Source::CommandLine) << QStringLiteral("ligne de commande, --service");
    QTest::newRow("machine policy") << int(Source::MachinePolicy) << machineKey + QStringLiteral(", ServiceUrl");
    QTest::newRow("user policy") << int(Source::UserPolicy) << userKey + QStringLiteral(", ServiceUrl");
    QTest::newRow("system-wide file") << int(Source::SystemSetting) << QStringLiteral("<file>, ServiceUrl");
}

void tst_ServiceAddress::refusalNamesTheSettingAndTheReason()
{
    QFETCH(int, source);
    QFETCH(QString, origin);
    const SystemFolders folders;
    const QString bad = QStringLiteral("http://lab.example/x.php");
    ServiceAddress::Sources sources;
    sources.buildDefault = buildAddress;
    QMap<QString, QString> values;
    switch (Source(source)) {
    case Source::CommandLine:
        sources.commandLine = bad;
        break;
    case Source::MachinePolicy:
        values.insert(machineKey + QStringLiteral("|ServiceUrl"), bad);
        break;
    case Source::UserPolicy:
        values.insert(userKey + QStringLiteral("|ServiceUrl"), bad);
        break;
    default:
        QVERIFY(folders.write("[General]\nServiceUrl=" + bad.toUtf8() + '\n'));
        origin.replace(QStringLiteral("<file>"), folders.settingsPath());
    }
    sources.policy = registry(values);
    QCOMPARE(ServiceAddress::resolve(sources).refusalLine(),
             QStringLiteral("Adresse du service refusée (%1) : elle doit commencer par https://").arg(origin));
}

void tst_ServiceAddress::theFolderHoldingTheValueIsNamed()
{
    // Two system folders, as XDG_CONFIG_DIRS lists them. The second's bad
    // value is refused, and its file is the one named to correct, also when
    // the first has a file without the value.
    const SystemFolders folders(2);
    QVERIFY(folders.write("[General]\nServiceUrl=https://lab.example:99999/\n", 1));
    ServiceAddress::Resolution found = ServiceAddress::resolve({std::nullopt, {}, buildAddress});
    QCOMPARE(found.origin, folders.settingsPath(1) + QStringLiteral(", ServiceUrl"));
    QCOMPARE(found.problem, badPort);
    QVERIFY(folders.write("[General]\nAutre=1\n", 0));
    found = ServiceAddress::resolve({std::nullopt, {}, buildAddress});
    QCOMPARE(found.origin, folders.settingsPath(1) + QStringLiteral(", ServiceUrl"));

    // With the value in the first folder too, the first's wins.
    QVERIFY(folders.write("[General]\nServiceUrl=https://first.example/\n", 0));
    found = ServiceAddress::resolve({std::nullopt, {}, buildAddress});
    QCOMPARE(found.address, QStringLiteral("https://first.example/"));
    QCOMPARE(found.origin, folders.settingsPath(0) + QStringLiteral(", ServiceUrl"));
    QVERIFY(!found.isRefused());
}

void tst_ServiceAddress::unreadableSettingIsRefused()
{
    // A folder where the file should be: the administrator meant something
    // there, so the build's address does not quietly take its place.
    const SystemFolders folders;
    QVERIFY(QDir().mkpath(folders.settingsPath()));
    const ServiceAddress::Resolution found = ServiceAddress::resolve({std::nullopt, {}, buildAddress});
    QCOMPARE(int(found.source), int(Source::SystemSetting));
    QVERIFY(found.isRefused());
    QVERIFY2(found.refusalLine().contains(folders.settingsPath()), qPrintable(found.refusalLine()));
    QVERIFY(found.address != buildAddress);
}

void tst_ServiceAddress::usersOwnSettingsAreNotRead()
{
    // On a shared computer the administrator decides: a user's own Vantorel
    // settings file does not give the address.
    const SystemFolders folders;
    const QString userFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                                   .filePath(QStringLiteral("Vantorel"));
    QVERIFY(QDir().mkpath(userFolder));
    QFile user(QDir(userFolder).filePath(QStringLiteral("Vantorel.conf")));
    QVERIFY(!user.exists());
    QVERIFY(user.open(QIODevice::WriteOnly));
    user.write("[General]\nServiceUrl=https://user.example/\n");
    user.close();
    auto remove = qScopeGuard([&] { user.remove(); });

    const ServiceAddress::Resolution found = ServiceAddress::resolve({std::nullopt, {}, buildAddress});
    QCOMPARE(int(found.source), int(Source::BuildDefault));
    QCOMPARE(found.address, buildAddress);
}

VANTOREL_UNIT_TEST_MAIN(tst_ServiceAddress)
#include "tst_serviceaddress.moc"
