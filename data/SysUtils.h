#pragma once
// Root of every exception the system raises: a text the user may see.

#include <QByteArray>
#include <QString>
#include <exception>

class Exception : public std::exception {
public:
    explicit Exception(QString message) : Message(std::move(message)) {}
    ~Exception() override = default;

    const char *what() const noexcept override
    {
        m_utf8 = Message.toUtf8();
        return m_utf8.constData();
    }

    QString Message;

private:
    mutable QByteArray m_utf8;
};

// The toolkit's silent abort: dropped before the application's exception hook.
class EAbort : public Exception {
public:
    using Exception::Exception;
    EAbort() : Exception(QStringLiteral("Operation aborted")) {}
};

// The text of any exception, as the user is shown it: an Exception's
// Message, another exception's what(), or "Unknown exception".
inline QString ExceptionMessage(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception &e) {
        return e.Message;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown exception");
}
