#pragma once

#include "field/lastpagepicture.h"

#include <QtCore/QDateTime>
#include <QtCore/QLoggingCategory>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcFirstFrame)

// The last sound page's picture over the view from the window's first frame,
// while the web engine starts and the page loads, with a line that says how
// old it is. Which picture, if any, is decided at the first paint, once the
// window has read its app. Gives way to the live view, or stays under the
// offline notice when the service cannot be reached.
class FirstFrame : public QWidget
{
    Q_OBJECT

public:
    using Finder = std::function<std::optional<LastPagePicture::Picture>()>;

    // Over view, under the notice that says the page is old.
    FirstFrame(QWidget *view, QWidget *notice, Finder find);

    // Page de 17 h 05 · mise à jour… ; Page du 13/12 · mise à jour…
    static QString updatingText(const QDateTime &takenAt, const QDateTime &now);

    bool isShowingPicture() const { return isVisible() && !m_picture.image.isNull(); }
    std::optional<qint64> pictureAppId() const;
    std::optional<QDateTime> pictureTakenAt() const;

    // From the place that stood for the view before it existed onto the view,
    // as it is: shown or gone, decided or not.
    void moveOnto(QWidget *view, QWidget *notice);
    QString lineText() const { return m_lineShown ? m_line : QString(); }

public Q_SLOTS:
    // The live view is on screen: the picture goes.
    void drop();
    // The offline notice takes the line's place.
    void setLineShown(bool shown);

Q_SIGNALS:
    void pictureShown(const QDateTime &takenAt);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void decide();
    void takeWindowOver(QWidget *view);

    Finder m_find;
    bool m_decided = false;
    bool m_dropped = false;
    bool m_lineShown = true;
    LastPagePicture::Picture m_picture;
    QString m_line;
};
