#pragma once

// Fakes and fixtures of the window tests: a dialog provider that answers from
// queues and records what it was asked, and save files made by our writer.

#include "AverageFrame.h"
#include "DataCollector.h"
#include "ErrorHandler.h"
#include "SaveFile.h"
#include "UserDialogs.h"

#include "SampleDataSets.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

class TFakeDialogs : public TUserDialogs
{
public:
    // Answers of the open dialog, in order; an empty list is a cancel. When
    // the queue is empty the dialog is cancelled.
    std::deque<QStringList> OpenAnswers;
    // Answers of the save dialog; an empty queue cancels.
    std::deque<TSaveDialogResult> SaveAnswers;

    int OpenCalls = 0;
    int SaveCalls = 0;
    TOpenDialogSettings LastOpenSettings;
    TSaveDialogSettings LastSaveSettings;
    QStringList Errors;
    QStringList ErrorCaptions;
    // Runs inside ShowError, like the message box's own event loop would.
    std::function<void()> OnError;
    // Answers of Confirm, in order; an empty queue answers No.
    std::deque<bool> ConfirmAnswers;
    QStringList Questions;
    QStringList Informations;

    QStringList GetOpenFileNames(QWidget *, const TOpenDialogSettings &settings) override
    {
        ++OpenCalls;
        LastOpenSettings = settings;
        if (OpenAnswers.empty())
            return {};
        QStringList answer = OpenAnswers.front();
        OpenAnswers.pop_front();
        return answer;
    }

    bool GetSaveFileName(QWidget *, const TSaveDialogSettings &settings, TSaveDialogResult &result) override
    {
        ++SaveCalls;
        LastSaveSettings = settings;
        if (SaveAnswers.empty())
            return false;
        result = SaveAnswers.front();
        SaveAnswers.pop_front();
        return true;
    }

    void ShowError(QWidget *, const QString &caption, const QString &message) override
    {
        ErrorCaptions << caption;
        Errors << message;
        if (OnError)
            OnError();
    }

    bool Confirm(QWidget *, const QString &, const QString &question) override
    {
        Questions << question;
        if (ConfirmAnswers.empty())
            return false;
        const bool answer = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return answer;
    }

    void ShowInformation(QWidget *, const QString &, const QString &text) override { Informations << text; }
};

// A seeded data set written as a save file. Seeds that agree modulo 200 trace
// the same target.
struct TDemoFile
{
    quint32 Seed = 1;
    qint32 Samples = 360;
    double StartTime = DayCount::Encode(2024, 3, 1, 10, 20, 0);
    double IntervalSeconds = 10.0;
};

inline void WriteDemoFile(const QString &fileName, const TDemoFile &file)
{
    SampleDataSets::TOptions options;
    options.Seed = file.Seed;
    options.Samples = file.Samples;
    options.StartTime = file.StartTime;
    options.IntervalSeconds = file.IntervalSeconds;
    options.Hops = 3;
    options.Routes = 1;
    options.NonAscii = false;
    options.Comments = false;
    std::unique_ptr<TDataCollector> collector = std::make_unique<TDataCollector>();
    SampleDataSets::Build(*collector, options);
    collector->SaveToFile(fileName, SaveFileVersion::Current);
}

// Every test gets fresh fake dialogs, the desktop's error sink (which shows
// the error through the dialogs, as the program installs it) and a new main
// window.
class TWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        auto dialogs = std::make_unique<TFakeDialogs>();
        Dialogs = dialogs.get();
        FPreviousDialogs = SetUserDialogs(std::move(dialogs));
        FPreviousSink = InstallMessageBoxErrorSink();
        Window = new TframeAverages;
        Window->show();
    }

    void TearDown() override
    {
        if (Window)
            delete Window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetErrorSink(std::move(FPreviousSink));
        SetUserDialogs(std::move(FPreviousDialogs));
    }

    QString Path(const QString &name) const { return FDir.filePath(name); }

    // Three consecutive hours of the same target: 10:20 to 13:20.
    QStringList WriteBatch()
    {
        QStringList names;
        for (int i = 0; i < 3; ++i) {
            TDemoFile file;
            file.Seed = 1 + 200 * static_cast<quint32>(i);
            file.StartTime = DayCount::Encode(2024, 3, 1, 10 + i, 20, 0);
            const QString name = Path(QStringLiteral("hour%1.tv2").arg(i));
            WriteDemoFile(name, file);
            names << name;
        }
        return names;
    }

    // Chooses the files in the open dialog and runs "Open...".
    void Open(const QStringList &names)
    {
        Dialogs->OpenAnswers.push_back(names);
        Window->actGenerateData->trigger();
    }

    QStringList LogLines() const { return Window->memoStatusLog->toPlainText().split(QLatin1Char('\n')); }

    TFakeDialogs *Dialogs = nullptr;
    QPointer<TframeAverages> Window;

private:
    QTemporaryDir FDir;
    std::unique_ptr<TUserDialogs> FPreviousDialogs;
    TErrorSink FPreviousSink;
};
