#pragma once
// The service's texts that a user reads go through Qt's translations (catalog
// "modbuskrv-gateway"), as QCoreApplication::translate("gatewayservice", ...); English is
// the source language. Without a translator, or
// without a QCoreApplication, the English source comes back.
#include <QCoreApplication>
#include <QString>
#include <string>

namespace gatewayservice {

// A translated text as the service writes it: UTF-8.
inline std::string utf8(const QString& text) {
    return text.toStdString();
}
// A text from elsewhere (an option as typed, the component's own error text), as an
// argument of a translated one.
inline QString arg(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace gatewayservice
