#include "scriptedpage.h"

#include <QtGui/QImage>
#include <QtWidgets/QLabel>

ScriptedPage::ScriptedPage(QWidget *parent)
    : m_view(new QLabel(parent))
{
    setParent(m_view);
}

void ScriptedPage::report(const LoadEvent &event)
{
    m_loading = event.kind == PageLoadOutcome::Kind::Started;
    m_url = event.url;
    const auto listeners = m_loads;
    for (const auto &[context, heard] : listeners) {
        if (context)
            heard(event);
    }
}

int ScriptedPage::givePictures(const QImage &image)
{
    const auto pending = std::exchange(m_pictures, {});
    for (const auto &[context, done] : pending) {
        if (context)
            done(image);
    }
    return int(pending.size());
}

void ScriptedPage::giveUp(const QString &reason)
{
    const auto listeners = m_failures;
    for (const auto &[context, heard] : listeners) {
        if (context)
            heard(reason);
    }
}

void ScriptedPage::loseRenderer(const QString &why)
{
    const auto listeners = m_rendererGone;
    for (const auto &[context, heard] : listeners) {
        if (context)
            heard(why);
    }
}

QWidget *ScriptedPage::view() const
{
    return m_view;
}

void ScriptedPage::load(const QUrl &url)
{
    asked.append(url);
}

void ScriptedPage::putBack(const QString &html, const QUrl &)
{
    putBacks.append(html);
}

void ScriptedPage::takeHtml(QObject *context, std::function<void(const QString &)> done)
{
    QMetaObject::invokeMethod(context, [done] { done(QString()); }, Qt::QueuedConnection);
}

void ScriptedPage::takePicture(QObject *context, std::function<void(const QImage &)> done)
{
    m_pictures.append({context, std::move(done)});
}

void ScriptedPage::listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard)
{
    m_loads.append({context, std::move(heard)});
}

void ScriptedPage::listenFailure(QObject *context, std::function<void(const QString &)> heard)
{
    m_failures.append({context, std::move(heard)});
}

void ScriptedPage::listenRendererGone(QObject *context, std::function<void(const QString &)> heard)
{
    m_rendererGone.append({context, std::move(heard)});
}

BookingPage *ScriptedEngine::makePage(QWidget *parent)
{
    auto *made = new ScriptedPage(parent);
    page = made;
    return made;
}
