// The page and the list trust what a browser trusts, wherever the authority
// is installed. One table of certificates, each judged by SystemTrust in this
// process and by the web engine itself in one process of its own, with the
// test authority in its NSS database: the verdicts are the table's. In this
// process too, SystemTrust's verdicts on the test certificates with the
// authorities of the default configuration as the rows set them, on the
// engine's other complaints and on the host names; the Windows build runs
// these under Wine, against Windows' own chain engine. Then real Vantorel
// processes, whose system store (the folder Qt
// Network and OpenSSL read, /etc/ssl/certs) is a folder the test writes, seen
// by the child alone in a mount namespace of its own: the web engine, which
// reads NSS, knows nothing of it. The child's page gets no help from test
// code; its answers to the engine are the product's.

#include "service/systemtrust.h"

#if VANTOREL_TRUST_TABLE_ONLY
// The verdicts alone: the local service and the child processes need the
// page's engine.
#include <QtTest/QTest>
#else
#include "testsupport.h"
#include "vantorelprocess.h"

#include "ui/offlinenotice.h"
#endif

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QSslConfiguration>
#include <QtWidgets/QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#if !VANTOREL_TRUST_TABLE_ONLY
#include <QtCore/QEventLoop>
#include <QtCore/QHash>
#include <QtCore/QMetaEnum>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtWebEngineCore/QWebEngineCertificateError>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>
#include <QtWidgets/QApplication>

#include <cstdio>
#include <memory>
#include <optional>
#endif

namespace {

using Complaint = SystemTrust::EngineComplaint;
using Fault = SystemTrust::Fault;

QString certificateFile(const QString &file)
{
#if VANTOREL_TRUST_TABLE_ONLY
    return QStringLiteral(VANTOREL_TEST_CERT_DIR "/") + file;
#else
    return LocalReservationService::certificateFile(file);
#endif
}

QList<QSslCertificate> certificates(const QString &file)
{
    return QSslCertificate::fromPath(certificateFile(file));
}

// Wine's own functions are found in its ntdll, Windows' has none of them.
bool underWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// What a server presents: the file's certificates, the first chainLength of
// them when that is above 0; nothing without a file.
QList<QSslCertificate> presentedChain(const QString &file, int chainLength)
{
    const QList<QSslCertificate> all = file.isEmpty() ? QList<QSslCertificate>() : certificates(file);
    return chainLength > 0 ? all.mid(0, chainLength) : all;
}

#if !VANTOREL_TRUST_TABLE_ONLY
using Identity = LocalReservationService::Identity;

// Runs a tool of the system; its standard output, or a null array when it failed.
QByteArray run(const QString &tool, const QStringList &arguments)
{
    const QString program = QStandardPaths::findExecutable(tool);
    // A tool that is not on the PATH gives the same null array as a failed run, but without a
    // warning.
    if (program.isEmpty())
        return {};
    QProcess process;
    process.start(program, arguments);
    // waitForFinished is also false when the program never started or is still running after 30
    // seconds. The exit status catches a crash, and the exit code an error the tool itself
    // reports.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), process.readAllStandardError().constData());
        return {};
    }
    QByteArray output = process.readAllStandardOutput();
    // Some tools succeed without a word, as openssl rehash or certutil may. Their output becomes
    // an empty array that is not null, so that isNull() means failure and nothing else.
    return output.isNull() ? QByteArray("") : output;
}

// The fingerprint as openssl prints it, to find in Vantorel's report.
QByteArray opensslFingerprint(const QString &file)
{
    const QByteArray line = run(QStringLiteral("openssl"),
                                {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                                 QStringLiteral("-sha256"), QStringLiteral("-in"),
                                 certificateFile(file)});
    return line.mid(line.indexOf('=') + 1).trimmed();
}
#endif

