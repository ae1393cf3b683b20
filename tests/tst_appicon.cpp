/*
 * Reads the application's window icon size by size and compares it pixel by pixel with PNG files
 * on disk, then checks that a shown window carries that same icon.
 */
#include "testsupport.h"

#include <QtGui/QIcon>
#include <QtGui/QImage>
#include <QtGui/QWindow>

// The icon the program carries and shows, against the committed images of
// resources/icons/hicolor.
class tst_AppIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everySizeIsTheCommittedImage_data();
    void everySizeIsTheCommittedImage();
    void windowShowsTheApplicationIcon();
};

void tst_AppIcon::everySizeIsTheCommittedImage_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

void tst_AppIcon::everySizeIsTheCommittedImage()
{
    QFETCH(int, size);
    const QIcon icon = qApp->windowIcon();
    // Asked first, because pixmap() can scale a larger image down when a size is missing, and the
    // comparison would then fail for a less obvious reason.
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));

    const QString committed = QStringLiteral(VANTOREL_ICON_DIR "/%1x%1/apps/org.vantorel.Vantorel.png").arg(size);
    const QImage expected(committed);
    QVERIFY2(!expected.isNull(), qPrintable(committed));
    // Both premultiplied, as a pixmap keeps them: edges then compare exactly.
    const QImage shown = icon.pixmap(QSize(size, size)).toImage();
    QCOMPARE(shown.size(), QSize(size, size));
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void tst_AppIcon::windowShowsTheApplicationIcon()
{
    WindowFixture f;
    Window1 *w = f.build();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QWindow *native = w->windowHandle();
    QVERIFY(native);
    // Equal cache keys mean shared icon data, which is stricter than looking alike. Two null icons
    // also have equal keys, so the null check below is needed as well.
    QCOMPARE(native->icon().cacheKey(), qApp->windowIcon().cacheKey());
    QVERIFY(!native->icon().isNull());
}

VANTOREL_TEST_MAIN(tst_AppIcon)
#include "tst_appicon.moc"
