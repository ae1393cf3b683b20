// Prints what Qt makes of the system-wide setting, read as Vantorel reads it
// (QSettings in SystemScope): its status, then the address, one a line.
// Qt parses an ini file only when a value is first asked for, so the status
// is taken after the value: before it, a malformed file still says NoError.
#include "settings/serviceaddress.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QSettings>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QSettings system(QSettings::SystemScope, QString::fromLatin1(ServiceAddress::settingsOrganization),
                     QString::fromLatin1(ServiceAddress::settingsApplication));
    const QString address = system.value(QString::fromLatin1(ServiceAddress::valueName)).toString();
    std::printf("status %d\n%s\n", int(system.status()), address.toUtf8().constData());
    return 0;
}
