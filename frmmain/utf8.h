#pragma once

#include <QString>

#include <string>
#include <string_view>

// The one way between the core's UTF-8 bytes and the toolkit's texts.
inline QString fromutf8(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

inline std::string toutf8(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