// The default configuration's authorities for one row, put back afterwards.
class DefaultAuthorities
{
public:
    // The default configuration belongs to the whole process, so it is saved before the body
    // changes it. The object must stay alive while verdicts are asked for; an early return from a
    // failed check still runs the destructor.
    explicit DefaultAuthorities(const QStringList &files)
        : m_saved(QSslConfiguration::defaultConfiguration())
    {
        QList<QSslCertificate> authorities;
        // An empty list of files leaves no authority at all, which is how a row says that the
        // authority is installed nowhere.
        for (const QString &file : files)
            authorities += certificates(file);
        // Starting from a copy of the saved configuration changes the authorities alone; every
        // other setting stays as it was.
        QSslConfiguration configuration = m_saved;
        configuration.setCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    ~DefaultAuthorities() { QSslConfiguration::setDefaultConfiguration(m_saved); }

private:
    QSslConfiguration m_saved;
};

const QString refused = QStringLiteral("Le certificat du service n'est pas reconnu : ");

#if !VANTOREL_TRUST_TABLE_ONLY
// Where the certificate that vouches for the server is installed.
enum class Trust {
    Nowhere,
    SystemStore,       // the folder Qt Network and OpenSSL read
    SystemStoreAndNss, // and the user's NSS database, which the engine reads
    NssOnly,
};

// The one table of certificates, each with what a browser says of it for
// host, its authority trusted: SystemTrust's verdict, and the web engine's
// own with the authority in its NSS database, must both be this.
struct TableRow
{
    const char *name;
    Identity identity;
    const char *host;
    Fault fault; // None: accepted
    const char *reason = ""; // pageText's, after its « n'est pas reconnu : »
};

const TableRow certificateRows[] = {
    {"sound", Identity::Service, "127.0.0.1", Fault::None},
    {"sound, by a name of its subjectAltName", Identity::Service, "service.vantorel.test", Fault::None},
    {"through the intermediate the server sends", Identity::ThroughIntermediate, "127.0.0.1", Fault::None},
    {"self-signed, outside the store", Identity::Untrusted, "127.0.0.1", Fault::UnknownAuthority,
     "autorité inconnue."},
    {"another host's name", Identity::OtherHost, "127.0.0.1", Fault::OtherName,
     "il est établi pour un autre nom (other.example)."},
    {"the host in the CN alone, the subjectAltName for another", Identity::CommonNameOnly, "127.0.0.1",
     Fault::OtherName, "il est établi pour un autre nom (other.example)."},
    {"the host in the CN, no subjectAltName", Identity::NoAltNames, "127.0.0.1", Fault::NoName,
     "il n'indique aucun nom d'hôte."},
    {"expired", Identity::Expired, "127.0.0.1", Fault::Expired, "il a expiré le 3 mars 2025."},
    {"not yet valid", Identity::NotYetValid, "127.0.0.1", Fault::NotYetValid,
     "il n'est valable qu'à partir du 1er mars 2035."},
    {"wildcard for one label", Identity::Wildcards, "booking.vantorel.test", Fault::None},
    {"wildcard for two labels", Identity::Wildcards, "a.booking.vantorel.test", Fault::OtherName,
     "il est établi pour un autre nom (::1, …)."},
    {"partial wildcard", Identity::Wildcards, "foo.example.org", Fault::OtherName,
     "il est établi pour un autre nom (::1, …)."},
    {"wildcard right under a public suffix", Identity::PublicSuffixWildcard, "lab.co.uk", Fault::OtherName,
     "il est établi pour un autre nom (*.co.uk)."},
    {"wildcard under a private registry's suffix", Identity::PrivateRegistryWildcard, "lab.github.io",
     Fault::None},
    {"for a client only", Identity::ClientOnly, "127.0.0.1", Fault::NotForServer,
     "il n'est pas destiné à un serveur."},
    {"Netscape Server Gated Crypto alone", Identity::NetscapeSgcOnly, "127.0.0.1", Fault::NotForServer,
     "il n'est pas destiné à un serveur."},
    {"Microsoft Server Gated Crypto alone", Identity::MicrosoftSgcOnly, "127.0.0.1", Fault::NotForServer,
     "il n'est pas destiné à un serveur."},
    {"anyExtendedKeyUsage alone", Identity::AnyPurpose, "127.0.0.1", Fault::None},
    {"signed with SHA-1", Identity::Sha1Signed, "127.0.0.1", Fault::Weak, "sa signature est trop faible."},
    {"RSA key of 1024 bits", Identity::Rsa1024, "127.0.0.1", Fault::None},
    {"RSA key of 768 bits", Identity::Rsa768, "127.0.0.1", Fault::WeakKey, "sa clé est trop courte."},
};

// The engine's complaint that stands for a fault.
const char *engineComplaint(Fault fault)
{
    switch (fault) {
    case Fault::None: return "accepted";
    case Fault::UnknownAuthority: return "CertificateAuthorityInvalid";
    case Fault::Expired:
    case Fault::NotYetValid: return "CertificateDateInvalid";
    case Fault::OtherName:
    case Fault::NoName: return "CertificateCommonNameInvalid";
    case Fault::NotForServer: return "CertificateInvalid";
    case Fault::Revoked: return "CertificateRevoked";
    case Fault::Weak: return "CertificateWeakSignatureAlgorithm";
    case Fault::WeakKey: return "CertificateWeakKey";
    case Fault::Invalid: break;
    }
    return "CertificateInvalid";
}

constexpr char engineVerdictsArgument[] = "--engine-verdicts";

// The child that asks the engine: one page, no code of Vantorel's, every
// address of its standard input loaded in turn; for each, a line "accepted",
// "refused <the engine's certificate complaint>" or "failed".
int engineVerdicts(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly))
        return 1;
    const QByteArrayList addresses = input.readAll().trimmed().split('\n');
    QWebEngineProfile profile; // off the record: nothing of it stays
    QWebEnginePage page(&profile);
    std::optional<QWebEngineCertificateError::Type> complaint;
    std::optional<bool> loaded;
    QObject::connect(&page, &QWebEnginePage::certificateError, [&](QWebEngineCertificateError error) {
        complaint = error.type();
        error.rejectCertificate();
    });
    QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    const QMetaEnum types = QMetaEnum::fromType<QWebEngineCertificateError::Type>();
    for (const QByteArray &address : addresses) {
        complaint.reset();
        loaded.reset();
        // An event loop that sleeps between its rounds slows every one of the
        // engine's many hops between its threads.
        QEventLoop loop;
        QObject::connect(&page, &QWebEnginePage::loadFinished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        page.load(QUrl(QString::fromLatin1(address)));
        loop.exec();
        if (!loaded)
            return 2;
        QByteArray line = complaint ? QByteArray("refused ") + types.valueToKey(*complaint)
                        : *loaded   ? QByteArray("accepted")
                                    : QByteArray("failed");
        std::fputs(line.append('\n').constData(), stdout);
        std::fflush(stdout);
    }
    return 0;
}

