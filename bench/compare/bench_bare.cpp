// The floor: an empty 346 x 181 Qt Widgets window in the bottom-right corner,
// no web view. Prints "shown <CLOCK_MONOTONIC seconds>" after its first paint.

#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <cstdio>
#include <ctime>

namespace {

class Bare : public QWidget
{
protected:
    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        // Once the frame has gone out, as the page's beacon waits for a frame.
        QTimer::singleShot(0, this, [] {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            std::printf("shown %.6f\n", double(now.tv_sec) + now.tv_nsec / 1e9);
            std::fflush(stdout);
        });
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Bare window;
    window.setWindowTitle(QStringLiteral("Bare"));
    window.setFixedSize(346, 181);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.right() - 346, area.bottom() - 181);
    }
    window.show();
    return app.exec();
}
