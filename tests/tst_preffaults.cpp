#include "diskfaults.h"
#include "testsupport.h"

#include "settings/preferencefile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRandomGenerator>
#include <QtCore/QScopeGuard>
#include <QtNetwork/QLocalServer>
#include <QtTest/QSignalSpy>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype hundredMegabytes = 100 * 1024 * 1024;

QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

QByteArray binaryBytes(qsizetype size)
{
    QRandomGenerator random(77);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

// The preferences folder sits alone in a folder of its own, so that anything
// written beside it, or into it, shows.
struct Layout
{
    WindowFixture f;
    QString root;
    QString folder;
    QString file;

    bool make()
    {
        root = f.preferences.path();
        folder = f.preferences.filePath(QStringLiteral("prefs"));
        file = QDir(folder).filePath(QStringLiteral("vantorel preferences"));
        return QDir().mkpath(folder);
    }
};

} // namespace

// Preference files no one should ever have, and the window's start with them:
// what is just a value, what is reported, and that nothing is written but the
// preference file itself.
class tst_PrefFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void oddContentIsJustAValue_data();
    void oddContentIsJustAValue();
    void danglingLinkIsReportedNotFollowed_data();
    void danglingLinkIsReportedNotFollowed();
    void linkToExistingFileIsFollowed();
    void notARegularFileIsReportedAndLeftAlone_data();
    void notARegularFileIsReportedAndLeftAlone();
    void fullDiskKeepsTheEarlierChoice();
};

void tst_PrefFaults::oddContentIsJustAValue_data()
{
    // Made in the test function, so that only one 100 MB text lives at a time.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<char>("fill");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<qint64>("id");

    const qint64 smallest = std::numeric_limits<qint64>::min();
    const qsizetype limit = PreferenceFile::maxLineBytes;
    QTest::newRow("100 MB of digits in one line") << QByteArray() << '9' << hundredMegabytes << smallest;
    QTest::newRow("100 MB of letters in one line") << QByteArray() << 'x' << hundredMegabytes << qint64(0);
    QTest::newRow("an id, then 100 MB of spaces") << QByteArray("42") << ' ' << hundredMegabytes << qint64(42);
    QTest::newRow("binary bytes") << binaryBytes(64 * 1024).prepend('\0') << ' ' << qsizetype(0) << qint64(0);
    QTest::newRow("an id, then binary bytes") << binaryBytes(64 * 1024).prepend("15\0", 3) << ' ' << qsizetype(0)
                                              << qint64(15);
    // Only the start of a long line is read; a number that only begins past
    // it is not seen.
    QTest::newRow("leading zeros up to the read limit")
        << QByteArray(limit - 2, '0').append("42") << 'x' << hundredMegabytes << qint64(42);
    QTest::newRow("a number beginning past the read limit")
        << QByteArray(limit, '0').append("42") << 'x' << hundredMegabytes << qint64(0);
}