// The engine's verdict on every row of the table, asked of one engine in a
// process of its own, whose home's NSS database trusts the test authority;
// each certificate is presented by a service of its own, and every name
// leads to 127.0.0.1. By the rows' names; empty when the engine could not say.
QHash<QString, QByteArray> askTheEngine(QString *why)
{
    QTemporaryDir home;
    const QString certutil = QStandardPaths::findExecutable(QStringLiteral("certutil"));
    if (certutil.isEmpty()) {
        *why = QStringLiteral("certutil (libnss3-tools) is needed: scripts/install-deps installs it");
        return {};
    }
    const QString nssdb = QStringLiteral("sql:") + home.filePath(QStringLiteral(".pki/nssdb"));
    if (!QDir(home.path()).mkpath(QStringLiteral(".pki/nssdb"))
        || run(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), nssdb,
                                            QStringLiteral("--empty-password")}).isNull()
        || run(QStringLiteral("certutil"),
               {QStringLiteral("-A"), QStringLiteral("-d"), nssdb, QStringLiteral("-n"),
                QStringLiteral("Vantorel test authority"), QStringLiteral("-t"), QStringLiteral("C,,"),
                QStringLiteral("-i"), LocalReservationService::certificateFile(QStringLiteral("ca.pem"))})
               .isNull()) {
        *why = QStringLiteral("certutil could not make the NSS database");
        return {};
    }

    std::vector<std::unique_ptr<LocalReservationService>> services;
    QHash<Identity, quint16> ports;
    QByteArray addresses;
    for (const TableRow &row : certificateRows) {
        if (!ports.contains(row.identity)) {
            services.push_back(std::make_unique<LocalReservationService>(row.identity));
            if (!services.back()->start()) {
                *why = QStringLiteral("a local service could not listen");
                return {};
            }
            ports.insert(row.identity, services.back()->port());
        }
        addresses += QStringLiteral("https://%1:%2%3?vantorel=1\n")
                         .arg(QLatin1String(row.host))
                         .arg(ports.value(row.identity))
                         .arg(QLatin1String(LocalReservationService::endpointPath))
                         .toLatin1();
    }

    QProcess engine;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir homeDir(home.path());
    environment.insert(QStringLiteral("HOME"), homeDir.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), homeDir.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), homeDir.filePath(QStringLiteral(".local/share")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), homeDir.filePath(QStringLiteral(".cache")));
    // No proxy of the machine's in the way. Quoted, the one switch with
    // spaces stays whole.
    environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                       environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"))
                           + QStringLiteral(" --no-proxy-server \"--host-resolver-rules=MAP * 127.0.0.1\""));
    engine.setProcessEnvironment(environment);
    engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(engineVerdictsArgument)});
    engine.write(addresses);
    engine.closeWriteChannel();
    // The services answer on this process's event loop.
    QEventLoop loop;
    QObject::connect(&engine, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&engine, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (engine.state() != QProcess::NotRunning)
        loop.exec();
    if (engine.state() != QProcess::NotRunning) {
        engine.kill();
        engine.waitForFinished();
        *why = QStringLiteral("the engine did not finish");
        return {};
    }
    const QByteArrayList lines = engine.readAllStandardOutput().trimmed().split('\n');
    if (engine.exitStatus() != QProcess::NormalExit || engine.exitCode() != 0
        || lines.size() != qsizetype(std::size(certificateRows))) {
        *why = QStringLiteral("the engine ended with %1 after %2 verdicts")
                   .arg(engine.exitCode()).arg(lines.size());
        return {};
    }
    QHash<QString, QByteArray> verdicts;
    for (qsizetype i = 0; i < lines.size(); ++i)
        verdicts.insert(QString::fromLatin1(certificateRows[i].name), lines.at(i));
    return verdicts;
}
#endif

} // namespace

Q_DECLARE_METATYPE(Complaint)
Q_DECLARE_METATYPE(Fault)
#if !VANTOREL_TRUST_TABLE_ONLY
Q_DECLARE_METATYPE(Identity)
Q_DECLARE_METATYPE(Trust)
#endif

class tst_SystemTrust : public QObject
{
    Q_OBJECT

private Q_SLOTS:
#if !VANTOREL_TRUST_TABLE_ONLY
    void certificateTable_data();
    void certificateTable();
#endif
    void judge_data();
    void judge();
    void judgePage_data();
    void judgePage();
    void hostName_data();
    void hostName();
    void dateText_data();
    void dateText();
#if !VANTOREL_TRUST_TABLE_ONLY
    void reportNamesTheCertificate();
    void causeFitsTheView_data();
    void causeFitsTheView();
    void refusalEndsEveryRequestInFlight();
    void realProcess_data();
    void realProcess();
#endif
};

#if !VANTOREL_TRUST_TABLE_ONLY
void tst_SystemTrust::certificateTable_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::addColumn<QString>("host");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("text"); // pageText; empty when accepted
    for (const TableRow &row : certificateRows) {
        QTest::newRow(row.name) << row.identity << QString::fromLatin1(row.host) << row.fault
                                << (row.fault == Fault::None ? QString() : refused + QString::fromUtf8(row.reason));
    }
}

// SystemTrust's verdict, as the page gets it when only the system's store
// trusts the authority, and the engine's own when NSS trusts it: the same.
void tst_SystemTrust::certificateTable()
{
    QFETCH(Identity, identity);
    QFETCH(QString, host);
    QFETCH(Fault, fault);
    QFETCH(QString, text);

    const QList<QSslCertificate> chain =
        certificates(LocalReservationService::certificateName(identity) + QStringLiteral(".pem"));
    QVERIFY(!chain.isEmpty());

    // Asked once for every row.
    static std::optional<QHash<QString, QByteArray>> engine;
    static QString why;
    if (!engine)
        engine = askTheEngine(&why);
    QVERIFY2(!engine->isEmpty(), qPrintable(why));
    const QByteArray expected = fault == Fault::None ? QByteArray("accepted")
                                                     : QByteArray("refused ") + engineComplaint(fault);
    QCOMPARE(engine->value(QString::fromLatin1(QTest::currentDataTag())), expected);

    // The services that present a SHA-1 signature or a short key lowered
    // this process's TLS while they lived: they are gone.
    const DefaultAuthorities authorities({QStringLiteral("ca.pem")});
    const SystemTrust::Verdict verdict = SystemTrust::judgePage(Complaint::Authority, chain, host);
    QCOMPARE(verdict.fault, fault);
    QCOMPARE(verdict.accepted, fault == Fault::None);
    QCOMPARE(SystemTrust::pageText(verdict), text);
}
#endif

