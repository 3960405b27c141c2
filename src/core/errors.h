#pragma once

#include <QString>
#include <stdexcept>

namespace kelvora {

// Base of every failure the app raises itself. The text is kept as a QString
// so Chinese sentences reach the screen without a round trip through bytes.
class KelvoraError : public std::runtime_error {
public:
    explicit KelvoraError(const QString& text)
        : std::runtime_error(text.toStdString()), m_text(text) {}
    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

// One complete Chinese sentence meant for the user; screens show it unchanged.
class UserError : public KelvoraError {
public:
    using KelvoraError::KelvoraError;
};

// A refusal that certainly changed nothing in the cloud.
class ImportRejected : public UserError {
public:
    using UserError::UserError;
};

// A request that ran past its deadline.
class TimeoutError : public KelvoraError {
public:
    using KelvoraError::KelvoraError;
};

// A transport failure: refused connection, TLS failure, closed client.
class NetworkError : public KelvoraError {
public:
    using KelvoraError::KelvoraError;
};

// Data that does not have the expected shape (JSON records, dates, blobs).
class FormatError : public KelvoraError {
public:
    using KelvoraError::KelvoraError;
};

// A file system operation that failed; the text names the operation, the path
// and the system's reason.
class FileSystemError : public KelvoraError {
public:
    using KelvoraError::KelvoraError;
};

} // namespace kelvora
