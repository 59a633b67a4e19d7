// SPDX-License-Identifier: MIT
#pragma once
// The one error type: a failure of a platform service that ends the handler it happened in and is
// shown by the window's error report.

#include <QString>

#include <exception>

namespace vidivedo {

class AppError : public std::exception {
public:
    explicit AppError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace vidivedo