void tst_SystemTrust::judge_data()
{
    QTest::addColumn<QString>("chain");     // the file the server's chain is in
    QTest::addColumn<int>("chainLength");   // of it, the first n; 0: all
    QTest::addColumn<QStringList>("store"); // the authorities Qt Network trusts
    QTest::addColumn<QString>("text");      // pageText; empty when accepted

    const QStringList authority{QStringLiteral("ca.pem")};
    const QString service = QStringLiteral("service.pem");
    const QString weak = refused + QStringLiteral("sa signature est trop faible.");

    // Each row's verdict is the same on Linux and on Windows.
    QTest::newRow("authority in the store: accepted") << service << 0 << authority << QString();
    QTest::newRow("authority nowhere: refused")
        << service << 0 << QStringList() << refused + QStringLiteral("autorité inconnue.");
    QTest::newRow("expired, its authority in the store: refused")
        << QStringLiteral("expired.pem") << 0 << authority << refused + QStringLiteral("il a expiré le 3 mars 2025.");
    QTest::newRow("not yet valid, its authority in the store: refused")
        << QStringLiteral("notyetvalid.pem") << 0 << authority
        << refused + QStringLiteral("il n'est valable qu'à partir du 1er mars 2035.");
    QTest::newRow("another host's name, its authority in the store: refused")
        << QStringLiteral("otherhost.pem") << 0 << authority
        << refused + QStringLiteral("il est établi pour un autre nom (other.example).");
    // What Qt Network's own verification lets through, and a browser does not.
    QTest::newRow("for a client only, its authority in the store: refused")
        << QStringLiteral("clientonly.pem") << 0 << authority
        << refused + QStringLiteral("il n'est pas destiné à un serveur.");
    QTest::newRow("signed with SHA-1, its authority in the store: refused")
        << QStringLiteral("sha1.pem") << 0 << authority << weak;
    QTest::newRow("through an intermediate signed with SHA-1: refused")
        << QStringLiteral("sha1chained.pem") << 0 << authority << weak;
    // Algorithms whose hash CryptoAPI gives no identifier of its own: ECDSA's,
    // and RSA-PSS's, which its parameters name (SHA-1 when they name none).
    QTest::newRow("RSA-PSS with SHA-1, its authority in the store: refused")
        << QStringLiteral("rsapsssha1.pem") << 0 << authority << weak;
    QTest::newRow("RSA-PSS with SHA-256, its authority in the store: accepted")
        << QStringLiteral("rsapsssha256.pem") << 0 << authority << QString();
    QTest::newRow("ECDSA with SHA-1, its authority in the store: refused")
        << QStringLiteral("ecdsasha1.pem") << 0 << QStringList{QStringLiteral("ecca.pem")} << weak;
    QTest::newRow("ECDSA with SHA-256, its authority in the store: accepted")
        << QStringLiteral("ecdsasha256.pem") << 0 << QStringList{QStringLiteral("ecca.pem")} << QString();
    QTest::newRow("a 768-bit key, its authority in the store: refused")
        << QStringLiteral("rsa768.pem") << 0 << authority << refused + QStringLiteral("sa clé est trop courte.");
    QTest::newRow("a 1024-bit key, its authority in the store: accepted")
        << QStringLiteral("rsa1024.pem") << 0 << authority << QString();
    // Nothing relies on an authority's signature of itself.
    QTest::newRow("under an authority self-signed with SHA-1, in the store: accepted")
        << QStringLiteral("undersha1ca.pem") << 0 << QStringList{QStringLiteral("sha1ca.pem")} << QString();
    QTest::newRow("the host in the CN alone, the subjectAltName for another: refused")
        << QStringLiteral("commonnameonly.pem") << 0 << authority
        << refused + QStringLiteral("il est établi pour un autre nom (other.example).");
    QTest::newRow("the host in the CN, no subjectAltName: refused")
        << QStringLiteral("noaltnames.pem") << 0 << authority << refused + QStringLiteral("il n'indique aucun nom d'hôte.");
    QTest::newRow("chain through the intermediate the server sends: accepted")
        << QStringLiteral("chained.pem") << 0 << authority << QString();
    QTest::newRow("intermediate not sent: refused")
        << QStringLiteral("chained.pem") << 1 << authority << refused + QStringLiteral("autorité inconnue.");
    QTest::newRow("self-signed leaf that is itself in the store: accepted")
        << QStringLiteral("selfsignedleaf.pem") << 0 << QStringList{QStringLiteral("selfsignedleaf.pem")} << QString();
    QTest::newRow("self-signed certificate outside the store: refused")
        << QStringLiteral("untrusted.pem") << 0 << authority << refused + QStringLiteral("autorité inconnue.");
    QTest::newRow("no chain at all: refused") << QString() << 0 << authority << refused + QStringLiteral("autorité inconnue.");
}

// The certificate table, presented for 127.0.0.1: the verdict of this
// platform's TLS client, and the page's when the engine's only complaint is
// the authority.
void tst_SystemTrust::judge()
{
    QFETCH(QString, chain);
    QFETCH(int, chainLength);
    QFETCH(QStringList, store);
    QFETCH(QString, text);

    const QList<QSslCertificate> presented = presentedChain(chain, chainLength);
    QVERIFY(chain.isEmpty() || !presented.isEmpty());
    const DefaultAuthorities authorities(store);
    const QString host = QStringLiteral("127.0.0.1");
    const SystemTrust::Verdict verdict = SystemTrust::judge(presented, host);
    if (chain == QLatin1String("rsapsssha256.pem") && underWine()) {
        // Wine's chain engine verifies no RSA-PSS signature, which Windows'
        // does: its verdict is the engine's own, never a weak signature.
        QCOMPARE(verdict.fault, Fault::Invalid);
        QSKIP("Wine's chain engine cannot verify an RSA-PSS signature");
    }
    QCOMPARE(SystemTrust::pageText(verdict), text);
    QCOMPARE(verdict.accepted, text.isEmpty());
    QCOMPARE(verdict.fault == Fault::None, text.isEmpty());

    const SystemTrust::Verdict page = SystemTrust::judgePage(Complaint::Authority, presented, host);
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // The engine reads another store than the system's: the whole verdict.
    QCOMPARE(SystemTrust::pageText(page), text);
    QCOMPARE(page.accepted, text.isEmpty());
#else
    // The engine reads the system's store itself: its complaint stands.
    QCOMPARE(SystemTrust::pageText(page), refused + QStringLiteral("autorité inconnue."));
    QVERIFY(!page.accepted);
#endif
}

