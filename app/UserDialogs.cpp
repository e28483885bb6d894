/*
 * Turns the program's dialog settings into Qt file dialogs and message boxes, and holds the
 * process-wide TUserDialogs provider. The open and save setups both go through ApplyCommon, which
 * converts the pipe-separated filter and the default extension. After exec, SaveDialogResult reads
 * the name and filter back, adding the default suffix with the same rule TSaveFileDialog::accept
 * uses. UserDialogs creates a TQtUserDialogs on first use unless SetUserDialogs installed another.
 */
#include "UserDialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include <algorithm>

namespace {

std::unique_ptr<TUserDialogs> &DialogsSlot()
{
    // A function-local static, so the provider is made on first use and lives until the process
    // ends.
    static std::unique_ptr<TUserDialogs> dialogs;
    return dialogs;
}

// The Qt dialog itself, not the desktop's: that one may record the chosen
// files in the desktop's recent-documents list.
void ApplyCommon(QFileDialog &dialog, const QString &title, const QString &filter, const QString &defaultExt)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // Without a title of its own the dialog keeps Qt's ("Open", "Save As").
    if (!title.isEmpty())
        dialog.setWindowTitle(title);
    dialog.setNameFilters(FilterToNameFilters(filter));
    dialog.setDefaultSuffix(DefaultSuffix(defaultExt));
}

} // namespace

QStringList FilterToNameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Parts come in name and pattern pairs, and a trailing name with no pattern is dropped:
    // "A|*.a;*.b|B" gives only "A (*.a *.b)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString &p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*"))
                p = QStringLiteral("*");
        }
        result << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return result;
}

QString DefaultSuffix(const QString &defaultExt)
{
    QString ext = defaultExt.trimmed();
    // At most one "*" and then one "." are removed, so "*.tv2" gives "tv2" but "..x" gives ".x".
    if (ext.startsWith(QLatin1Char('*')))
        ext.remove(0, 1);
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext;
}

QString WithDefaultSuffix(const QString &name, const QDir &folder, const QString &suffix)
{
    if (suffix.isEmpty() || name.isEmpty())
        return name;
    const QFileInfo info(folder, name);
    // Only the last path part is checked for a dot, so "v1.0/report" still gets the suffix; a
    // relative name is checked against `folder`, so an existing folder of that name there keeps
    // its name.
    if (info.fileName().contains(QLatin1Char('.')) || info.isDir())
        return name;
    return name + QLatin1Char('.') + suffix;
}

void TSaveFileDialog::accept()
{
    // "fileNameEdit" is the name field of Qt's own dialog. Quoted lists of
    // names are left to Qt.
    auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // The suffix goes on before QFileDialog::accept, so Qt's overwrite check sees the final name.
    if (edit && acceptMode() == AcceptSave && !edit->text().contains(QLatin1Char('"')))
        edit->setText(WithDefaultSuffix(edit->text(), directory(), defaultSuffix()));
    QFileDialog::accept();
}

void SetUpOpenDialog(QFileDialog &dialog, const TOpenDialogSettings &settings)
{
    ApplyCommon(dialog, settings.Title, settings.Filter, settings.DefaultExt);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(settings.AllowMultiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(settings.EnableSizing);
    if (!settings.Folder.isEmpty())
        dialog.setDirectory(settings.Folder);
}

void SetUpSaveDialog(QFileDialog &dialog, const TSaveDialogSettings &settings, const TSaveDialogResult &previous)
{
    ApplyCommon(dialog, settings.Title, settings.Filter, settings.DefaultExt);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The option is set or cleared on every call, following the setting.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.OverwritePrompt);
    dialog.setSizeGripEnabled(settings.EnableSizing);
    // The filter first: choosing a filter gives the name in the dialog the
    // filter's extension.
    const QStringList filters = dialog.nameFilters();
    // FilterIndex is 1-based; 0 or a value beyond the list leaves Qt's default filter.
    if (previous.FilterIndex >= 1 && previous.FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[previous.FilterIndex - 1]);
    if (!previous.FileName.isEmpty())
        dialog.selectFile(previous.FileName);
}

TSaveDialogResult SaveDialogResult(const QFileDialog &dialog)
{
    TSaveDialogResult result;
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty())
        result.FileName = WithDefaultSuffix(files.constFirst(), dialog.directory(), dialog.defaultSuffix());
    // indexOf gives -1 when the selected filter is not in the list, which becomes 1.
    result.FilterIndex = std::max(1, static_cast<int>(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1);
    return result;
}

QStringList TQtUserDialogs::GetOpenFileNames(QWidget *parent, const TOpenDialogSettings &settings)
{
    QFileDialog dialog(parent);
    SetUpOpenDialog(dialog, settings);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

bool TQtUserDialogs::GetSaveFileName(QWidget *parent, const TSaveDialogSettings &settings, TSaveDialogResult &result)
{
    TSaveFileDialog dialog(parent);
    SetUpSaveDialog(dialog, settings, result);
    // An accepted dialog with no selection counts as a cancel, and `result` keeps the previous
    // choice.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    result = SaveDialogResult(dialog);
    return true;
}

void TQtUserDialogs::ShowError(QWidget *parent, const QString &caption, const QString &message)
{
    QMessageBox::critical(parent, caption, message);
}

TUserDialogs &UserDialogs()
{
    std::unique_ptr<TUserDialogs> &slot = DialogsSlot();
    if (!slot)
        slot = std::make_unique<TQtUserDialogs>();
    return *slot;
}

std::unique_ptr<TUserDialogs> SetUserDialogs(std::unique_ptr<TUserDialogs> dialogs)
{
    // Moving out of the slot empties it, so installing null makes the next UserDialogs() call
    // create a fresh TQtUserDialogs.
    std::unique_ptr<TUserDialogs> previous = std::move(DialogsSlot());
    DialogsSlot() = std::move(dialogs);
    return previous;
}

bool TUserDialogs::Confirm(QWidget *parent, const QString &caption, const QString &question)
{
    // No is the default button; any answer but Yes gives false.
    return QMessageBox::question(parent, caption, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
}

void TUserDialogs::ShowInformation(QWidget *parent, const QString &caption, const QString &text)
{
    QMessageBox::about(parent, caption, text);
}
