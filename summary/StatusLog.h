#pragma once

#include <QString>
#include <QStringList>

// Where the probe and the period summary write their progress lines. The
// window's status memo, the command line's stderr and tests implement it.
class TStatusLog
{
public:
    virtual ~TStatusLog() = default;

    // Removes every line.
    virtual void Clear() = 0;
    // Adds a line at the end.
    virtual void Append(const QString &Line) = 0;
    // Replaces the last line (adds one when the log is empty).
    virtual void ReplaceLast(const QString &Line) = 0;
};

// A log held as a list of lines.
class TStringListLog : public TStatusLog
{
public:
    void Clear() override { FLines.clear(); }
    void Append(const QString &Line) override { FLines.append(Line); }
    void ReplaceLast(const QString &Line) override;

    const QStringList &Lines() const noexcept { return FLines; }

private:
    QStringList FLines;
};
