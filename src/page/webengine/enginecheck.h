#pragma once

#include <QtCore/QString>

// What Qt WebEngine needs on disk to start, for a build whose page module is
// Qt WebEngine's (nothing is looked for otherwise), looked for where the engine
// looks, before its module is loaded: the engine ends the whole process
// (qFatal) when its helper process or its resources are missing, and gives a
// blank page when its helper cannot run. The program asks the same Qt Core as
// the engine does (QLibraryInfo, qt.conf, the program's folder), so it needs
// no engine library for this.
namespace EngineCheck {

struct Found
{
    // In French, for the page's place, when the engine cannot start; empty
    // otherwise.
    QString problem;
    // The files the engine will take, where found.
    QString helper;
    QString resources;
};

Found look();

// Why the engine would end the process as it starts, where that shows
// beforehand (in French, a sentence of its own): as root, Chromium refuses to
// run inside its sandbox. Empty otherwise.
QString endsTheProcessBecause();

} // namespace EngineCheck
