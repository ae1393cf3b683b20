// Saves the preference file over and over until killed, alternating between
// two texts, so that a test can kill it in the middle of a save.
#include "settings/preferencefile.h"

#include <QtCore/QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: prefwriter <file> <text> <other text>\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString texts[2] = {QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])};
    std::printf("ready\n");
    std::fflush(stdout);
    for (quint64 i = 0;; ++i) {
        const QString error = PreferenceFile::write(path, texts[i % 2]);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
}
