/*
 * Checks how the window reads its stored id while it is being shown, creates a missing file or
 * folder, and saves a new id through CreatePref. Each test makes its own WindowFixture and
 * compares the state on disk, the window's id and the query sent for the page. Tests that count
 * reports from the start build the window, attach a QSignalSpy to problemReported and only then
 * call show(), since a spy attached later would miss them. Expected warnings are likewise
 * registered before the call that prints them.
 */
#include "testsupport.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QSignalSpy>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QTabWidget>

#include <limits>

// The window's preference step: what it reads at start, what it creates, and
// how it reports what it cannot do.
class tst_Preferences : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstStartCreatesEmptyFile();
    void startUsesStoredId_data();
    void startUsesStoredId();
    void startFailuresAreReportedAndPageStillShown_data();
    void startFailuresAreReportedAndPageStillShown();
    void missingFolderIsCreatedAsOnFirstStart();
    void saveReplacesTheFile();
    void failedSaveIsReportedAndKeepsState();
};

void tst_Preferences::firstStartCreatesEmptyFile()
{
    WindowFixture f;
    QVERIFY(!QFileInfo::exists(f.preferenceFilePath()));
    Window1 *w = f.open();
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
    QVERIFY(QFileInfo(f.preferenceFilePath()).isFile());
    // The first start leaves zero bytes, not a stored "0". A later start reads such a file as id 0
    // too, which startUsesStoredId covers with its own row.
    QCOMPARE(f.readPreferenceFile(), QByteArray(""));
    QCOMPARE(w->id_app(), qint64(0));
    QCOMPARE(w->PrefFolderItem(), f.preferenceFilePath());
    // Directly inside the folder: nothing else was made there.
    QCOMPARE(QDir(f.preferences.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("vantorel preferences")});
}

void tst_Preferences::startUsesStoredId_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("id");

    QTest::newRow("42") << QByteArray("42") << qint64(42);
    QTest::newRow("only the first line counts") << QByteArray("42\n99") << qint64(42);
    QTest::newRow("12.9 truncates") << QByteArray("12.9") << qint64(12);
    // Rounding down would give -13 here, so this row tells truncation and flooring apart, which
    // 12.9 cannot.
    QTest::newRow("-12.9 truncates toward zero") << QByteArray("-12.9") << qint64(-12);
    // Twenty nines are about 1e20, beyond the qint64 maximum of about 9.2e18. The expected result
    // is the smallest qint64, not the largest and not 0, although the text is positive.
    QTest::newRow("twenty nines") << QByteArray(20, '9') << std::numeric_limits<qint64>::min();
    QTest::newRow("empty file left by the first start") << QByteArray("") << qint64(0);
    QTest::newRow("not a number") << QByteArray("abc") << qint64(0);
}

void tst_Preferences::startUsesStoredId()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, id);
    WindowFixture f;
    f.writePreferenceFile(content);
    Window1 *w = f.build();
    QSignalSpy reported(w, &Window1::problemReported);
    w->show();
    QCOMPARE(w->id_app(), id);
    QVERIFY(f.waitForEndpointRequests("GET", 1));
    // The wait above ends once the first request is in. The extra 200 ms gives a second one, say a
    // page for id 0 followed by one for 42, time to arrive and spoil the count below.
    QTest::qWait(200);
    // The very first page is the stored app's.
    QCOMPARE(f.endpointRequestCount("GET"), 1);
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=%1").arg(id));
    QCOMPARE(f.readPreferenceFile(), content); // read, never rewritten at start
    QCOMPARE(reported.count(), 0);
}

void tst_Preferences::startFailuresAreReportedAndPageStillShown_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("a folder where the file should be") << "folder as file";
    QTest::newRow("preferences folder and its parent missing") << "missing parent";
    QTest::newRow("preferences folder is a file") << "file as folder";
}

