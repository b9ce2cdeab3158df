/*
 * Quotes a field only when it holds a comma, double quote, CR or LF, doubling each quote inside;
 * record joins fields treated this way into one line.
 */
#include "Csv.h"

namespace app::csv {

QString field(const QString& text) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool quoted = false;
    for (QChar c : text) {
        if (special.contains(c)) {
            quoted = true;
            break;
        }
    }
    // For example, abc comes back as it is, while a"b becomes "a""b".
    if (!quoted) return text;
    QString out = text;
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QString record(const QStringList& fields) {
    QStringList quoted;
    quoted.reserve(fields.size());
    for (const QString& f : fields) quoted << field(f);
    return quoted.join(QLatin1Char(',')) + QStringLiteral("\r\n");
}

}  // namespace app::csv
