#pragma once
// The status log: the program's one channel for reports and failures.
#include <QString>

class QPlainTextEdit;

namespace app {

// The log keeps the newest lines only, so a fault that lasts for weeks cannot use up
// the memory; the oldest lines go first.
inline constexpr int kStatusLogMaxLines = 10000;

// Sets up a box as the log: no scroll bars, long lines wrap, Tab moves on, capped.
void setUpStatusLog(QPlainTextEdit* log);

// Appends one entry: the text alone, on a new line after whatever the box holds. A
// text with line breaks (CR LF, LF or CR) takes several lines; an empty text adds an
// empty line. The newest entry is brought into view.
void appendStatusEntry(QPlainTextEdit* log, const QString& text);

// The lines the log holds (an empty box holds none).
int statusLineCount(const QPlainTextEdit* log);

// A text with its CR LF (and lone CR) line breaks as LF, the only break Qt knows.
QString withLineFeeds(QString text);

}  // namespace app