void tst_Preferences::startFailuresAreReportedAndPageStillShown()
{
    QFETCH(QString, setup);
    WindowFixture f;
    QString folder = f.preferences.path();
    QString named; // what the report must name
    if (setup == u"folder as file") {
        // Makes a folder at the file's own path, with a subfolder inside. The subfolder keeps it
        // from being empty, so a plain folder removal would fail, and its survival is checked
        // further down.
        QVERIFY(QDir().mkpath(f.preferenceFilePath() + QStringLiteral("/kept")));
        named = f.preferenceFilePath();
    } else if (setup == u"missing parent") {
        // Two levels are missing here, and neither may be created. The report then names the
        // folder, not the file inside it.
        folder = f.preferences.filePath(QStringLiteral("missing/config"));
        named = folder;
    } else {
        folder = f.preferences.filePath(QStringLiteral("plain"));
        QFile plain(folder);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("kept");
        plain.close();
        named = folder;
    }

    Window1 *w = f.build(folder);
    QSignalSpy reported(w, &Window1::problemReported);
    // The path is escaped because dots and backslashes in it would otherwise act as regular
    // expression syntax. The test also fails if no matching warning is printed, so this line
    // checks the log as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(QDir::toNativeSeparators(named))));
    w->show();

    QCOMPARE(reported.count(), 1);
    QVERIFY2(reported.first().first().toString().contains(QDir::toNativeSeparators(named)),
             qPrintable(reported.first().first().toString()));
    QVERIFY(f.waitForEndpointRequests("GET", 1));
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
    QCOMPARE(w->id_app(), qint64(0));
    QCOMPARE(w->TabPanel1()->currentIndex(), 0);

    // Nothing was lost or made in its place.
    if (setup == u"folder as file")
        QVERIFY(QFileInfo(f.preferenceFilePath() + QStringLiteral("/kept")).isDir());
    else if (setup == u"missing parent")
        QVERIFY(!QFileInfo::exists(f.preferences.filePath(QStringLiteral("missing"))));
    else
        QVERIFY(QFileInfo(folder).isFile());

    // A save later on is reported again, once, and writes nothing.
    reported.clear();
    // Matches any non-empty warning: for this later save only the number of reports is compared,
    // not their wording.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".")));
    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(reported.count(), 1);
    if (setup == u"folder as file")
        QVERIFY(QFileInfo(f.preferenceFilePath()).isDir());
    else
        QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("vantorel preferences"))));
}

void tst_Preferences::missingFolderIsCreatedAsOnFirstStart()
{
#ifdef Q_OS_WIN
    QSKIP("The roaming application-data folder is never made by the program");
#else
    // A new account without ~/.config: the folder itself is made, private to
    // its owner, and the start goes on as a first start.
    WindowFixture f;
    // The parent is the fixture's existing folder, so just the last level is missing, unlike the
    // "missing/config" case above.
    const QString folder = f.preferences.filePath(QStringLiteral("config"));
    Window1 *w = f.build(folder);
    QSignalSpy reported(w, &Window1::problemReported);
    w->show();
    QVERIFY(f.waitForEndpointRequests("GET", 1));
    QCOMPARE(reported.count(), 0);
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
    QCOMPARE(w->id_app(), qint64(0));

    QVERIFY(QFileInfo(folder).isDir());
    // Qt reports the current user's rights in the User bits besides the Owner bits, so those are
    // masked out. The rest must equal mode 0700; a single group or other bit fails the comparison.
    QCOMPARE(QFileInfo(folder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Hidden and System also list dot files and special entries such as broken links, so a stray
    // leftover of the start would show.
    const auto all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    QCOMPARE(QDir(f.preferences.path()).entryList(all), QStringList{QStringLiteral("config")});
    QCOMPARE(QDir(folder).entryList(all), QStringList{QStringLiteral("vantorel preferences")});
    QCOMPARE(w->PrefFolderItem(), QDir(folder).filePath(QStringLiteral("vantorel preferences")));
    QVERIFY(QFileInfo(w->PrefFolderItem()).isFile());
    QCOMPARE(QFileInfo(w->PrefFolderItem()).size(), 0);

    // Saves go there from then on.
    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(reported.count(), 0);
    QFile saved(w->PrefFolderItem());
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("17"));
#endif
}

void tst_Preferences::saveReplacesTheFile()
{
    WindowFixture f;
    f.writePreferenceFile("999");
    Window1 *w = f.open();
    QCOMPARE(w->id_app(), qint64(999));
    // The new text is shorter than the old: written over "999" without truncation, "17" would
    // leave "179".
    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(f.readPreferenceFile(), QByteArray("17"));
    w->CreatePref(QStringLiteral("3"));
    // Two saves in a row: appending would leave "38", while the last value alone must remain.
    w->CreatePref(QStringLiteral("8"));
    QCOMPARE(f.readPreferenceFile(), QByteArray("8"));
}

void tst_Preferences::failedSaveIsReportedAndKeepsState()
{
    WindowFixture f;
    f.writePreferenceFile("5");
    Window1 *w = f.open();
    // The file turns into a folder behind the program's back.
    QVERIFY(QFile::remove(f.preferenceFilePath()));
    // The start has already succeeded with id 5, so it is the save alone that meets the folder.
    QVERIFY(QDir().mkpath(f.preferenceFilePath() + QStringLiteral("/kept")));
    QSignalSpy reported(w, &Window1::problemReported);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("vantorel preferences")));
    w->CreatePref(QStringLiteral("17"));
    QCOMPARE(reported.count(), 1);
    QVERIFY(reported.first().first().toString().contains(QStringLiteral("vantorel preferences")));
    QVERIFY(QFileInfo(f.preferenceFilePath() + QStringLiteral("/kept")).isDir());
    // The window keeps the id it read at start; the refused 17 must not show up in it.
    QCOMPARE(w->id_app(), qint64(5));
}

VANTOREL_TEST_MAIN(tst_Preferences)
#include "tst_preferences.moc"
