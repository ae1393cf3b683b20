#pragma once

#include "systemtrust.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QSslCertificate>

// A server's chain as Windows' own chain engine (CryptoAPI) and its SSL
// policy judge it, with what a browser refuses beyond them: signatures and
// keys too weak, and a host that only the CN names. Qt's Schannel back end
// verifies no chain by hand, so this is SystemTrust's check on Windows.
namespace WindowsChainTrust {

struct Finding
{
    SystemTrust::Fault fault;
    QSslCertificate certificate; // the one it is wrong with, when known
};

// chain (the server's, its leaf first), presented for host, up to an
// authority of Windows' store or of authorities, today. Every fault found;
// none when accepted. Whatever cannot be verified is a fault too.
QList<Finding> verify(const QList<QSslCertificate> &chain, const QString &host,
                      const QList<QSslCertificate> &authorities);

} // namespace WindowsChainTrust
