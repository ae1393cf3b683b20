#include "menubar1.h"

#include <QtCore/QCoreApplication>
#include <QtWidgets/QMenu>

QPointer<MenuBar1> MenuBar1::s_instance;

MenuBar1 *MenuBar1::instance()
{
    if (!s_instance)
        s_instance = new MenuBar1;
    return s_instance;
}

MenuBar1::MenuBar1()
{
    setObjectName(QStringLiteral("MenuBar1"));

    auto *fileMenu = new QMenu(QStringLiteral("&Fichier"), this);
    fileMenu->setObjectName(QStringLiteral("FileMenu"));
    addMenu(fileMenu);

    auto *quit = new QAction(QStringLiteral("&Quitter"), this);
    quit->setObjectName(QStringLiteral("FileQuit"));
    quit->setMenuRole(QAction::QuitRole);
    // The quit item's own action: it ends the application by itself, with no
    // handler of the program's. QuitRole alone does this only on macOS.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    findChild<QMenu *>(QStringLiteral("FileMenu"), Qt::FindDirectChildrenOnly)->addAction(quit);
}

QMenu *MenuBar1::FileMenu() const
{
    return findChild<QMenu *>(QStringLiteral("FileMenu"), Qt::FindDirectChildrenOnly);
}

QAction *MenuBar1::FileQuit() const
{
    return findChild<QAction *>(QStringLiteral("FileQuit"));
}
