#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of every error the system raises: a message text that handlers may
// replace before re-raising (catch by reference, SetMessage, throw;) and an
// optional inner error that caused this one.
class Exception : public std::exception
{
public:
    explicit Exception(const QString &message = QString(), std::exception_ptr inner = nullptr);
    Exception(const Exception &) = default;
    Exception &operator=(const Exception &) = default;
    ~Exception() override = default;

    const QString &Message() const noexcept { return FMessage; }
    void SetMessage(const QString &message);

    // The error this one wraps, or null.
    std::exception_ptr InnerException() const noexcept { return FInner; }

    // The message as UTF-8.
    const char *what() const noexcept override { return FWhat.constData(); }

    // The dynamic class name, e.g. "ECorruptSaveFileError".
    QString ClassName() const;

private:
    QString FMessage;
    QByteArray FWhat;
    std::exception_ptr FInner;
};

// Declares an exception class that adds nothing but its name.
#define TV_DECLARE_EXCEPTION(Name, Base)                                                                               \
    class Name : public Base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        using Base::Base;                                                                                              \
    }

// An error about one file of several: its message names the file, its
// inner error says what went wrong with it.
TV_DECLARE_EXCEPTION(EFileError, Exception);

// Message text of any exception: the Message() of ours, what() of others.
QString ExceptionMessage(const std::exception &e);
// Message text of the error held by an exception_ptr ("" when null).
QString ExceptionMessage(std::exception_ptr e);