void tst_SystemTrust::judgePage_data()
{
    QTest::addColumn<Complaint>("complaint"); // the engine's
    QTest::addColumn<QString>("chain");       // the file the server's chain is in
    QTest::addColumn<int>("chainLength");     // of it, the first n; 0: all
    QTest::addColumn<QStringList>("store");   // the authorities Qt Network trusts
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");        // pageText; empty when accepted

    const QStringList authority{QStringLiteral("ca.pem")};
    const QString service = QStringLiteral("service.pem");

    // The engine trusted the authority and found another fault: refused,
    // whatever the system's store would say of the chain, and told as
    // precisely as the certificate shows it.
    QTest::newRow("engine: expired")
        << Complaint::Date << QStringLiteral("expired.pem") << 0 << authority << false
        << refused + QStringLiteral("il a expiré le 3 mars 2025.");
    QTest::newRow("engine: not yet valid, its authority nowhere")
        << Complaint::Date << QStringLiteral("notyetvalid.pem") << 0 << QStringList() << false
        << refused + QStringLiteral("il n'est valable qu'à partir du 1er mars 2035.");
    QTest::newRow("engine: another host's name")
        << Complaint::Name << QStringLiteral("otherhost.pem") << 0 << authority << false
        << refused + QStringLiteral("il est établi pour un autre nom (other.example).");
    QTest::newRow("engine: a name, the certificate names no host")
        << Complaint::Name << QStringLiteral("noaltnames.pem") << 0 << QStringList() << false
        << refused + QStringLiteral("il n'indique aucun nom d'hôte.");
    QTest::newRow("engine: not valid, the certificate is for a client")
        << Complaint::Other << QStringLiteral("clientonly.pem") << 0 << QStringList() << false
        << refused + QStringLiteral("il n'est pas destiné à un serveur.");
    QTest::newRow("engine: weak signature, signed with SHA-1")
        << Complaint::Weak << QStringLiteral("sha1.pem") << 0 << QStringList() << false
        << refused + QStringLiteral("sa signature est trop faible.");
    QTest::newRow("engine: revoked, a chain the store verifies")
        << Complaint::Revoked << service << 0 << authority << false << refused + QStringLiteral("il a été révoqué.");
    QTest::newRow("engine: weak signature, a chain the store verifies")
        << Complaint::Weak << service << 0 << authority << false
        << refused + QStringLiteral("sa signature est trop faible.");
    QTest::newRow("engine: weak key, a key of 768 bits")
        << Complaint::WeakKey << QStringLiteral("rsa768.pem") << 0 << QStringList() << false
        << refused + QStringLiteral("sa clé est trop courte.");
    QTest::newRow("engine: weak key, a chain the store verifies")
        << Complaint::WeakKey << service << 0 << authority << false
        << refused + QStringLiteral("sa clé est trop courte.");
    QTest::newRow("engine: another fault, a chain the store verifies")
        << Complaint::Other << service << 0 << authority << false
        << refused + QStringLiteral("il n'est pas valable.");
}

void tst_SystemTrust::judgePage()
{
    QFETCH(Complaint, complaint);
    QFETCH(QString, chain);
    QFETCH(int, chainLength);
    QFETCH(QStringList, store);
    QFETCH(bool, accepted);
    QFETCH(QString, text);

    const QList<QSslCertificate> presented = presentedChain(chain, chainLength);
    QVERIFY(chain.isEmpty() || !presented.isEmpty());
    const DefaultAuthorities authorities(store);
    const SystemTrust::Verdict verdict = SystemTrust::judgePage(complaint, presented, QStringLiteral("127.0.0.1"));
    QCOMPARE(verdict.accepted, accepted);
    QCOMPARE(verdict.fault == Fault::None, accepted);
    QCOMPARE(SystemTrust::pageText(verdict), text);
}

// Files whose rows expect Fault::None must also be sound and chain to ca.pem, because hostName()
// puts each row to the whole verdict as well as to the name check.
void tst_SystemTrust::hostName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("host");
    QTest::addColumn<Fault>("fault");

    // IP:127.0.0.1, DNS:localhost, DNS:service.vantorel.test
    const QString service = QStringLiteral("service.pem");
    // DNS:*.vantorel.test, DNS:f*.example.org, IP:::1
    const QString wildcard = QStringLiteral("wildcard.pem");
    QTest::newRow("an address among its addresses") << service << QStringLiteral("127.0.0.1") << Fault::None;
    QTest::newRow("another address") << service << QStringLiteral("127.0.0.2") << Fault::OtherName;
    QTest::newRow("a name among its names") << service << QStringLiteral("service.vantorel.test") << Fault::None;
    QTest::newRow("a name in other case") << service << QStringLiteral("Service.Vantorel.TEST") << Fault::None;
    QTest::newRow("another name") << service << QStringLiteral("other.vantorel.test") << Fault::OtherName;
    QTest::newRow("CN 127.0.0.1, subjectAltName for another host")
        << QStringLiteral("commonnameonly.pem") << QStringLiteral("127.0.0.1") << Fault::OtherName;
    // Without a subjectAltName the fault is NoName, not OtherName: the CN is not read as a host
    // name, even when it equals the host.
    QTest::newRow("CN 127.0.0.1, no subjectAltName")
        << QStringLiteral("noaltnames.pem") << QStringLiteral("127.0.0.1") << Fault::NoName;
    QTest::newRow("CN other.example and the same name in the subjectAltName")
        << QStringLiteral("otherhost.pem") << QStringLiteral("other.example") << Fault::None;
    // The wildcard stands for exactly one label. For *.vantorel.test, "booking" fits, "a.booking"
    // is two labels, and the bare domain has none, so the last two are refused.
    QTest::newRow("wildcard: one label") << wildcard << QStringLiteral("booking.vantorel.test") << Fault::None;
    QTest::newRow("wildcard: two labels") << wildcard << QStringLiteral("a.booking.vantorel.test") << Fault::OtherName;
    QTest::newRow("wildcard: no label") << wildcard << QStringLiteral("vantorel.test") << Fault::OtherName;
    // f*.example.org would fit foo.example.org if letters were matched one by one. A star counts
    // only when it is the whole label.
    QTest::newRow("partial wildcard") << wildcard << QStringLiteral("foo.example.org") << Fault::OtherName;
    QTest::newRow("IPv6 address") << wildcard << QStringLiteral("::1") << Fault::None;
    // Addresses are compared by value, not as text: the long form and ::1 are the same address.
    QTest::newRow("IPv6 address written in full") << wildcard << QStringLiteral("0:0:0:0:0:0:0:1") << Fault::None;
    QTest::newRow("an address, names only") << QStringLiteral("otherhost.pem") << QStringLiteral("127.0.0.1")
                                            << Fault::OtherName;
}

