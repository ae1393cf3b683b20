#include "unconfiguredservice.h"

#include "settings/serviceaddress.h"
#include "page/bookingpage.h"
#include "vantorelconfig.h"

#include <QtCore/QEvent>
#include <QtCore/QUrl>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QLabel>

namespace {

QString exampleHost()
{
    return QUrl(QString::fromUtf8(VantorelConfig::exampleServiceUrl)).host();
}

// A line over the whole list area; the list stays empty below it.
QLabel *listLine(QAbstractScrollArea *list, const QString &text)
{
    auto *line = new QLabel(text, list->viewport());
    line->setObjectName(QStringLiteral("UnconfiguredServiceLine"));
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    line->setMargin(4);
    line->setFocusPolicy(Qt::NoFocus);
    line->setAccessibleName(text);
    line->setGeometry(list->viewport()->rect());
    line->show();
    return line;
}

} // namespace

bool UnconfiguredService::isExampleAddress(const QString &mainUrl)
{
    const QString host = QUrl(mainUrl).host();
    return !host.isEmpty() && host == exampleHost();
}

QString UnconfiguredService::notice(const QString &mainUrl, const QString &refusal)
{
    if (!refusal.isEmpty())
        return refusal;
    if (isExampleAddress(mainUrl))
        return unconfiguredText(ServiceAddress::whereToSet());
    return {};
}

QString UnconfiguredService::unconfiguredText(const QString &whereToSet)
{
    return QStringLiteral("Aucun service de réservation n'a été configuré : indiquez son adresse dans %1, "
                          "ou avec --service.")
        .arg(whereToSet);
}

bool UnconfiguredService::hold(const QString &mainUrl, const QString &refusal, BookingPage *page,
                               QAbstractScrollArea *list)
{
    const QString text = notice(mainUrl, refusal);
    if (text.isEmpty())
        return false;
    if (page)
        page->hold(noticeHtml(text));
    QLabel *line = listLine(list, text);
    // The viewport is sized once the window is laid out.
    class Follower : public QObject
    {
    public:
        explicit Follower(QLabel *line) : QObject(line), m_line(line) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize)
                m_line->setGeometry(m_line->parentWidget()->rect());
            return false;
        }

    private:
        QLabel *m_line;
    };
    list->viewport()->installEventFilter(new Follower(line));
    return true;
}

QString UnconfiguredService::noticeHtml(const QString &notice)
{
    // Long paths and registry keys have no spaces: let them break anywhere
    // rather than run past the 296 pixels.
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Vantorel</title></head>"
               "<body style=\"font-family: sans-serif; font-size: 9pt; margin: 4px 6px; overflow-wrap: anywhere\">"
               "<p style=\"margin: 0\">%1</p></body></html>")
        .arg(notice.toHtmlEscaped());
}