void tst_PrefFaults::oddContentIsJustAValue()
{
    QFETCH(QByteArray, head);
    QFETCH(char, fill);
    QFETCH(qsizetype, size);
    QFETCH(qint64, id);

    Layout l;
    QVERIFY(l.make());
    QByteArray content = head;
    if (size > content.size())
        content.append(QByteArray(size - content.size(), fill));
    {
        QFile file(l.file);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    Window1 *w = l.f.build(l.folder);
    QSignalSpy reported(w, &Window1::problemReported);
    w->show();
    QVERIFY(l.f.waitForEndpointRequests("GET", 1));
    QCOMPARE(w->id_app(), id);
    QCOMPARE(l.f.lastPageQuery(), QStringLiteral("vantorel=%1").arg(id));
    QCOMPARE(reported.count(), 0); // an odd value, not a failure

    QVERIFY(contentOf(l.file) == content); // read, never rewritten
    QCOMPARE(entriesOf(l.folder), QStringList{QStringLiteral("vantorel preferences")});
    QCOMPARE(entriesOf(l.root), QStringList{QStringLiteral("prefs")});
}

void tst_PrefFaults::danglingLinkIsReportedNotFollowed_data()
{
    QTest::addColumn<QString>("target"); // relative to the folder above the preferences folder

    QTest::newRow("to a missing file in another folder") << "elsewhere/missing";
    QTest::newRow("to a missing file in a missing folder") << "nowhere/missing";
    QTest::newRow("to a missing file beside it") << "prefs/missing";
    QTest::newRow("to itself") << "prefs/vantorel preferences";
}

void tst_PrefFaults::danglingLinkIsReportedNotFollowed()
{
    // Saving through the link would make a file that is not the preference
    // file, possibly in another folder: the link is reported and left alone.
    QFETCH(QString, target);

    Layout l;
    QVERIFY(l.make());
    QVERIFY(QDir().mkpath(QDir(l.root).filePath(QStringLiteral("elsewhere"))));
    const QString targetPath = QDir(l.root).filePath(target);
    QVERIFY(QFile::link(targetPath, l.file));
    const QStringList rootBefore = entriesOf(l.root);
    const QStringList folderBefore = entriesOf(l.folder);
    const QStringList elsewhereBefore = entriesOf(QDir(l.root).filePath(QStringLiteral("elsewhere")));

    Window1 *w = l.f.build(l.folder);
    QSignalSpy reported(w, &Window1::problemReported);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences")));
    w->show();

    QCOMPARE(reported.count(), 1);
    QVERIFY2(reported.first().first().toString().contains(QDir::toNativeSeparators(l.file)),
             qPrintable(reported.first().first().toString()));
    QVERIFY(l.f.waitForEndpointRequests("GET", 1));
    QCOMPARE(l.f.lastPageQuery(), QStringLiteral("vantorel=0"));
    QCOMPARE(w->id_app(), qint64(0));

    // A later choice is refused the same way.
    reported.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences")));
    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(reported.count(), 1);

    QVERIFY(QFileInfo(l.file).isSymLink());
    QCOMPARE(QFileInfo(l.file).symLinkTarget(), QFileInfo(targetPath).absoluteFilePath());
    if (target != u"prefs/vantorel preferences")
        QVERIFY(!QFileInfo::exists(targetPath));
    QCOMPARE(entriesOf(l.root), rootBefore);
    QCOMPARE(entriesOf(l.folder), folderBefore);
    QCOMPARE(entriesOf(QDir(l.root).filePath(QStringLiteral("elsewhere"))), elsewhereBefore);
}

void tst_PrefFaults::linkToExistingFileIsFollowed()
{
    // Someone who links the file to one kept elsewhere chose where it lives.
    Layout l;
    QVERIFY(l.make());
    const QString kept = QDir(l.root).filePath(QStringLiteral("elsewhere/kept preferences"));
    QVERIFY(QDir().mkpath(QFileInfo(kept).path()));
    {
        QFile file(kept);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("5");
    }
    QVERIFY(QFile::link(kept, l.file));

    Window1 *w = l.f.build(l.folder);
    QSignalSpy reported(w, &Window1::problemReported);
    w->show();
    QVERIFY(l.f.waitForEndpointRequests("GET", 1));
    QCOMPARE(w->id_app(), qint64(5));
    QCOMPARE(l.f.lastPageQuery(), QStringLiteral("vantorel=5"));

    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(reported.count(), 0);
    QCOMPARE(contentOf(kept), QByteArray("17"));
    QVERIFY(QFileInfo(l.file).isSymLink());
    QCOMPARE(entriesOf(QFileInfo(kept).path()), QStringList{QStringLiteral("kept preferences")});
    QCOMPARE(entriesOf(l.folder), QStringList{QStringLiteral("vantorel preferences")});
}

void tst_PrefFaults::notARegularFileIsReportedAndLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("throughLink"); // the preference file is a link to it
    QTest::addColumn<QString>("reason");   // what the report says it is

    QTest::newRow("a named pipe") << "pipe" << false << "tube nommé";
    QTest::newRow("a link to a named pipe") << "pipe" << true << "tube nommé";
    QTest::newRow("a socket") << "socket" << false << "socket";
}

