/*
 * Tests for the error sink. Guarded runs a callable and returns true when it completes and false
 * when it throws. The thrown error reaches the installed sink as text: the message of an
 * Exception, what() of a standard exception, and "Unknown error" for anything else. With no sink,
 * or when the sink itself throws, the text goes to stderr, which TStderrCapture redirects into a
 * temporary file. Each test puts back the sink it replaced, so later tests see the original one.
 */
#include "ErrorSink.h"

#include "Exceptions.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace {

// Everything written to stderr while it lives goes to a file instead.
class TStderrCapture
{
public:
    TStderrCapture()
    {
        EXPECT_TRUE(FFile.open());
        // Pending stderr output is flushed first so that it does not land in the capture file.
        std::fflush(stderr);
        // A duplicate of the real stderr descriptor is kept so that Restore can put it back.
        FSaved = ::dup(STDERR_FILENO);
        ::dup2(FFile.handle(), STDERR_FILENO);
    }
    ~TStderrCapture() { Restore(); }

    QByteArray Text()
    {
        // Restoring first flushes stderr into the file, so the file is complete before it is read;
        // the destructor's later call then does nothing.
        Restore();
        QFile file(FFile.fileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

private:
    void Restore()
    {
        // Both Text and the destructor call Restore, so a second call must be a no-op.
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        ::dup2(FSaved, STDERR_FILENO);
        ::close(FSaved);
        FSaved = -1;
    }

    QTemporaryFile FFile;
    int FSaved = -1;
};

TEST(ErrorSink, GuardedHandsEveryKindOfErrorToTheInstalledSink)
{
    QStringList received;
    TErrorSink previous = SetErrorSink([&](const QString &message) { received << message; });

    EXPECT_TRUE(Guarded([] {}));
    EXPECT_FALSE(Guarded([] { throw Exception(QStringLiteral("ours")); }));
    EXPECT_FALSE(Guarded([] { throw std::runtime_error("standard"); }));
    // A thrown value that is not an exception type still counts as a failure and is reported as
    // "Unknown error".
    EXPECT_FALSE(Guarded([] { throw 7; }));
    HandleException(std::make_exception_ptr(Exception(QStringLiteral("direct"))));

    // The previous sink comes back, and this one is handed out on the way.
    TErrorSink mine = SetErrorSink(std::move(previous));
    ASSERT_TRUE(mine);
    mine(QStringLiteral("through the returned sink"));
    EXPECT_EQ(received,
              (QStringList{QStringLiteral("ours"), QStringLiteral("standard"), QStringLiteral("Unknown error"),
                           QStringLiteral("direct"), QStringLiteral("through the returned sink")}));
}

TEST(ErrorSink, WithoutASinkTheMessageGoesToStderrOneLineEach)
{
    TErrorSink previous = SetErrorSink(nullptr);
    QByteArray text;
    {
        TStderrCapture capture;
        EXPECT_FALSE(
            Guarded([] { throw Exception(QStringLiteral("Error loading host 9\r\nError reading\rthe end")); }));
        text = capture.Text();
    }
    SetErrorSink(std::move(previous));
    // "\r\n" and a lone "\r" both become "\n", and one line break ends the message.
    EXPECT_EQ(text.toStdString(), "Error loading host 9\nError reading\nthe end\n");
}

TEST(ErrorSink, StderrShowsControlCharactersEscapedAndKeepsLineBreaks)
{
    struct Case
    {
        QString message;
        std::string written;
    };
    // A host name from a file that would retitle and clear the terminal.
    const Case cases[] = {
        {QStringLiteral("Host \x1b]0;owned\x07\x1b[2J not found"), "Host \\x1b]0;owned\\x07\\x1b[2J not found\n"},
        {QStringLiteral("first\r\nsecond \x1b[1m\tthird\n"), "first\nsecond \\x1b[1m\\x09third\n"},
        {QStringLiteral("a\x7f\u009b\n\nb"), "a\\x7f\\x9b\n\nb\n"},
        {QStringLiteral("caf\u00e9"), "caf\u00e9\n"},
    };
    // Each case gets its own capture so that the expected text covers one message only. Two cases
    // are worth noting: "\n\n" keeps an empty line, and non-ASCII text such as "café" is written
    // unescaped as UTF-8.
    for (const Case &c : cases) {
        QByteArray text;
        {
            TStderrCapture capture;
            WriteErrorToStderr(c.message);
            text = capture.Text();
        }
        EXPECT_EQ(text.toStdString(), c.written) << c.message.toStdString();
    }
}

TEST(ErrorSink, AFailingSinkNeverLetsAnErrorOut)
{
    TErrorSink previous = SetErrorSink([](const QString &) { throw std::runtime_error("sink broke"); });
    QByteArray text;
    {
        TStderrCapture capture;
        EXPECT_FALSE(Guarded([] { throw Exception(QStringLiteral("original")); }));
        text = capture.Text();
    }
    SetErrorSink(std::move(previous));
    // The original message is still written, followed by a line that carries the sink's own error
    // text.
    EXPECT_EQ(text.toStdString(), "original\nError handler failed: sink broke\n");
}

} // namespace
