// tvexport cargo: the payload a probe would carry, from a cargo template.

#include "CliTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace CliTests;

namespace {

// Builds the expected output from numbers, each truncated to one char, so a case can state bytes
// such as 0x85 or 255 that have no readable literal.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (const int v : values)
        bytes.append(static_cast<char>(v));
    return bytes;
}

// The arguments that follow "cargo --raw" in one run, and the exact bytes that run must write to
// stdout.
struct TRawCase
{
    QStringList Args;
    QByteArray Expected;
};

TEST(CargoCli, RawBytesOfTheTemplateExamples)
{
    // Worked cases: --hop 5 with "\\OR\\x80" gives 0x05 | 0x80 = 0x85; --seq 4660 is 0x1234, and
    // ":08" keeps only 0x12; --sample=258 gives the four bytes 00 00 01 02, high byte first. With
    // --size 5, "ab\\" expands to the three bytes a, b, backslash and is repeated until the area
    // is full: "ab\\ab".
    const std::vector<TRawCase> cases = {
        {{QStringLiteral("A\\x41\\065\\\\B")}, "AAA\\B"},
        {{QStringLiteral("\\HOPNUM_BIN\\OR\\x80"), QStringLiteral("--hop"), QStringLiteral("5")}, Bytes({0x85})},
        {{QStringLiteral("\\SEQNUM_BIN:08"), QStringLiteral("--seq"), QStringLiteral("4660")}, Bytes({0x12})},
        {{QStringLiteral("\\SAMPLENUM_BIN"), QStringLiteral("--sample=258")}, Bytes({0, 0, 1, 2})},
        {{QStringLiteral("\\q")}, "q"},
        {{QStringLiteral("\\BYTE0003")}, Bytes({255})},
        // The built-in template, a 10-byte data area, sample 7.
        {{QString(), QStringLiteral("--sample"), QStringLiteral("7"), QStringLiteral("--size"), QStringLiteral("10")},
         "7 abcdefgh"},
        {{QStringLiteral("--sample"), QStringLiteral("-3")}, "-3 abcdefghijklmnopqrstuvw"},
        // An expansion of no bytes leaves the area zero-filled.
        {{QStringLiteral("\\OR"), QStringLiteral("--size"), QStringLiteral("4")}, QByteArray(4, '\0')},
        {{QStringLiteral("ab\\"), QStringLiteral("--size=5")}, "ab\\ab"},
    };
    for (const TRawCase &c : cases) {
        // Each case is a separate program run, so no value from one case can carry into the next.
        const TRun run = RunProgram(QStringList{QStringLiteral("cargo"), QStringLiteral("--raw")} + c.Args);
        EXPECT_EQ(run.ExitCode, 0) << c.Args.join(' ').toStdString() << ": " << run.Err.toStdString();
        // Comparing hex text rather than raw bytes keeps NUL and high bytes readable in the
        // failure message.
        EXPECT_EQ(run.Out.toHex(' '), c.Expected.toHex(' ')) << c.Args.join(' ').toStdString();
    }
}

TEST(CargoCli, HexDumpShowsOffsetsBytesAndText)
{
    // The template expands to 23 bytes: "42", a space, NUL, CR, LF and 17 letters. That is one
    // full 16-byte line and a second line of 7 bytes.
    const TRun run = RunProgram({QStringLiteral("cargo"), QStringLiteral("\\SAMPLENUM \\x00\\r\\nabcdefghijklmnopq"),
                                 QStringLiteral("--sample"), QStringLiteral("42")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    // Each line holds an 8-digit hex offset, 16 bytes split into two groups of 8 with an extra
    // space between them, and the text between bars with unprintable bytes shown as dots. The
    // short last line is padded so its text column lines up.
    EXPECT_EQ(run.Out.toStdString(), "00000000  34 32 20 00 0d 0a 61 62  63 64 65 66 67 68 69 6a  |42 ...abcdefghij|\n"
                                     "00000010  6b 6c 6d 6e 6f 70 71                              |klmnopq|\n");
}

TEST(CargoCli, RefusalsAndFailures)
{
    // Each bad option value is a usage error: exit code 2, a message prefixed "tvexport cargo: "
    // and followed by a blank line, and nothing on stdout.
    const std::pair<QStringList, const char *> refusals[] = {
        {{QStringLiteral("--hop"), QStringLiteral("256")}, "'--hop' needs a whole number from 0 to 255, not '256'"},
        {{QStringLiteral("--seq"), QStringLiteral("x")}, "'--seq' needs a whole number from 0 to 65535, not 'x'"},
        {{QStringLiteral("--size"), QStringLiteral("65501")},
         "'--size' needs a whole number from 0 to 65500, not '65501'"},
        {{QStringLiteral("--sample"), QStringLiteral("2147483648")},
         "'--sample' needs a whole number from -2147483648 to 2147483647, not '2147483648'"},
        {{QStringLiteral("a"), QStringLiteral("b")}, "unexpected argument 'b'"},
    };
    for (const auto &[args, message] : refusals) {
        const TRun run = RunProgram(QStringList{QStringLiteral("cargo")} + args);
        EXPECT_EQ(run.ExitCode, 2) << args.join(' ').toStdString();
        // Only the start of stderr is checked, so whatever follows the blank line is free to
        // change.
        EXPECT_TRUE(run.Err.startsWith(QStringLiteral("tvexport cargo: %1\n\n").arg(QString::fromUtf8(message))))
            << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty());
    }
    // A template that parses as arguments but cannot be expanded fails with exit code 1, not 2,
    // and the message quotes the offending text.
    const TRun bad = RunProgram({QStringLiteral("cargo"), QStringLiteral("\\HOPNUM_BIN:zz")});
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Err.contains(QStringLiteral("'zz'"))) << bad.Err.toStdString();

    // Help is not a refusal: it exits 0 and goes to stdout.
    const TRun help = RunProgram({QStringLiteral("cargo"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("--size BYTES"));
}

} // namespace
