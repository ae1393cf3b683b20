// How long a reply of the service takes to become the app list: the parse
// alone, and the parse plus the fill of a list box set up like the window's.
// Also checks the cost grows in step with the reply, on realistic replies and
// on shapes a broken or hostile server could send. Prints figures only.
//
//   QT_QPA_PLATFORM=offscreen bench_applist [samples]

#include "appid.h"
#include "applist.h"
#include "tagextractor.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QList>
#include <QtCore/QLocale>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int samples = 7;
volatile qsizetype sink = 0; // keeps the optimiser from dropping unused results

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Median time of one call. Each sample repeats the call until it lasts at
// least 20 ms, so that short calls are not lost in the clock's resolution;
// the repeat count is fixed once, before the samples.
double medianSeconds(const std::function<void()> &call)
{
    int repeats = 1;
    for (;;) {
        const auto start = Clock::now();
        for (int i = 0; i < repeats; ++i)
            call();
        if (seconds(Clock::now() - start) >= 0.02 || repeats >= (1 << 20))
            break;
        repeats *= 2;
    }
    std::vector<double> times;
    for (int s = 0; s < samples; ++s) {
        const auto start = Clock::now();
        for (int i = 0; i < repeats; ++i)
            call();
        times.push_back(seconds(Clock::now() - start) / repeats);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

const QString header = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");

const QStringList names{
    QStringLiteral("Cytomètre en flux Fortessa"),
    QStringLiteral("Trieur de cellules Aria"),
    QStringLiteral("Microscope confocal Leica SP8"),
    QStringLiteral("Chromatographe liquide Vanquish"),
    QStringLiteral("Séquenceur NextSeq"),
    QStringLiteral("Hotte à flux laminaire"),
    QStringLiteral("Chambre froide « 4 °C »"),
    QStringLiteral("Centrifugeuse ultra-rapide Optima"),
    QStringLiteral("Lecteur de plaques Synergy"),
    QStringLiteral("Station de cryo-préparation"),
};

QString appElement(int i)
{
    return QStringLiteral("  <app><nom>") + names.at(i % names.size()) + QStringLiteral(" n° ")
           + QString::number(i / names.size() + 1) + QStringLiteral("</nom><id>")
           + QString::number(i + 2) + QStringLiteral("</id></app>\n");
}

QString reply(int apps)
{
    QString r = header + QStringLiteral("<apps>\n");
    for (int i = 0; i < apps; ++i)
        r += appElement(i);
    return r + QStringLiteral("</apps>\n");
}

qint64 middleId(int apps) { return apps / 2 + 2; }

// The window's list box, as far as a fill is concerned.
class ListBox
{
public:
    ListBox()
    {
        m_tree.setColumnCount(3);
        m_tree.setHeaderLabels({QStringLiteral("Nom"), QStringLiteral("id"), QString()});
        m_tree.setColumnHidden(1, true);
        m_tree.setColumnHidden(2, true);
        m_tree.header()->setSectionResizeMode(QHeaderView::Fixed);
        m_tree.header()->setSectionResizeMode(0, QHeaderView::Stretch);
        m_tree.setRootIsDecorated(false);
        m_tree.setItemsExpandable(false);
        m_tree.setUniformRowHeights(true);
        m_tree.setAllColumnsShowFocus(true);
        m_tree.setSelectionMode(QAbstractItemView::SingleSelection);
        m_tree.setSelectionBehavior(QAbstractItemView::SelectRows);
        m_tree.setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_tree.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_tree.resize(297, 100);
        m_tree.show();
        QCoreApplication::processEvents();
    }

    // Same steps as the window's fill.
    void configApp(const QString &data, qint64 idApp)
    {
        m_tree.clear();
        const QList<AppEntry> entries = AppList::parse(data);
        QList<QTreeWidgetItem *> rows;
        rows.reserve(entries.size());
        for (const AppEntry &entry : entries)
            rows.append(new QTreeWidgetItem(QStringList{entry.name, entry.idText}));
        m_tree.addTopLevelItems(rows);
        const qsizetype selected = AppList::selectedRow(entries, AppId::toText(idApp));
        if (selected >= 0)
            m_tree.setCurrentItem(rows.at(selected));
    }

    int rowCount() const { return m_tree.topLevelItemCount(); }
    QString currentId() const
    {
        return m_tree.currentItem() ? m_tree.currentItem()->text(1) : QString();
    }

private:
    QTreeWidget m_tree;
};

double parseTime(const QString &data)
{
    return medianSeconds([&] { sink = sink + AppList::parse(data).size(); });
}

// Walking with the QString overload converts the whole reply on every call;
// shown for contrast only, AppList::parse does not walk that way.
double qstringWalkTime(const QString &data)
{
    return medianSeconds([&] {
        qint64 pos = 0;
        qsizetype n = 0;
        while (!TagExtractor::parseXml(QStringLiteral("app"), data, pos).isEmpty())
            ++n;
        sink = sink + n;
    });
}

void fail(const char *what)
{
    std::fprintf(stderr, "bench_applist: %s\n", what);
    std::exit(1);
}

QString human(double s)
{
    if (s < 1e-3)
        return QString::number(s * 1e6, 'f', 1) + QStringLiteral(" µs");
    if (s < 1)
        return QString::number(s * 1e3, 'f', 2) + QStringLiteral(" ms");
    return QString::number(s, 'f', 2) + QStringLiteral(" s");
}

QString rate(double perSecond)
{
    if (perSecond >= 1e6)
        return QString::number(perSecond / 1e6, 'f', 2) + QStringLiteral(" M");
    if (perSecond >= 1e3)
        return QString::number(perSecond / 1e3, 'f', 1) + QStringLiteral(" k");
    return QString::number(perSecond, 'f', 0);
}

void print(const QString &line) { std::printf("%s\n", line.toUtf8().constData()); }


} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1)
        samples = std::max(1, std::atoi(argv[1]));
    std::printf("median of %d samples per figure; platform %s\n\n", samples,
                QGuiApplication::platformName().toUtf8().constData());

    ListBox listBox;

    print(QStringLiteral("| apps | reply | parse / reply | parse rows/s | parse+fill / reply | parse+fill rows/s | +event loop / reply |"));
    print(QStringLiteral("|-----:|------:|--------------:|-------------:|-------------------:|------------------:|--------------------:|"));
    std::vector<std::pair<int, double>> parseTimes;
    for (const int apps : {10, 1000, 10000, 100000}) {
        const QString data = reply(apps);
        const qint64 id = middleId(apps);

        // the figures count only if the fill is the real one
        if (AppList::parse(data).size() != apps)
            fail("parse lost rows");
        listBox.configApp(data, id);
        if (listBox.rowCount() != apps || listBox.currentId() != AppId::toText(id))
            fail("fill lost rows or the selection");

        const double parse = parseTime(data);
        const double fill = medianSeconds([&] { listBox.configApp(data, id); });
        const double shown = medianSeconds([&] {
            listBox.configApp(data, id);
            QCoreApplication::processEvents(); // layout and paint, offscreen
        });
        parseTimes.emplace_back(apps, parse);
        print(QStringLiteral("| %1 | %2 KiB | %3 | %4 | %5 | %6 | %7 |")
                  .arg(QLocale::c().toString(apps))
                  .arg(data.toUtf8().size() / 1024.0, 0, 'f', 1)
                  .arg(human(parse), rate(apps / parse), human(fill), rate(apps / fill),
                       human(shown)));
    }

    std::printf("\nparse growth on realistic replies (x10 apps should cost about x10):\n");
    for (size_t i = 1; i < parseTimes.size(); ++i)
        std::printf("  %d -> %d apps: x%.1f\n", parseTimes[i - 1].first, parseTimes[i].first,
                    parseTimes[i].second / parseTimes[i - 1].second);

    // Shapes a broken or hostile server could send, each at two sizes ten
    // times apart: the cost must grow about ten times, not a hundred.
    struct Shape
    {
        const char *name;
        std::function<QString(int)> make;
        int expectedRows;
        int n = 10000;
    };
    const QString filler = QStringLiteral("<p>Le serveur de réservations est en maintenance, "
                                          "réessayez après la mise à jour.</p>\n");
    const std::vector<Shape> shapes{
        {"openings without closings", [](int n) {
             QString r = header + QStringLiteral("<apps>\n");
             for (int i = 0; i < n; ++i)
                 r += QStringLiteral("  <app><nom>") + names.at(i % names.size())
                      + QStringLiteral("</nom><id>") + QString::number(i) + QStringLiteral("</id>\n");
             return r;
         }, 0},
        {"long text before 10 apps", [&](int n) {
             QString r = header;
             for (int i = 0; i < n; ++i)
                 r += filler;
             return r + reply(10);
         }, 10, 5000},
        // The same at twice the size: the parse's two code-point copies of the
        // reply (8 bytes a character) then pass glibc's 32 MiB mmap ceiling, so
        // the large one gets fresh pages from the kernel on every parse while
        // the small one reuses warm heap. Not the search: see the README.
        {"long text before 10 apps, past 32 MiB", [&](int n) {
             QString r = header;
             for (int i = 0; i < n; ++i)
                 r += filler;
             return r + reply(10);
         }, 10, 10000},
        {"stray closings before 10 apps", [](int n) {
             return header + QStringLiteral("</app>").repeated(n) + reply(10);
         }, 0},
        {"one app with a huge name", [](int n) {
             return header + QStringLiteral("<app><nom>") + names.at(0).repeated(n)
                    + QStringLiteral("</nom><id>2</id></app>");
         }, 1},
        {"nested openings, one closing", [](int n) {
             return header + QStringLiteral("<app>").repeated(n)
                    + QStringLiteral("<nom>Trieur</nom><id>3</id></app>");
         }, 1},
        {"near misses (<ap<ap...)", [](int n) {
             return header + QStringLiteral("<ap</ap<a</a").repeated(n) + reply(10);
         }, 10},
    };
    std::printf("\n| shape | size n | reply | parse | size 10n | reply | parse | ratio |\n");
    std::printf("|-------|-------:|------:|------:|---------:|------:|------:|------:|\n");
    for (const Shape &shape : shapes) {
        const int n = shape.n;
        const QString small = shape.make(n);
        const QString large = shape.make(10 * n);
        if (AppList::parse(small).size() != shape.expectedRows
            || AppList::parse(large).size() != shape.expectedRows)
            fail(shape.name);
        const double ts = parseTime(small);
        const double tl = parseTime(large);
        print(QStringLiteral("| %1 | %2 | %3 KiB | %4 | %5 | %6 KiB | %7 | x%8 |")
                  .arg(QString::fromUtf8(shape.name))
                  .arg(n)
                  .arg(small.toUtf8().size() / 1024.0, 0, 'f', 0)
                  .arg(human(ts))
                  .arg(10 * n)
                  .arg(large.toUtf8().size() / 1024.0, 0, 'f', 0)
                  .arg(human(tl))
                  .arg(tl / ts, 0, 'f', 1));
    }

    std::printf("\nfor contrast, a caller walking with the QString overload of parseXml\n"
                "(converts the whole reply on every call, so it grows with the square):\n");
    std::vector<std::pair<int, double>> walkTimes;
    for (const int apps : {100, 1000, 3000}) {
        const double t = qstringWalkTime(reply(apps));
        walkTimes.emplace_back(apps, t);
        std::printf("  %6d apps: %s%s\n", apps, human(t).toUtf8().constData(),
                    walkTimes.size() > 1
                        ? QStringLiteral("  (x%1)").arg(t / walkTimes[walkTimes.size() - 2].second, 0, 'f', 1).toUtf8().constData()
                        : "");
    }
    return 0;
}
