// What one load of the plain page costs on pages a service, or anyone in its
// name, could send, and what its images hold across reloads. Prints figures
// only; it passes or fails nothing.
//
//   bench_plainpage [layout|images|all] [samples=3]
//
// layout: each page put on the plain page (as a put-back: no network), then
// laid out whole (QAbstractTextDocumentLayout::documentSize finishes what Qt
// would otherwise lay out later, piece by piece), the median of the samples;
// "Qt alone" is the same page given straight to a QTextBrowser, as the plain
// page did before it bounded what Qt lays out, where that ends at all.
// images: ten reloads of a page of sixteen 4096 × 4096 images whose addresses
// change at every load, against the local reservation service: the process's
// resident memory and its heap in use after each.
//
// It uses the page's interface alone, so that it builds against older
// versions of the page too.

#include "localreservationservice.h"
#include "page/plain/plainpage.h"
#include "service/systemtrust.h"

#if __has_include("page/plain/plainmarkup.h")
#include "page/plain/plainmarkup.h"
#define BENCH_HAS_MARKUP 1
// Every load is bounded: each page is put on it, however it nests.
#define BENCH_LOAD_ANYWAY 1
#else
// A page before its bounds: only what Qt alone lays out too.
#define BENCH_LOAD_ANYWAY 0
#endif

#include <QtCore/QBuffer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QImage>
#include <QtGui/QTextDocument>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QTextBrowser>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

QByteArray nestedTables(int levels, const QByteArray &text)
{
    return QByteArray("<table><tr><td>").repeated(levels) + text + QByteArray("</td></tr></table>").repeated(levels);
}

QByteArray rows(int count, int cells, int textBytes)
{
    // Words, so that a cell's text wraps as a page's does.
    const QByteArray text = QByteArray("reserve ").repeated(textBytes / 8 + 1).left(textBytes);
    QByteArray html = "<table>";
    for (int row = 0; row < count; ++row) {
        html += "<tr>";
        for (int cell = 0; cell < cells; ++cell)
            html += "<td>" + QByteArray::number(row) + ' ' + text + "</td>";
        html += "</tr>";
    }
    return html + "</table>";
}

// Three tables one inside the other, around a table of count rows.
QByteArray deepRows(int count, int cells, int textBytes)
{
    return QByteArray("<table><tr><td>").repeated(3) + rows(count, cells, textBytes)
        + QByteArray("</td></tr></table>").repeated(3);
}

QByteArray filled(const QByteArray &unit, qint64 bytes)
{
    return unit.repeated(int(bytes / unit.size()));
}

struct Shape
{
    const char *name;
    QByteArray html;
    bool qtAlone; // Qt alone ends in a time worth waiting for
};

std::vector<Shape> shapes()
{
    const qint64 mib2 = PlainPage::maxPageBytes - 1024;
    std::vector<Shape> all;
    all.push_back({"the local service's booking", LocalReservationService::nextBookingPage(7), true});
    for (int levels : {4, 8, 10, 12, 14})
        all.push_back({nullptr, nestedTables(levels, "Réservé"), true});
    all.push_back({nullptr, nestedTables(20, "Réservé"), false});
    all.push_back({nullptr, nestedTables(3000, "Réservé"), false});
    all.push_back({"a table of 20,000 rows of 3 cells (1.8 MB)", rows(20000, 3, 14), true});
    all.push_back({"a table of 500 rows of 4 cells of one byte", rows(500, 4, 1), true});
    all.push_back({"a table of 1,333 rows of 3 cells, 400 bytes each (1.6 MB)", rows(1333, 3, 400), true});
    all.push_back({"3 tables around one of 166 rows of 3 cells, 400 bytes each", deepRows(166, 3, 400), true});
    all.push_back({"5,000 tables of one cell side by side", filled("<table><tr><td>x</td></tr></table>", 170000), true});
    all.push_back({"one cell spanning 20,000 columns, then 4,000 rows",
                   "<table><tr><td colspan=20000>x</td></tr>" + filled("<tr><td>y</td></tr>", 4000 * 19) + "</table>",
                   false});
    // Every bound reached in one page: the style sheet, a table of 2,000
    // cells, one of long text, then paragraphs to the element bound.
    {
        QByteArray all8 = "<style>";
        for (int rule = 0; all8.size() < 8 * 1024 - 64; ++rule)
            all8 += ".c" + QByteArray::number(rule) + " p span{color:#123}";
        all8 += "</style>" + rows(500, 4, 1) + rows(160, 2, 400)
            + filled("<p class=c1><span>Réservé</span></p>", 600000);
        all.push_back({"every bound at once: 8 KiB of style, two tables, paragraphs", all8, true});
    }
    all.push_back({"3,000 lists one inside the other (54 KB)", QByteArray("<ul><li>").repeated(3000) + "x", true});
    all.push_back({"lists one inside the other, 2 MiB", filled("<ul><li>", mib2), false});
    all.push_back({"divs one inside the other, 2 MiB", filled("<div>", mib2), false});
    all.push_back({"paragraphs, 2 MiB", filled("<p>Réservé par Camille Martin, lundi.</p>", mib2), true});
    all.push_back({"line breaks, 2 MiB", filled("<br>", mib2), true});
    all.push_back({"one paragraph of text, 2 MiB", "<p>" + filled("réservé ", mib2) + "</p>", true});
    for (int kib : {15, 60}) {
        QByteArray styled = "<style>";
        for (int rule = 0; styled.size() < kib * 1024; ++rule)
            styled += ".c" + QByteArray::number(rule) + " p span{color:#123}";
        styled += "</style>" + filled("<p class=c1><span>x</span></p>", mib2 - styled.size());
        all.push_back({kib == 15 ? "15 KiB of style rules over 2 MiB of elements"
                                 : "60 KiB of style rules over 2 MiB of elements",
                       styled, kib == 15});
    }
    return all;
}

