#include "UserDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace {

std::unique_ptr<TUserDialogs> &DialogsSlot()
{
    static std::unique_ptr<TUserDialogs> dialogs;
    return dialogs;
}

// The Qt dialog itself, not the desktop's: that one may record the chosen
// files in the desktop's recent-documents list.
void ApplyCommon(QFileDialog &dialog, const QString &title, const QString &filter,
                 const QString &defaultExt)
{
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(title);
    dialog.setNameFilters(FilterToNameFilters(filter));
    dialog.setDefaultSuffix(DefaultSuffix(defaultExt));
    dialog.setSizeGripEnabled(true);
}

} // namespace

QStringList FilterToNameFilters(const QString &filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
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
    if (ext.startsWith(QLatin1Char('*')))
        ext.remove(0, 1);
    if (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    return ext;
}

QStringList TQtUserDialogs::GetOpenFileNames(QWidget *parent, const TOpenDialogSettings &settings)
{
    QFileDialog dialog(parent);
    ApplyCommon(dialog, settings.Title, settings.Filter, settings.DefaultExt);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(settings.AllowMultiSelect ? QFileDialog::ExistingFiles
                                                 : QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(settings.EnableSizing);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

bool TQtUserDialogs::GetSaveFileName(QWidget *parent, const TSaveDialogSettings &settings,
                                     TSaveDialogResult &result)
{
    QFileDialog dialog(parent);
    ApplyCommon(dialog, settings.Title, settings.Filter, settings.DefaultExt);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !settings.OverwritePrompt);
    dialog.setSizeGripEnabled(settings.EnableSizing);
    if (!result.FileName.isEmpty())
        dialog.selectFile(result.FileName);
    const QStringList filters = dialog.nameFilters();
    if (result.FilterIndex >= 1 && result.FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[result.FilterIndex - 1]);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    result.FileName = dialog.selectedFiles().constFirst();
    result.FilterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    if (result.FilterIndex < 1)
        result.FilterIndex = 1;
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
    std::unique_ptr<TUserDialogs> previous = std::move(DialogsSlot());
    DialogsSlot() = std::move(dialogs);
    return previous;
}
