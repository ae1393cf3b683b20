#include "diskfaults.h"
#include "unittest.h"

#include "service/appid.h"
#include "settings/preferencefile.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>

#include <optional>

namespace {

// The marker keeps a file that cannot be opened apart from an empty one, which several rows
// expect.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Has to return void, because QVERIFY and QCOMPARE leave the function with a plain return when
// they fail.
void put(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

} // namespace

class tst_PreferenceFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void readFirstLine_data();
    void readFirstLine();
    void readFailures_data();
    void readFailures();
    void writeReplacesWholeContent_data();
    void writeReplacesWholeContent();
    void twoSavesKeepTheLast();
    void writeFailuresKeepWhatWasThere_data();
    void writeFailuresKeepWhatWasThere();
    void saveThatDoesNotFitKeepsTheOldText_data();
    void saveThatDoesNotFitKeepsTheOldText();
    void killedMidSaveLeavesWholeText();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString filePath() const { return m_dir->filePath(QStringLiteral("vantorel preferences")); }
};

void tst_PreferenceFile::init()
{
    // Qt Test calls init() before each test function and again before each data row. Replacing the
    // pointer deletes the previous folder with its contents.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void tst_PreferenceFile::readFirstLine_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("line");

    QTest::newRow("an id") << QByteArray("42") << "42";
    // An empty file is a successful read of an empty line, unlike a missing file, which is an
    // error.
    QTest::newRow("empty file") << QByteArray("") << "";
    QTest::newRow("LF, then another line") << QByteArray("42\n99") << "42";
    QTest::newRow("CR LF, then another line") << QByteArray("42\r\n99") << "42";
    QTest::newRow("CR alone ends the line") << QByteArray("42\r99") << "42";
    QTest::newRow("trailing line end") << QByteArray("-7\n") << "-7";
    QTest::newRow("empty first line") << QByteArray("\n42") << "";
    // The literal is split because a hexadecimal escape takes all the hex digits that follow:
    // unsplit, the 1 and 2 would join "\xBF".
    QTest::newRow("UTF-8 byte-order mark skipped") << QByteArray("\xEF\xBB\xBF" "12") << "12";
    // Reading does not trim; what spaces mean is left to the code that converts the line to a
    // number.
    QTest::newRow("spaces kept for the conversion") << QByteArray(" 5 ") << " 5 ";
}

void tst_PreferenceFile::readFirstLine()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, line);
    put(filePath(), content);
    const auto read = PreferenceFile::readFirstLine(filePath());
    // Checked before the value is used, since dereferencing an empty optional is undefined. The
    // read's own error is shown on failure.
    QVERIFY2(read.firstLine.has_value(), qPrintable(read.error));
    QCOMPARE(*read.firstLine, line);
}

void tst_PreferenceFile::readFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("no file") << "none";
    QTest::newRow("a folder where the file should be") << "folder";
}

void tst_PreferenceFile::readFailures()
{
    QFETCH(QString, setup);
    // The other row makes nothing: init() has left the folder empty, so the file is missing
    // already.
    if (setup == u"folder")
        QVERIFY(QDir().mkpath(filePath()));
    const auto read = PreferenceFile::readFirstLine(filePath());
    QVERIFY(!read.firstLine.has_value());
    QVERIFY(!read.error.isEmpty());
}

void tst_PreferenceFile::writeReplacesWholeContent_data()
{
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QString>("text");

    QTest::newRow("17 over 999") << QByteArray("999") << "17";
    // The old content is longer and has a second line, so any part of it left behind would show in
    // the comparison.
    QTest::newRow("short over long") << QByteArray("-9223372036854775808\n12") << "5";
    QTest::newRow("negative id") << QByteArray("1") << "-5";
    QTest::newRow("empty text creates an empty file") << QByteArray() << "";
    QTest::newRow("empty text empties the file") << QByteArray("42") << "";
}

void tst_PreferenceFile::writeReplacesWholeContent()
{
    QFETCH(QByteArray, before);
    QFETCH(QString, text);
    // Null stands for no file, so the row with QByteArray() checks creation and not replacement.
    if (!before.isNull())
        put(filePath(), before);
    QCOMPARE(PreferenceFile::write(filePath(), text), QString());
    QVERIFY(QFileInfo(filePath()).isFile());
    QCOMPARE(contentOf(filePath()), text.toUtf8()); // no line end added
    // Nothing else is left beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("vantorel preferences")});
}

void tst_PreferenceFile::twoSavesKeepTheLast()
{
    QCOMPARE(PreferenceFile::write(filePath(), QStringLiteral("3")), QString());
    QCOMPARE(PreferenceFile::write(filePath(), QStringLiteral("8")), QString());
    QCOMPARE(contentOf(filePath()), QByteArray("8"));
}

void tst_PreferenceFile::writeFailuresKeepWhatWasThere_data()
{
    QTest::addColumn<QString>("setup");
    QTest::newRow("a folder where the file should be") << "folder";
    QTest::newRow("missing parent folder") << "missing parent";
    QTest::newRow("a file where the parent folder should be") << "file as parent";
}

