#include "unittest.h"

#include "field/lastpagepicture.h"

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QPainter>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// The row for another service differs from this address in its host alone, so it shows that the
// host counts in the comparison.
const QString service = QStringLiteral("https://reservations.example.org/squelettes/intranet/reservations-plateformes-vantorel.php");
// In device-independent pixels. pageImage() multiplies it by the ratio, while read() is given it
// unscaled.
const QSize area(296, 95);
const QDateTime taken(QDate(2026, 3, 9), QTime(17, 5, 12));

// At ratio 1.5 the image is 444 x 143 pixels: 296 * 1.5 is 444, and 95 * 1.5 is 142.5, which
// qRound takes up to 143.
QImage pageImage(qreal ratio)
{
    QImage image(QSize(qRound(area.width() * ratio), qRound(area.height() * ratio)), QImage::Format_RGB32);
    image.fill(QColor(0x12, 0x34, 0x56));
    QPainter painter(&image);
    painter.fillRect(QRect(10, 10, 40, 20), Qt::white); // not one colour
    painter.end();
    // Set after painting: with the ratio already in place QPainter would scale its coordinates,
    // and at 1.5 the white block would cover 60 x 30 pixels instead of 40 x 20.
    image.setDevicePixelRatio(ratio);
    return image;
}

// The defaults are what the tests ask read() for when they expect to find something: app 7 at
// scale 1.
LastPagePicture::Picture picture(qint64 app = 7, qreal ratio = 1.0, const QString &of = service)
{
    return {of, app, taken, pageImage(ratio)};
}

// A file that cannot be opened gives the same empty bytes as an empty one, so compare with
// non-empty content to show that a file is there.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, which lets a test shorten an existing file. A failed check
// marks the test as failed but returns from this helper alone; the caller goes on.
void putBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class tst_LastPagePicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keptAndFound_data();
    void keptAndFound();
    void neverTheWrongPicture_data();
    void neverTheWrongPicture();
    void replacesWhatStandsAtItsPlace_data();
    void replacesWhatStandsAtItsPlace();
    void folderForTheUserAlone();
    void anotherAppTakenAway();
};

void tst_LastPagePicture::keptAndFound_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::newRow("scale 1") << 1.0;
    // The row where the height does not come out whole, so writer and reader must round alike.
    QTest::newRow("scale 1.5, device pixels") << 1.5;
    QTest::newRow("scale 2, device pixels") << 2.0;
}

void tst_LastPagePicture::keptAndFound()
{
    QFETCH(qreal, ratio);
    QTemporaryDir folder;
    const QString path = LastPagePicture::path(folder.path());
    QCOMPARE(LastPagePicture::write(path, picture(7, ratio)), QString());

    // The area goes in unscaled with the ratio beside it; read() has to match the two against the
    // stored pixels, 592 x 190 at scale 2.
    const auto found = LastPagePicture::read(path, service, 7, ratio, area);
    QVERIFY(found);
    QCOMPARE(found->service, service);
    QCOMPARE(found->appId, 7);
    QCOMPARE(found->takenAt, taken);
    QCOMPARE(found->image.devicePixelRatio(), ratio);
    QCOMPARE(found->image.size(), pageImage(ratio).size());
    // QImage calls two images of different formats unequal, and a decoded PNG may come in another
    // format than RGB32, hence the conversion first.
    QCOMPARE(found->image.convertToFormat(QImage::Format_RGB32), pageImage(ratio));
    QCOMPARE(LastPagePicture::storedAppId(path), std::optional<qint64>(7));
    // It holds a booking's name: the user's alone.
    QCOMPARE(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
}

// The first column picks what is put on disk, the other four are the arguments of the read that
// must be refused.
void tst_LastPagePicture::neverTheWrongPicture_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<qint64>("app");
    QTest::addColumn<QString>("askedService");
    QTest::addColumn<qreal>("screenRatio");
    QTest::addColumn<QSize>("viewSize");

    QTest::newRow("none on disk") << "none" << qint64(7) << service << 1.0 << area;
    QTest::newRow("another app's") << "picture" << qint64(8) << service << 1.0 << area;
    QTest::newRow("another service's")
        << "picture" << qint64(7)
        << QStringLiteral("https://other.example.org/squelettes/intranet/reservations-plateformes-vantorel.php")
        << 1.0 << area;
    // The file holds 296 x 95 pixels at scale 1, whereas this area at scale 2 would need 592 x
    // 190.
    QTest::newRow("taken at another scale") << "picture" << qint64(7) << service << 2.0 << area;
    QTest::newRow("of a view of another size") << "picture" << qint64(7) << service << 1.0 << QSize(400, 200);
    QTest::newRow("truncated") << "truncated" << qint64(7) << service << 1.0 << area;
    QTest::newRow("not a PNG") << "text" << qint64(7) << service << 1.0 << area;
    // Its pixels and size are right, so what refuses it is the missing service, app and time.
    QTest::newRow("a PNG without what it shows") << "bare png" << qint64(7) << service << 1.0 << area;
    QTest::newRow("empty") << "empty" << qint64(7) << service << 1.0 << area;
    QTest::newRow("a folder at its place") << "folder" << qint64(7) << service << 1.0 << area;
    QTest::newRow("a pipe at its place, nobody writing") << "fifo" << qint64(7) << service << 1.0 << area;
}

