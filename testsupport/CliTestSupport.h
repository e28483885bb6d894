#pragma once

// Runs the tvexport program built beside these tests, with the time zone and
// locale pinned, and reads what it prints.
//
// For test programs that define TVEXPORT_PROGRAM, the path of the program.

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace CliTests {

using json = nlohmann::ordered_json;

// What one run of the program gave: its exit code (-1 when it did not
// finish normally), standard output and standard error.
struct TRun
{
    int ExitCode = -1;
    QByteArray Out;
    QString Err;
};

// Runs any program (a peer tool, a wrapper) in the given environment and
// waits up to two minutes for it.
inline TRun RunProcess(const QString &program, const QStringList &args,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, args);
    TRun run;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        run.Err = QStringLiteral("did not finish normally");
        return run;
    }
    run.ExitCode = process.exitCode();
    run.Out = process.readAllStandardOutput();
    run.Err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Runs the program in the locale `locale` (LC_ALL) instead of C.UTF-8.
inline TRun RunProgramInLocale(const QString &locale, const QStringList &args)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    environment.insert(QStringLiteral("LC_ALL"), locale);
    return RunProcess(QStringLiteral(TVEXPORT_PROGRAM), args, environment);
}

inline TRun RunProgram(const QStringList &args)
{
    return RunProgramInLocale(QStringLiteral("C.UTF-8"), args);
}

// The JSON that "tvexport dump" prints for `file`; a failed dump fails the
// test and gives null.
inline json Dump(const QString &file, const QStringList &options = {})
{
    const TRun run = RunProgram(QStringList{QStringLiteral("dump"), file} + options);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    return run.ExitCode == 0 ? json::parse(run.Out.toStdString()) : json();
}

// A command line the program refuses: its exit code and a part of what it
// says on standard error.
struct TRefusal
{
    QStringList Args;
    int ExitCode;
    const char *Err;
};

// Runs each command line and expects its exit code, its message and nothing
// on standard output.
inline void ExpectRefusals(const std::vector<TRefusal> &cases)
{
    for (const TRefusal &c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        const TRun run = RunProgram(c.Args);
        EXPECT_EQ(run.ExitCode, c.ExitCode);
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(c.Err))) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty());
    }
}

} // namespace CliTests