QString nameOf(const Shape &shape)
{
    if (shape.name)
        return QString::fromUtf8(shape.name);
    const int levels = shape.html.count("<table>");
    return QStringLiteral("%1 tables one inside the other (%2 bytes)").arg(levels).arg(shape.html.size());
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The page's whole layout, finished.
void laidOut(QTextBrowser *view)
{
    (void)view->document()->documentLayout()->documentSize();
}

void layout(int samples)
{
    const QUrl base(QStringLiteral("https://127.0.0.1/squelettes/intranet/reservations-plateformes-vantorel.php"));
    QNetworkAccessManager http;
    QWidget parent;
    parent.resize(346, 150);
    auto *page = new PlainPage(&http, QStringLiteral("banc d'essai"), &parent);
    auto *view = qobject_cast<QTextBrowser *>(page->view());
    view->resize(346, 150);
    parent.show();
    std::printf("%-62s %10s %12s %12s %12s\n", "page", "bytes", "bound", "one load", "Qt alone");
    for (const Shape &shape : shapes()) {
        const QString html = QString::fromUtf8(shape.html);
        std::vector<double> bound, load, alone;
        for (int sample = 0; sample < samples; ++sample) {
            QElapsedTimer timer;
#ifdef BENCH_HAS_MARKUP
            timer.start();
            const PlainMarkup::Bounded bounded = PlainMarkup::bound(html);
            bound.push_back(timer.nsecsElapsed() / 1e6);
#endif
            if (shape.qtAlone || BENCH_LOAD_ANYWAY) {
                timer.start();
                page->putBack(html, base);
                laidOut(view);
                load.push_back(timer.nsecsElapsed() / 1e6);
                QCoreApplication::processEvents();
            }
            if (shape.qtAlone && sample == 0) {
                // Shown, as the page is: laid out at the view's width.
                QTextBrowser plain;
                plain.resize(346, 150);
                plain.show();
                QCoreApplication::processEvents();
                timer.start();
                plain.setHtml(html);
                laidOut(&plain);
                alone.push_back(timer.nsecsElapsed() / 1e6);
            }
        }
        auto figure = [](const std::vector<double> &values) {
            return values.empty() ? QByteArray("–") : QByteArray::number(median(values), 'f', 1) + " ms";
        };
        std::printf("%-62s %10lld %12s %12s %12s\n", nameOf(shape).toUtf8().constData(),
                    static_cast<long long>(shape.html.size()), figure(bound).constData(), figure(load).constData(),
                    shape.qtAlone ? figure(alone).constData() : "not run");
        std::fflush(stdout);
    }
    page->putBack(QString(), QUrl());
}

// What the heap holds, its large blocks (mapped apart, as a decoded image's are) included.
long long heapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<long long>((info.uordblks + info.hblkhd) >> 20);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void images()
{
    LocalReservationService::trustAuthorityForNetworkAccess();
    LocalReservationService service;
    if (!service.start())
        qFatal("no port for the local reservation service");
    QImage picture(4096, 4096, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    picture = QImage();
    for (int i = 0; i < PlainPage::maxImages; ++i)
        service.answerPath(QStringLiteral("/img/n%1.png").arg(i), {.body = png, .contentType = "image/png"});

    QNetworkAccessManager http;
    SystemTrust::guard(&http);
    int imagesEnded = 0;
    QObject::connect(&http, &QNetworkAccessManager::finished, [&imagesEnded](QNetworkReply *reply) {
        imagesEnded += reply->url().path().startsWith(QLatin1String("/img/"));
    });
    QWidget parent;
    parent.resize(346, 150);
    auto *page = new PlainPage(&http, QStringLiteral("banc d'essai"), &parent);
    page->view()->resize(346, 150);
    parent.show();
    QObject context;
    bool ended = false;
    page->listenLoads(&context, [&ended](const BookingPage::LoadEvent &event) {
        ended = ended || event.kind != PageLoadOutcome::Kind::Started;
    });
    const QUrl address(service.endpoint() + QStringLiteral("?vantorel=7"));
    std::printf("16 images of 4096 × 4096 (PNG of %lld bytes) whose addresses change at every load\n",
                static_cast<long long>(png.size()));
    std::printf("%8s %14s %14s\n", "reload", "resident", "heap in use");
    std::printf("%8s %11lld MiB %11lld MiB\n", "before", residentKiB() / 1024, heapMiB());
    for (int reload = 1; reload <= 10; ++reload) {
        QByteArray body = "<p>Réservé par Inès</p>";
        for (int i = 0; i < PlainPage::maxImages; ++i)
            body += "<img src=\"/img/n" + QByteArray::number(i) + ".png?v=" + QByteArray::number(reload) + "\">";
        service.answerNext({.body = body, .contentType = "text/html; charset=utf-8"});
        ended = false;
        const int before = imagesEnded;
        page->load(address);
        if (!QTest::qWaitFor([&] { return ended && imagesEnded - before >= PlainPage::maxImages; }, 120000))
            std::printf("reload %d: the images did not all come\n", reload);
        QTest::qWait(200);
        std::printf("%8d %11lld MiB %11lld MiB\n", reload, residentKiB() / 1024, heapMiB());
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("all");
    const int samples = argc > 2 ? qMax(1, atoi(argv[2])) : 3;
    if (what == QLatin1String("layout") || what == QLatin1String("all"))
        layout(samples);
    if (what == QLatin1String("images") || what == QLatin1String("all"))
        images();
    return 0;
}