// The name check of platforms whose TLS library is not OpenSSL, against the
// whole verdict, which on Linux is OpenSSL's: they agree.
void tst_SystemTrust::hostName()
{
    QFETCH(QString, file);
    QFETCH(QString, host);
    QFETCH(Fault, fault);

    const QList<QSslCertificate> chain = certificates(file);
    QVERIFY(!chain.isEmpty());
    // The name check looks at the leaf alone and needs no store, so it runs before the authorities
    // are set.
    QCOMPARE(SystemTrust::nameFault(chain.first(), host), fault);
    // judge() verifies the chain too. Without ca.pem the rows that expect no fault would come back
    // with an unknown authority.
    const DefaultAuthorities authorities({QStringLiteral("ca.pem")});
    QCOMPARE(SystemTrust::judge(chain, host).fault, fault);
}

// French writes the first of the month as "1er" and the other days as plain numbers, hence a row
// for each.
void tst_SystemTrust::dateText_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("text");
    QTest::newRow("third of the month") << QDateTime(QDate(2026, 3, 3), QTime(12, 0)) << QStringLiteral("3 mars 2026");
    QTest::newRow("first of the month") << QDateTime(QDate(2026, 8, 1), QTime(12, 0)) << QStringLiteral("1er août 2026");
}

void tst_SystemTrust::dateText()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, text);
    QCOMPARE(SystemTrust::dateText(when), text);
}

#if !VANTOREL_TRUST_TABLE_ONLY
// What an administrator needs to find the certificate: against openssl's own reading.
void tst_SystemTrust::reportNamesTheCertificate()
{
    const DefaultAuthorities authorities({QStringLiteral("ca.pem")});
    const SystemTrust::Verdict verdict = SystemTrust::judgePage(
        Complaint::Authority, certificates(QStringLiteral("expired.pem")), QStringLiteral("127.0.0.1"));
    const QString report = SystemTrust::report(verdict, QStringLiteral("la page"));
    const QByteArray fingerprint = opensslFingerprint(QStringLiteral("expired.pem"));
    QVERIFY(fingerprint.size() == 95); // 32 bytes, colon-separated
    QVERIFY2(report.contains(QString::fromLatin1(fingerprint)), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("sujet : CN=127.0.0.1")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("émetteur : CN=Vantorel test authority")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("expiré le 3 mars 2025")), qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("127.0.0.1")), qPrintable(report));
}

void tst_SystemTrust::causeFitsTheView_data()
{
    QTest::addColumn<bool>("pageBefore");
    QTest::addColumn<QString>("host"); // of the certificate made for another name

    // 55 characters. The host also goes into the CN below, which X.509 limits to 64, so a longer
    // example has to stay within that or openssl makes no certificate.
    const QString longest = QStringLiteral("reservations-plateformes.intranet.universite-exemple.fr");
    QTest::newRow("whole view, another name") << false << QStringLiteral("other.example");
    QTest::newRow("whole view, a very long name") << false << longest;
    QTest::newRow("strip over an older page, a very long name") << true << longest;
}

// The longest of the texts, in the page view's size; the times stay in sight.
void tst_SystemTrust::causeFitsTheView()
{
    QFETCH(bool, pageBefore);
    QFETCH(QString, host);

    // Filled in by hand, without judging a chain: the texts are what is measured here. The
    // certificate is still a real one, since the name shown is the one it was made for.
    SystemTrust::Verdict verdict;
    verdict.fault = Fault::OtherName;
    verdict.host = QStringLiteral("127.0.0.1");
    // A certificate of the test set that names host, made here.
    const QByteArray pem = run(QStringLiteral("openssl"),
                               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                QStringLiteral("/dev/null"), QStringLiteral("-subj"), QStringLiteral("/CN=") + host,
                                QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:") + host,
                                QStringLiteral("-days"), QStringLiteral("1")});
    // openssl writes the certificate to standard output and the key to /dev/null. If it failed,
    // the array is null and so is the certificate, which the next line catches.
    verdict.certificate = QSslCertificate(pem);
    QVERIFY(!verdict.certificate.isNull());

    // A fixed time keeps the wording, and so the measured widths, the same on every run.
    const QDateTime now(QDate(2026, 3, 10), QTime(14, 12));
    QWidget view;
    view.resize(296, 95);
    view.show();
    // Declared after its parent, so destroyed before it. In the other order the view would try to
    // delete a notice that lives on the stack.
    OfflineNotice notice(&view);
    notice.setCause(SystemTrust::pageText(verdict), SystemTrust::shortReason(verdict));
    // A null date says that no page was loaded before, and the notice then takes the whole view. A
    // page from 13:58 leaves a strip over it.
    notice.showOffline(pageBefore ? QDateTime(now.date(), QTime(13, 58)) : QDateTime(),
                       QDateTime(now.date(), QTime(22, 48)), now);
    QVERIFY(view.rect().contains(notice.geometry()));
    // The room left for the text: the contents rectangle less the label's margin on all four
    // sides.
    const QRect inside = notice.contentsRect().adjusted(notice.margin(), notice.margin(), -notice.margin(), -notice.margin());
    const QStringList lines = notice.text().split(u'\n');
    QVERIFY2(lines.last().contains(QStringLiteral("22 h 48")), qPrintable(notice.text()));
    if (pageBefore) {
        // The strip is one line for the cause and one for the times. Each is measured by itself,
        // since a line that wrapped would push the strip higher over the page.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.first().startsWith(QStringLiteral("Certificat refusé : établi pour")), qPrintable(lines.first()));
        for (const QString &line : lines)
            QVERIFY2(notice.fontMetrics().horizontalAdvance(line) <= inside.width(), qPrintable(line));
        // Half of 95 is 47 in whole numbers, so the strip may be 46 pixels high at most.
        QVERIFY(notice.height() < view.height() / 2); // the page stays readable above it
    } else {
        QVERIFY2(lines.first().startsWith(refused), qPrintable(lines.first()));
        // boundingRect wraps the text to the width of the rectangle but may return a larger one
        // when it does not fit. Height shows too many lines; width shows a word too long to break,
        // such as a host name.
        const QRect needed = notice.fontMetrics().boundingRect(inside, Qt::AlignCenter | Qt::TextWordWrap, notice.text());
        QVERIFY2(needed.height() <= inside.height() && needed.width() <= inside.width(),
                 qPrintable(QStringLiteral("%1 x %2").arg(needed.width()).arg(needed.height())));
    }
}

