#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QMenuBar>

// The application's one menu bar: "&Fichier" holding "&Quitter", nothing else.
class MenuBar1 : public QMenuBar
{
    Q_OBJECT

public:
    // The shared instance, built on first use. A main window that takes it
    // owns it from then on; once that window is gone the next call builds a
    // fresh one.
    static MenuBar1 *instance();

    QMenu *FileMenu() const;
    QAction *FileQuit() const;

private:
    MenuBar1();

    static QPointer<MenuBar1> s_instance;
};
