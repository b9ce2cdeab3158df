#pragma once
// Comma-separated values as RFC 4180 writes them: a field that holds a comma, a double
// quote or a line break goes in double quotes with each quote doubled; records end in
// CR LF.
#include <QString>
#include <QStringList>

namespace app::csv {

QString field(const QString& text);
// The fields joined by commas, ended by CR LF.
QString record(const QStringList& fields);

}  // namespace app::csv