// A refusal clears the manager's connections, which stops Qt's network
// thread: no request then on it may be left without an end. Those for the
// refused server end refused, and the server is sent nothing.
void tst_SystemTrust::refusalEndsEveryRequestInFlight()
{
    // Qt Network's OpenSSL takes this certificate for a server; the verdict does not.
    LocalReservationService refused(LocalReservationService::Identity::NetscapeSgcOnly);
    QVERIFY(refused.start());
    LocalReservationService other;
    QVERIFY(other.start());
    other.answerNext({.delayMs = -1});

    QNetworkAccessManager manager;
    SystemTrust::guard(&manager);
    QNetworkReply *unanswered = manager.get(QNetworkRequest(QUrl(other.endpoint() + QStringLiteral("?vantorel=1"))));
    QVERIFY(QTest::qWaitFor([&] { return !other.endpointRequests("GET").isEmpty(); }, 10000));

    QNetworkRequest list{QUrl(refused.endpoint())};
    list.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply *listReply = manager.post(list, QByteArrayLiteral("config=0"));
    QNetworkReply *pageReply = manager.get(QNetworkRequest(QUrl(refused.endpoint() + QStringLiteral("?vantorel=1"))));

    const QList<QNetworkReply *> all{unanswered, listReply, pageReply};
    const auto ended = [&] { return std::all_of(all.cbegin(), all.cend(), [](QNetworkReply *r) { return r->isFinished(); }); };
    QVERIFY2(QTest::qWaitFor(ended, 20000),
             qPrintable(QStringLiteral("still open: the other server's %1, the list %2, the page %3")
                            .arg(!unanswered->isFinished()).arg(!listReply->isFinished()).arg(!pageReply->isFinished())));
    for (QNetworkReply *reply : {listReply, pageReply}) {
        const std::optional<SystemTrust::Verdict> verdict = SystemTrust::refusalOf(reply);
        QVERIFY2(verdict, qPrintable(reply->errorString()));
        QCOMPARE(verdict->fault, Fault::NotForServer);
    }
    QVERIFY(refused.requests().isEmpty());
    // Another server's request is no refusal of it: ended, and said so as such.
    QVERIFY(!SystemTrust::refusalOf(unanswered));
    QCOMPARE(unanswered->error(), QNetworkReply::OperationCanceledError);
}

void tst_SystemTrust::realProcess_data()
{
    QTest::addColumn<Identity>("identity");
    QTest::addColumn<Trust>("trust");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("list");

    const QByteArray loaded = "page loaded";
    const QByteArray rows = "list rows=" + QByteArray::number(LocalReservationService::apps().size());
    const QByteArray pageRefused = "page failed: " + refused.toUtf8();
    const QByteArray listRefused = "list failed: Liste non obtenue : certificat refusé (";

    struct Case
    {
        const char *name;
        Identity identity;
        QByteArray page;
        QByteArray list;
    };
    // As a browser judges each for 127.0.0.1, its authority trusted.
    const Case cases[] = {
        {"sound", Identity::Service, loaded, rows},
        {"for a client only", Identity::ClientOnly, pageRefused + "il n'est pas destiné à un serveur.",
         listRefused + "non destiné à un serveur)."},
        {"signed with SHA-1", Identity::Sha1Signed, pageRefused + "sa signature est trop faible.",
         listRefused + "signature trop faible)."},
        {"the host in the CN alone, the subjectAltName for another host", Identity::CommonNameOnly,
         pageRefused + "il est établi pour un autre nom (other.example).", listRefused + "établi pour other.example)."},
        {"the host in the CN, no subjectAltName", Identity::NoAltNames,
         pageRefused + "il n'indique aucun nom d'hôte.", listRefused + "aucun nom d'hôte)."},
        {"expired", Identity::Expired, pageRefused + "il a expiré le 3 mars 2025.",
         listRefused + "expiré le 3 mars 2025)."},
        {"not yet valid", Identity::NotYetValid, pageRefused + "il n'est valable qu'à partir du 1er mars 2035.",
         listRefused + "valable à partir du 1er mars 2035)."},
        {"another host's name", Identity::OtherHost, pageRefused + "il est établi pour un autre nom (other.example).",
         listRefused + "établi pour other.example)."},
        {"through an intermediate the server sends", Identity::ThroughIntermediate, loaded, rows},
        {"self-signed leaf, itself the authority", Identity::SelfSignedLeaf, loaded, rows},
    };
    // The same verdict wherever the authority is installed.
    const std::pair<const char *, Trust> placements[] = {
        {"authority in the system store alone", Trust::SystemStore},
        {"authority in the system store and NSS", Trust::SystemStoreAndNss},
    };
    for (const Case &row : cases) {
        for (const auto &[where, trust] : placements)
            QTest::addRow("%s, %s", row.name, where) << row.identity << trust << row.page << row.list;
    }
    // Where OpenSSL's rules and the engine's differ, the engine's own
    // verdict is certificateTable's: the product's page and list, with the
    // authority where only SystemTrust reads it.
    const Case borders[] = {
        {"Netscape Server Gated Crypto alone", Identity::NetscapeSgcOnly,
         pageRefused + "il n'est pas destiné à un serveur.", listRefused + "non destiné à un serveur)."},
        {"an RSA key of 768 bits", Identity::Rsa768, pageRefused + "sa clé est trop courte.",
         listRefused + "clé trop courte)."},
        {"anyExtendedKeyUsage alone", Identity::AnyPurpose, loaded, rows},
        {"an RSA key of 1024 bits", Identity::Rsa1024, loaded, rows},
    };
    for (const Case &row : borders) {
        QTest::addRow("%s, authority in the system store alone", row.name)
            << row.identity << Trust::SystemStore << row.page << row.list;
    }

    QTest::newRow("nothing trusts the authority: neither loads")
        << Identity::Service << Trust::Nowhere << pageRefused + "autorité inconnue."
        << listRefused + "autorité inconnue).";
    QTest::newRow("self-signed leaf no one installed: neither loads")
        << Identity::Untrusted << Trust::Nowhere << pageRefused + "autorité inconnue."
        << listRefused + "autorité inconnue).";
    QTest::newRow("only the user's NSS database trusts the authority: the engine's own trust")
        << Identity::Service << Trust::NssOnly << loaded << listRefused + "autorité inconnue).";
}

