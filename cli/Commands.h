#pragma once

// The commands of tvexport besides the program's own options. Each takes
// the arguments that follow its name and returns the exit code: 0 when
// done (also after --help, which prints to stdout), 2 for a usage error
// (the message and the usage go to stderr). Any other failure is raised as
// an exception; the program prints its message and exits with 1.

#include "Exceptions.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>

// tvexport dump FILE [--salvage]: the data set of a save file as JSON.
int RunDumpCommand(const QStringList &args);
// tvexport convert IN OUT [--version V] [--range FIRST:LAST] [--no-compress]
int RunConvertCommand(const QStringList &args);
// tvexport summary [OPTIONS] FILE...: the period summary of a batch as text
// or JSON.
int RunSummaryCommand(const QStringList &args);
// tvexport probe [--json] FILE...: the probed first fields, in walking order.
int RunProbeCommand(const QStringList &args);
// tvexport resolve NAME... [--type any|ipv4|ipv6]: host names to addresses.
int RunResolveCommand(const QStringList &args);
// tvexport demo DIR [--seed N]: writes a demo batch.
int RunDemoCommand(const QStringList &args);
// tvexport report FILE [--summary] [--samples N] [--iso]: the trace grid's
// text report of a save file.
int RunReportCommand(const QStringList &args);
// tvexport render FILE -o PNG [--width W] [--samples N]: the trace grid as an image.
int RunRenderCommand(const QStringList &args);
// tvexport merge OUT IN... [--version V] [--json]: joins a batch into one file.
int RunMergeCommand(const QStringList &args);
// tvexport cargo [TEMPLATE] [--sample S] [--hop H] [--seq N] [--size BYTES]
// [--raw]: the payload a probe would carry, as a hex dump or raw bytes.
int RunCargoCommand(const QStringList &args);
// tvexport traceroute TARGET [--type icmp|raw-icmp|udp] [--queries N]
// [--max-hops N] [--timeout TIME] [--resolve] [--json]: one trace.
int RunTracerouteCommand(const QStringList &args);

// Standard output could not take what was written (a full disk, a closed
// pipe): the command fails instead of reporting success.
TV_DECLARE_EXCEPTION(EOutputError, Exception);

[[noreturn]] inline void RaiseOutputError(int error)
{
    throw EOutputError(
        QStringLiteral("Error writing to standard output: %1").arg(qt_error_string(error != 0 ? error : EIO)));
}

// Writes bytes. A failed write to stdout raises EOutputError; one to stderr
// has nowhere left to be told.
inline void WriteBytes(FILE *stream, const char *data, size_t size)
{
    if (size == 0)
        return;
    errno = 0;
    if (std::fwrite(data, 1, size, stream) != size && stream == stdout)
        RaiseOutputError(errno);
}

// Writes text as UTF-8 (see WriteBytes).
inline void WriteText(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    WriteBytes(stream, bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Writes what stdout still buffers; raises EOutputError when that or any
// earlier write to it failed.
inline void FlushOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        RaiseOutputError(errno);
}
