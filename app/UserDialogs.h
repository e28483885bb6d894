#pragma once

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

// The settings of an open-file dialog. Filter is the "Name|pattern|Name|pattern"
// list; DefaultExt may be given as "ext" or "*.ext".
struct TOpenDialogSettings
{
    QString Title;
    QString Filter;
    QString DefaultExt;
    bool AllowMultiSelect = false;
    bool HideReadOnly = false;
    bool EnableSizing = false;
    bool DontAddToRecent = false;
    // Folder the dialog starts in; empty for Qt's choice.
    QString Folder;
};

// The settings of a save dialog.
struct TSaveDialogSettings
{
    QString Title;
    QString Filter;
    QString DefaultExt;
    bool OverwritePrompt = false;
    bool HideReadOnly = false;
    bool EnableSizing = false;
};

// What the user chose in a save dialog.
struct TSaveDialogResult
{
    QString FileName;
    int FilterIndex = 1; // 1-based index of the chosen filter
};

// Everything the windows ask of the user through a dialog. The program uses
// the Qt dialogs (TQtUserDialogs); tests install a fake with SetUserDialogs.
class TUserDialogs
{
public:
    virtual ~TUserDialogs() = default;

    // The chosen files, or an empty list when the user cancels.
    virtual QStringList GetOpenFileNames(QWidget *parent, const TOpenDialogSettings &settings) = 0;
    // False when the user cancels.
    virtual bool GetSaveFileName(QWidget *parent, const TSaveDialogSettings &settings, TSaveDialogResult &result) = 0;
    // An error message box.
    virtual void ShowError(QWidget *parent, const QString &caption, const QString &message) = 0;
    // A Yes/No question; true for Yes. The default is a Qt message box.
    virtual bool Confirm(QWidget *parent, const QString &caption, const QString &question);
    // An information box with rich text. The default is a Qt message box.
    virtual void ShowInformation(QWidget *parent, const QString &caption, const QString &text);
};

class TQtUserDialogs : public TUserDialogs
{
public:
    QStringList GetOpenFileNames(QWidget *parent, const TOpenDialogSettings &settings) override;
    bool GetSaveFileName(QWidget *parent, const TSaveDialogSettings &settings, TSaveDialogResult &result) override;
    void ShowError(QWidget *parent, const QString &caption, const QString &message) override;
};

// The process-wide dialog provider (a TQtUserDialogs until replaced).
TUserDialogs &UserDialogs();
// Installs a provider and returns the previous one.
std::unique_ptr<TUserDialogs> SetUserDialogs(std::unique_ptr<TUserDialogs> dialogs);

// The save dialog of TQtUserDialogs. Qt looks a typed name up relative to the
// process's working directory to decide whether it lacks an extension, so a
// folder of that name there keeps the default suffix off (and the overwrite
// prompt then asks about the wrong file). This dialog adds the suffix itself,
// relative to the folder shown, before Qt takes the name.
class TSaveFileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;
    void accept() override;
};

// `name` with `suffix` added when its last part has no extension and it names
// no existing folder; a relative name counts from `folder`.
QString WithDefaultSuffix(const QString &name, const QDir &folder, const QString &suffix);

// The Qt file dialogs behind TQtUserDialogs: Qt's own dialog (the desktop's
// may add the files to its recent-documents list), the filters, the default
// suffix (added to a name typed without one, whatever the filter), multiple
// selection, the overwrite prompt and the size grip. The save dialog starts
// on the previous choice.
void SetUpOpenDialog(QFileDialog &dialog, const TOpenDialogSettings &settings);
void SetUpSaveDialog(QFileDialog &dialog, const TSaveDialogSettings &settings, const TSaveDialogResult &previous);
// The file name and the 1-based filter chosen in a save dialog.
TSaveDialogResult SaveDialogResult(const QFileDialog &dialog);

// "Comma Separated|*.csv|Tab Delimited|*.txt" as Qt name filters:
// "Comma Separated (*.csv)", "Tab Delimited (*.txt)". "*.*" becomes "*".
QStringList FilterToNameFilters(const QString &filter);
// "*.tv2", ".tv2" and "tv2" all give "tv2".
QString DefaultSuffix(const QString &defaultExt);