void tst_PrefFaults::notARegularFileIsReportedAndLeftAlone()
{
    // Opening a named pipe for reading waits for a writer: the window must
    // start without touching it. A save would put a file in its place.
    QFETCH(QString, kind);
    QFETCH(bool, throughLink);
    QFETCH(QString, reason);

    Layout l;
    QVERIFY(l.make());
    const QString special = throughLink ? QDir(l.root).filePath(QStringLiteral("special")) : l.file;
    QLocalServer socket;
    if (kind == u"pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(special).constData(), 0600), 0);
    } else {
        socket.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY2(socket.listen(special), qPrintable(socket.errorString()));
    }
    if (throughLink)
        QVERIFY(QFile::link(special, l.file));
    auto isStillThere = [&] {
        struct stat st;
        if (::lstat(QFile::encodeName(special).constData(), &st) != 0)
            return false;
        return kind == u"pipe" ? S_ISFIFO(st.st_mode) : S_ISSOCK(st.st_mode);
    };
    QVERIFY(isStillThere());

    // Should the window open the pipe after all, this writer lets it go on
    // (to read nothing) instead of hanging the test, and says so.
    std::atomic<bool> stop = false;
    std::atomic<bool> readerWasBlocked = false;
    std::thread rescuer;
    if (kind == u"pipe") {
        rescuer = std::thread([&, path = QFile::encodeName(special)] {
            while (!stop) {
                // Succeeds only while someone has the pipe open for reading.
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    readerWasBlocked = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    auto stopRescuer = qScopeGuard([&] {
        stop = true;
        if (rescuer.joinable())
            rescuer.join();
    });

    Window1 *w = l.f.build(l.folder);
    QSignalSpy reported(w, &Window1::problemReported);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences")));
    w->show();

    QVERIFY(l.f.waitForEndpointRequests("GET", 1));
    QVERIFY(!readerWasBlocked);
    QCOMPARE(reported.count(), 1);
    const QString message = reported.first().first().toString();
    QVERIFY2(message.contains(QDir::toNativeSeparators(l.file)) && message.contains(reason), qPrintable(message));
    QCOMPARE(l.f.lastPageQuery(), QStringLiteral("vantorel=0"));
    QCOMPARE(w->id_app(), qint64(0));

    // A later choice is refused the same way, and leaves it as it was.
    reported.clear();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences")));
    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(reported.count(), 1);
    QVERIFY2(reported.first().first().toString().contains(reason), qPrintable(reported.first().first().toString()));
    QVERIFY(!readerWasBlocked);
    QVERIFY(isStillThere());
    QCOMPARE(QFileInfo(l.file).isSymLink(), throughLink);
    QCOMPARE(entriesOf(l.folder), QStringList{QStringLiteral("vantorel preferences")});
}

// The preferences folder's disk is full when the user double-clicks an app:
// the save cannot be written whole, so the file keeps the earlier choice, the
// user is told, and the next start shows the earlier app.
void tst_PrefFaults::fullDiskKeepsTheEarlierChoice()
{
    FullDisk disk;
    if (!disk.isMounted())
        QSKIP(qPrintable(QStringLiteral("no tmpfs to fill: ") + disk.whyNot()));
    const QString file = disk.filePath(QStringLiteral("vantorel preferences"));
    {
        QFile earlier(file);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QCOMPARE(earlier.write("5"), qint64(1));
    }
    QVERIFY(disk.fill());

    WindowFixture f;
    Window1 *w = f.open(disk.path());
    QCOMPARE(w->id_app(), qint64(5));
    f.service.answerNext({.method = "POST",
                          .body = "<app><nom>Un</nom><id>1</id></app><app><nom>Deux</nom><id>2</id></app>"
                                  "<app><nom>Cinq</nom><id>5</id></app>"});
    w->TabPanel1()->setCurrentIndex(1);
    QTRY_COMPARE(w->Listbox1()->topLevelItemCount(), 3);

    QSignalSpy reported(w, &Window1::problemReported);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences.*disque est plein")));
    QTreeWidget *list = w->Listbox1();
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       list->visualItemRect(list->topLevelItem(1)).center());
    QCOMPARE(w->id_app(), qint64(2));
    QCOMPARE(reported.count(), 1);
    const QString message = reported.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("Impossible d'enregistrer le fichier de préférences"))
                 && message.contains(QDir::toNativeSeparators(file))
                 && message.contains(QStringLiteral("le disque est plein")),
             qPrintable(message));
    QCOMPARE(contentOf(file), QByteArray("5"));
    QCOMPARE(entriesOf(disk.path()),
             (QStringList{QStringLiteral(".filler"), QStringLiteral("vantorel preferences")}));

    // The next start begins with the earlier choice.
    const qsizetype gets = f.endpointRequestCount("GET");
    f.window.reset();
    f.build(disk.path())->show();
    QVERIFY(f.waitForEndpointRequests("GET", gets + 1));
    QCOMPARE(f.window->id_app(), qint64(5));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=5"));
}

VANTOREL_TEST_MAIN(tst_PrefFaults)
#include "tst_preffaults.moc"