void tst_PreferenceFile::writeFailuresKeepWhatWasThere()
{
    // Made without permissions, which root would ignore.
    QFETCH(QString, setup);
    QString path = filePath();
    if (setup == u"folder") {
        QVERIFY(QDir().mkpath(path));
        // The file inside shows afterwards that the folder was neither emptied nor replaced to
        // make room for the save.
        put(path + QStringLiteral("/inside"), "kept");
    } else if (setup == u"missing parent") {
        path = m_dir->filePath(QStringLiteral("missing/vantorel preferences"));
    } else {
        put(m_dir->filePath(QStringLiteral("plain")), "kept");
        // A plain file stands where a folder is needed, so nothing can be created at this path,
        // even by root.
        path = m_dir->filePath(QStringLiteral("plain/vantorel preferences"));
    }

    // Any message will do; only its presence is checked, as its wording may depend on the system.
    QVERIFY(!PreferenceFile::write(path, QStringLiteral("17")).isEmpty());

    if (setup == u"folder") {
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(contentOf(path + QStringLiteral("/inside")), QByteArray("kept"));
    } else if (setup == u"missing parent") {
        // The failed save must not have made the missing folder and the file in it.
        QVERIFY(!QFileInfo::exists(path));
    } else {
        QCOMPARE(contentOf(m_dir->filePath(QStringLiteral("plain"))), QByteArray("kept"));
    }
}

void tst_PreferenceFile::saveThatDoesNotFitKeepsTheOldText_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason"); // as the save says it, in French
    QTest::newRow("a full disk (tmpfs of 64 KiB)") << "full disk" << "le disque est plein";
    QTest::newRow("past the file size limit") << "size limit" << "le fichier dépasserait la taille permise";
}

// The one byte of a save stays in the file's buffer until the commit: a disk
// that has no room for it must leave the earlier choice whole, and say why.
void tst_PreferenceFile::saveThatDoesNotFitKeepsTheOldText()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    std::optional<FullDisk> disk;
    QString folder = m_dir->path();
    if (fault == u"full disk") {
        disk.emplace();
        if (!disk->isMounted())
            QSKIP(qPrintable(QStringLiteral("no tmpfs to fill: ") + disk->whyNot()));
        folder = disk->path();
    }
    const QString path = QDir(folder).filePath(QStringLiteral("vantorel preferences"));
    put(path, "5");

    QString error;
    if (disk) {
        QVERIFY(disk->fill());
        error = PreferenceFile::write(path, QStringLiteral("2"));
    } else {
        const FileSizeLimit limit(0);
        if (limit.isSet())
            error = PreferenceFile::write(path, QStringLiteral("2"));
        else
            error = QStringLiteral("<no file size limit>");
    }

    QVERIFY2(error.contains(reason), qPrintable(error));
    QCOMPARE(contentOf(path), QByteArray("5"));
    const auto read = PreferenceFile::readFirstLine(path);
    QVERIFY2(read.firstLine.has_value(), qPrintable(read.error));
    QCOMPARE(AppId::fromText(*read.firstLine), qint64(5));
    // Nothing of the failed save is left beside it (the filler is hidden).
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("vantorel preferences")});
}

void tst_PreferenceFile::killedMidSaveLeavesWholeText()
{
    // A save interrupted at any instant must leave one of the whole texts.
    const QByteArray first = "-9223372036854775808";
    const QByteArray second = "7";
    const QByteArray old = "123456";
    int sawNewText = 0;
    // One kill proves little, so the rounds are repeated with varying delays to hit different
    // moments of a save.
    for (int round = 0; round < 60; ++round) {
        put(filePath(), old);
        QProcess writer;
        writer.start(QStringLiteral(VANTOREL_PREFWRITER),
                     {filePath(), QString::fromLatin1(first), QString::fromLatin1(second)});
        QVERIFY(writer.waitForStarted());
        // Waits for the writer's first output, so that the delay below is not used up by the start
        // of the process.
        QVERIFY(writer.waitForReadyRead(10000));
        // The upper bound is excluded, so the delay is 1 to 39 milliseconds.
        QTest::qSleep(int(QRandomGenerator::global()->bounded(1, 40)));
        // A writer that had already ended by itself would make the kill meaningless, so its error
        // output is shown and the test fails.
        QVERIFY2(writer.state() == QProcess::Running, writer.readAllStandardError().constData());
        // kill() ends the process at once and gives it no chance to finish or tidy up a save.
        writer.kill();
        QVERIFY(writer.waitForFinished());

        const QByteArray after = contentOf(filePath());
        QVERIFY2(after == old || after == first || after == second,
                 qPrintable(QStringLiteral("round %1: \"%2\"").arg(round).arg(QString::fromLatin1(after))));
        // A round that still finds the old text is valid, but it may have been killed before any
        // save took effect. Only the others count.
        sawNewText += after != old ? 1 : 0;
    }
    // The writer really was saving when it was killed.
    QVERIFY(sawNewText > 0);
}

VANTOREL_UNIT_TEST_MAIN(tst_PreferenceFile)
#include "tst_preferencefile.moc"
