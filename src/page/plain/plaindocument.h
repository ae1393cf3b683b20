#pragma once

#include <QtGui/QTextDocument>

#include <functional>

// The plain page's document: the resources it names are the page's own
// images and nothing else. QTextDocument by itself would read a file:, qrc:
// or relative name from the disk.
class PlainDocument : public QTextDocument
{
    Q_OBJECT

public:
    // images(name): the image the page names, or a null QVariant while it is
    // not there (asked for, refused, or failed).
    PlainDocument(std::function<QVariant(const QUrl &)> images, QObject *parent);

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    std::function<QVariant(const QUrl &)> m_images;
};
