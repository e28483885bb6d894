// tvexport merge: joins save files of one target into one data set, in the
// order the summary walks them, and saves it as one file.

#include "Commands.h"

#include "CommandLine.h"
#include "DataCollector.h"
#include "DataSetJson.h"
#include "Exceptions.h"
#include "MemoryLimitOption.h"
#include "SaveFile.h"
#include "SaveFileProbe.h"
#include "VersionOption.h"

#include <algorithm>
#include <exception>

namespace {

TCommandDefinition MergeCommand()
{
    return {QStringLiteral("merge"),
            QStringLiteral("OUT IN..."),
            QStringLiteral("Joins the save files IN (any version from 2.0 to 4.1) of one target into one\n"
                           "data set and saves it as OUT. The files are probed and taken in the order\n"
                           "the summary walks them (time of the first sample, then sample count); their\n"
                           "samples are interleaved by time (of two samples at the same time the earlier\n"
                           "file's stays), each hop keeps one host across route changes, and a gap of\n"
                           "more than a minute between two files gets one trace break sample. Files of\n"
                           "different targets are refused and nothing is written. OUT is replaced only\n"
                           "once the new file is complete; it may be one of the IN files.\n"),
            {
                {QStringLiteral("version"), QStringLiteral("V"),
                 QStringLiteral("save-file version to write, one of %1 (default 4.1); a version that cannot hold "
                                "the data is an error and nothing is written")
                     .arg(SaveFileVersionList())},
                {QStringLiteral("json"), QString(),
                 QStringLiteral("print the merged data set to stdout as tvexport dump prints a file (version: the "
                                "version it would be saved in) instead of writing OUT")},
                MemoryLimitOption(),
            }};
}

// The probed files in walking order (ProbeSaveFiles). Refuses files of
// different targets with the message of the collector's merge.
TSaveFileList ProbeInOrder(const QStringList &names)
{
    // ProbeSaveFiles fills this list and orders it. Any error other than a target mismatch leaves
    // this function unchanged.
    TSaveFileList files;
    try {
        ProbeSaveFiles(names, files, nullptr);
    } catch (const ETargetMismatchError &) {
        // The files stay in the order given: name the first one and the
        // first whose target differs from it.
        const TSaveFile &first = *files.front();
        // The lambda finds the first file whose target address, compared as text, differs from the
        // first file's.
        const auto other = std::find_if(files.begin(), files.end(), [&first](const std::unique_ptr<TSaveFile> &file) {
            return file->TargetIPAddress != first.TargetIPAddress;
        });
        const TSaveFile &odd = **other;
        // The file-by-file detail travels as the inner exception of the general message.
        const Exception detail(QStringLiteral("File %1 traces %2, file %3 traces %4.")
                                   .arg(odd.FileName, odd.TargetIPAddress, first.FileName, first.TargetIPAddress));
        throw Exception(QStringLiteral("The destination IPs much match to be able to load multiple data sets."),
                        std::make_exception_ptr(detail));
    }
    return files;
}

} // namespace

int RunMergeCommand(const QStringList &args)
{
    TCommandLine line(MergeCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    // The first argument is OUT and the rest are the IN files.
    const QStringList files = line.Arguments();
    qint64 version = SaveFileVersion::Current;
    // The version is read before the argument count is checked, so a bad --version is reported
    // first.
    if (const std::optional<int> error = ReadSaveFileVersionOption(line, version))
        return *error;
    if (files.isEmpty())
        return line.UsageError(QStringLiteral("no output file given"));
    // A single name is only OUT. One IN file is enough, and it is then simply saved in the version
    // asked.
    if (files.size() < 2)
        return line.UsageError(QStringLiteral("no save files to merge given"));

    // Every IN file is probed, and a mixed batch refused, before any file is fully loaded, so a
    // target mismatch writes nothing.
    const TSaveFileList batch = ProbeInOrder(files.mid(1));
    TDataCollector merged;
    // Each file loads into its own collector, which is dropped after its merge. Only one input
    // data set is held beside the merged one at a time, and the memory limit applies to each load.
    for (const std::unique_ptr<TSaveFile> &file : batch) {
        TDataCollector input;
        input.LoadFromFile(file->FileName);
        // Files are merged in the probe's order, which decides which file counts as the earlier
        // one when two samples share a time.
        merged.MergeData(input);
    }

    // With --json nothing is written to OUT, though it must still be given. The version key then
    // shows the version it would be saved in.
    if (line.IsSet(QStringLiteral("json")))
        WriteDataSetJson(merged, version);
    else
        merged.SaveToFile(files.first(), version);
    return 0;
}