void tst_SystemTrust::realProcess()
{
    QFETCH(Identity, identity);
    QFETCH(Trust, trust);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, list);

    QString why;
    if (!VantorelProcess::canReplaceSystemStore(&why))
        QSKIP(qPrintable(why));

    LocalReservationService service(identity);
    QVERIFY(service.start());
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QDir root(work.path());
    // What vouches for the server: the authority, or the self-signed leaf itself.
    const QString trusted = identity == Identity::SelfSignedLeaf ? QStringLiteral("selfsignedleaf.pem")
                                                                 : QStringLiteral("ca.pem");

    // The store as update-ca-certificates leaves it: the certificates, and
    // the links by subject hash through which OpenSSL finds them.
    QVERIFY(root.mkpath(QStringLiteral("store")));
    const QString store = root.filePath(QStringLiteral("store"));
    if (trust == Trust::SystemStore || trust == Trust::SystemStoreAndNss) {
        QVERIFY(QFile::copy(LocalReservationService::certificateFile(trusted), QDir(store).filePath(trusted)));
        QVERIFY(!run(QStringLiteral("openssl"), {QStringLiteral("rehash"), store}).isNull());
    }

    QVERIFY(root.mkpath(QStringLiteral("home/.pki/nssdb")));
    const QString home = root.filePath(QStringLiteral("home"));
    if (trust == Trust::SystemStoreAndNss || trust == Trust::NssOnly) {
        const QString nssdb = QStringLiteral("sql:") + root.filePath(QStringLiteral("home/.pki/nssdb"));
        QVERIFY2(!run(QStringLiteral("certutil"), {QStringLiteral("-N"), QStringLiteral("-d"), nssdb,
                                                   QStringLiteral("--empty-password")}).isNull(),
                 "certutil (libnss3-tools) could not make the NSS database");
        QVERIFY(!run(QStringLiteral("certutil"),
                     {QStringLiteral("-A"), QStringLiteral("-d"), nssdb, QStringLiteral("-n"),
                      QStringLiteral("Vantorel test authority"), QStringLiteral("-t"), QStringLiteral("C,,"),
                      QStringLiteral("-i"), LocalReservationService::certificateFile(trusted)})
                     .isNull());
    }

    QVERIFY(root.mkpath(QStringLiteral("preferences")));
    VantorelProcess child(service.endpoint(), root.filePath(QStringLiteral("preferences")),
                          VantorelProcess::Ending::Report, {},
                          VantorelProcess::Options{.systemStore = store, .home = home});
    const QByteArray report = child.report();
    const QByteArray errors = child.standardError();
    const QByteArrayList lines = report.split('\n');
    QVERIFY2(lines.size() == 2, report.constData());
    QVERIFY2(lines.at(0) == page, (report + "\n--- standard error:\n" + errors).constData());
    QVERIFY2(lines.at(1) == list, (report + "\n--- standard error:\n" + errors).constData());
    // Nothing reaches a server that is refused: no request, no cookie.
    QCOMPARE(service.endpointRequests("GET").isEmpty(), !page.startsWith("page loaded"));
    QCOMPARE(service.endpointRequests("POST").isEmpty(), !list.startsWith("list rows"));

    // For each refusal, the administrator learns which certificate it was.
    const QString file = LocalReservationService::certificateName(identity) + QStringLiteral(".pem");
    const QByteArray fingerprint = opensslFingerprint(file);
    QVERIFY(!fingerprint.isEmpty());
    const int refusals = int(!page.startsWith("page loaded")) + int(!list.startsWith("list rows"));
    QVERIFY2(errors.count(fingerprint) == refusals, errors.constData());
    QCOMPARE(errors.count("Vantorel : certificat de 127.0.0.1 refusé pour la page"),
             int(!page.startsWith("page loaded")));
    QCOMPARE(errors.count("Vantorel : certificat de 127.0.0.1 refusé pour la liste des apps"),
             int(!list.startsWith("list rows")));
    if (refusals > 0) {
        const QSslCertificate leaf = certificates(file).value(0);
        const QByteArray issuer = "émetteur : CN=" + leaf.issuerInfo(QSslCertificate::CommonName).value(0).toUtf8();
        QVERIFY2(errors.contains(issuer), errors.constData());
        QVERIFY2(errors.contains("sujet : CN="), errors.constData());
    }
}

#endif

#if VANTOREL_TRUST_TABLE_ONLY
QTEST_GUILESS_MAIN(tst_SystemTrust)
#else
int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], engineVerdictsArgument) == 0)
        return engineVerdicts(argc, argv);
    if (const int child = VantorelProcess::runChildIfAsked(argc, argv); child >= 0)
        return child;
    TestSupport::prepareProcess();
    App::prepare();
    App app(argc, argv);
    LocalReservationService::trustAuthorityForNetworkAccess();
    tst_SystemTrust tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#endif
#include "tst_systemtrust.moc"
