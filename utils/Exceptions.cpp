/*
 * Implements the Exception base, which keeps its message both as QString and as UTF-8 bytes so
 * that what() returns a stable pointer, and helpers that take message text from any exception.
 */
#include "Exceptions.h"

#include "ClassName.h"

#include <typeinfo>

Exception::Exception(const QString &message, std::exception_ptr inner)
    : FMessage(message), FWhat(message.toUtf8()), FInner(std::move(inner))
{
}

void Exception::SetMessage(const QString &message)
{
    FMessage = message;
    FWhat = message.toUtf8();
}

QString Exception::ClassName() const
{
    return DemangledClassName(typeid(*this));
}

QString ExceptionMessage(const std::exception &e)
{
    if (const auto *ours = dynamic_cast<const Exception *>(&e))
        return ours->Message();
    return QString::fromUtf8(e.what());
}

QString ExceptionMessage(std::exception_ptr e)
{
    if (!e)
        return QString();
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return ExceptionMessage(ex);
    } catch (...) {
        // A thrown value not derived from std::exception carries no text of its own.
        return QStringLiteral("Unknown error");
    }
}
