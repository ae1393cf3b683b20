#pragma once

#include <QtWidgets/QTextBrowser>

#include <functional>

class QLabel;

// The plain page's view: Qt's rich text, which fetches nothing by itself
// (no file, no stylesheet, no address it resolves on its own), and a line
// along its bottom edge, outside the page's text, saying that the page is
// shown in its plain form.
class PlainBrowser : public QTextBrowser
{
    Q_OBJECT

public:
    // images: as PlainDocument's.
    PlainBrowser(const QString &line, std::function<QVariant(const QUrl &)> images, QWidget *parent);

    QLabel *line() const { return m_line; }

    QVariant loadResource(int type, const QUrl &name) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int lineHeight() const;
    void placeLine();

    QLabel *m_line;
    const QString m_lineText;
};