void tst_LastPagePicture::neverTheWrongPicture()
{
    QFETCH(QString, what);
    QFETCH(qint64, app);
    QFETCH(QString, askedService);
    QFETCH(qreal, screenRatio);
    QFETCH(QSize, viewSize);

    QTemporaryDir folder;
    const QString path = LastPagePicture::path(folder.path());
    if (what == QLatin1String("picture")) {
        QCOMPARE(LastPagePicture::write(path, picture()), QString());
        // The same file is found when asked rightly: the row's difference is what refuses it.
        QVERIFY(LastPagePicture::read(path, service, 7, 1.0, area));
    } else if (what == QLatin1String("truncated")) {
        QCOMPARE(LastPagePicture::write(path, picture()), QString());
        const QByteArray whole = fileBytes(path);
        // Two thirds still begin like a PNG, so looking at the start of the file is not enough to
        // refuse it.
        putBytes(path, whole.left(whole.size() * 2 / 3));
    } else if (what == QLatin1String("text")) {
        putBytes(path, "<html>Réservé par Dupont</html>");
    } else if (what == QLatin1String("bare png")) {
        QVERIFY(pageImage(1.0).save(path, "PNG"));
    } else if (what == QLatin1String("empty")) {
        putBytes(path, QByteArray());
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkdir(QString::fromLatin1(LastPagePicture::fileName)));
    } else if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }

    QElapsedTimer timer;
    timer.start();
    // Asked twice, so that a first refusal must not change the answer to the next read.
    QVERIFY(!LastPagePicture::read(path, askedService, app, screenRatio, viewSize));
    QVERIFY(!LastPagePicture::read(path, askedService, app, screenRatio, viewSize).has_value());
    // A pipe nobody writes into would block an open for ever.
    QVERIFY2(timer.elapsed() < 5000, "reading blocked");
}

void tst_LastPagePicture::replacesWhatStandsAtItsPlace_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("an older picture") << "picture";
    QTest::newRow("a damaged file") << "text";
    QTest::newRow("a folder with something in it") << "folder";
    QTest::newRow("a pipe") << "fifo";
}

// write() has to clear the place itself: a rename cannot put a file over a folder, and rmdir does
// not remove one that has content. The final listing includes hidden and system entries, so a
// leftover dot file or pipe would show up too.
void tst_LastPagePicture::replacesWhatStandsAtItsPlace()
{
    QFETCH(QString, what);
    QTemporaryDir folder;
    const QString path = LastPagePicture::path(folder.path());
    if (what == QLatin1String("picture")) {
        // App 3 here and app 7 below: the id read back tells the new picture from the old one.
        QCOMPARE(LastPagePicture::write(path, picture(3)), QString());
    } else if (what == QLatin1String("text")) {
        putBytes(path, "not a picture");
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir(folder.path()).mkpath(QString::fromLatin1(LastPagePicture::fileName) + QStringLiteral("/inside")));
    } else if (what == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    }

    QCOMPARE(LastPagePicture::write(path, picture(7)), QString());
    const auto found = LastPagePicture::read(path, service, 7, 1.0, area);
    QVERIFY(found);
    QCOMPARE(found->appId, 7);
    // Written whole or not at all: no temporary file left beside it.
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
             QStringList{QString::fromLatin1(LastPagePicture::fileName)});
}

// write() creates the missing folders on the way. The permissions are checked on the innermost
// one, the folder handed to path().
void tst_LastPagePicture::folderForTheUserAlone()
{
    QTemporaryDir base;
    // The profile's folder not there yet, nor its parent.
    const QString folder = base.filePath(QStringLiteral("local/web profile"));
    const QString path = LastPagePicture::path(folder);
    QCOMPARE(LastPagePicture::write(path, picture()), QString());
    QVERIFY(LastPagePicture::read(path, service, 7, 1.0, area));
    QCOMPARE(QFileInfo(folder).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther
                                                | QFileDevice::ExeGroup | QFileDevice::ExeOther),
             0);

    // A file where the folder should be: said, not thrown.
    const QString blocked = base.filePath(QStringLiteral("a file"));
    putBytes(blocked, "x");
    // No folder can be made under a plain file, so write() must return a text, and the file in the
    // way must keep its byte.
    QVERIFY(!LastPagePicture::write(LastPagePicture::path(blocked), picture()).isEmpty());
    QCOMPARE(fileBytes(blocked), QByteArray("x"));
}

// storedAppId() tells whose picture lies there without knowing the service or scale, so a caller
// can decide on removal. After remove() it gives nullopt, not an id of 0.
void tst_LastPagePicture::anotherAppTakenAway()
{
    QTemporaryDir folder;
    const QString path = LastPagePicture::path(folder.path());
    QCOMPARE(LastPagePicture::write(path, picture(3)), QString());
    QCOMPARE(LastPagePicture::storedAppId(path), std::optional<qint64>(3));
    QVERIFY(LastPagePicture::remove(path));
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(LastPagePicture::storedAppId(path), std::nullopt);
    QVERIFY(LastPagePicture::remove(path)); // nothing there is no failure
}

// A QCoreApplication is enough here, since painting on a QImage needs no window system.
QTEST_GUILESS_MAIN(tst_LastPagePicture)
#include "tst_lastpagepicture.moc"
