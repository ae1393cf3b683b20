// The floor for a start that shows nothing: an empty QCoreApplication that
// ends at once, against which `vantorel --version` and a start that hands
// over to the running window are weighed.

#include <QtCore/QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    return 0;
}
