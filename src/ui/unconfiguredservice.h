#pragma once

#include <QtCore/QString>

class BookingPage;
class QAbstractScrollArea;

// The service's address may be one that nothing must be asked of: the
// reserved example host a build defaults to when no source set an address,
// or an address refused at start (its refusal says which setting and why).
// Then the page and the app list say so in French, each in a line, and no
// host is asked anything: neither the page nor the list.
class UnconfiguredService
{
public:
    // True when the address is on the example host the build defaults to.
    static bool isExampleAddress(const QString &mainUrl);

    // What the page and the list say instead of asking anything; empty when
    // mainUrl may be asked. refusal: the refusal line of the address, if any.
    static QString notice(const QString &mainUrl, const QString &refusal);

    // That no service was configured, and where an administrator sets one.
    static QString unconfiguredText(const QString &whereToSet);

    // When notice() has something to say, keeps page (if there is one) from
    // loading anything but it, and shows it in the list's area too. Returns
    // whether it did: the caller then asks nothing of mainUrl either.
    static bool hold(const QString &mainUrl, const QString &refusal, BookingPage *page,
                     QAbstractScrollArea *list);

    // The notice as the page shows it, fitted to the 296 x 95 page area.
    static QString noticeHtml(const QString &notice);
};
