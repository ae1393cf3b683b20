#pragma once

#include <QtWidgets/QApplication>

// The application object; its version data can be read back as properties.
class App : public QApplication
{
    Q_OBJECT
    Q_PROPERTY(int MajorVersion READ MajorVersion CONSTANT)
    Q_PROPERTY(int MinorVersion READ MinorVersion CONSTANT)
    Q_PROPERTY(int BugVersion READ BugVersion CONSTANT)
    Q_PROPERTY(int StageCode READ StageCode CONSTANT)
    Q_PROPERTY(int NonReleaseVersion READ NonReleaseVersion CONSTANT)
    Q_PROPERTY(QString ShortVersion READ ShortVersion CONSTANT)
    Q_PROPERTY(QString LongVersion READ LongVersion CONSTANT)
    Q_PROPERTY(QString Copyright READ LongVersion CONSTANT)
    Q_PROPERTY(QString PackageInfo READ PackageInfo CONSTANT)
    Q_PROPERTY(QString Description READ PackageInfo CONSTANT)

public:
    enum Stage { Development = 0, Alpha = 1, Beta = 2, Final = 3 };

    App(int &argc, char **argv);
    // Closes the web profile while the web engine still runs, so that it
    // writes the session's cookies; the windows are gone by then.
    ~App() override;

    int MajorVersion() const { return 1; }
    int MinorVersion() const { return 0; }
    int BugVersion() const { return 0; }
    int StageCode() const { return Development; }
    int NonReleaseVersion() const { return 0; }
    QString ShortVersion() const { return QStringLiteral("3"); }
    QString LongVersion() const { return {}; }
    static QString PackageInfo();

private:
    void installFrenchTranslations();
    // The platform (Xwayland where the corner needs it), how the page is
    // drawn and the page's accessibility, in the environment Qt and the web engine read at start.
    static void applyEarlyEnvironment();

public:
    // Call before the App exists: the platform, per-monitor high-DPI, what the
    // web engine needs, and the system's proxy configuration for every request.
    static void prepare();
};
