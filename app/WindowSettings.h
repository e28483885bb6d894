#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// What the main window remembers between runs: its size, the split between
// the table and the status log, and the folder of the last opened files. Kept
// in the section [SummaryWindow] of the program's settings INI.
struct TWindowSettings
{
    QSize Size;
    bool Maximized = false;
    QByteArray SplitterState;
    QString LastFolder;

    // The settings INI: TV_MultiFileExport.ini in the user's configuration
    // folder, unless SetFileName chose another file.
    static QString FileName();
    static void SetFileName(const QString &fileName);

    // Reads the section; missing or unreadable keys keep the defaults above.
    // A settings file that cannot be read gives the defaults.
    static TWindowSettings Load();
    // Writes the section, keeping every other line of the file. Raises
    // EIniFileError when the file cannot be written.
    void Save() const;
};
