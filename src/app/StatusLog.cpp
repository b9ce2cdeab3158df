#include "StatusLog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace app {

namespace {

// Marks the only block of a box whose first entry was the empty text: the box then
// looks empty but holds one (empty) line.
constexpr int kEmptyEntryMark = 0x4b52;

bool holdsOnlyEmptyEntry(const QTextDocument* doc) {
    return doc->isEmpty() && doc->firstBlock().userState() == kEmptyEntryMark;
}

}  // namespace

QString withLineFeeds(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void setUpStatusLog(QPlainTextEdit* log) {
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    log->setTabChangesFocus(true);
    log->setMaximumBlockCount(kStatusLogMaxLines);
}

void appendStatusEntry(QPlainTextEdit* log, const QString& text) {
    const QString lines = withLineFeeds(text);
    QTextDocument* doc = log->document();
    if (holdsOnlyEmptyEntry(doc)) {
        // appendPlainText would fill the first block again: start a line of its own.
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(lines);
    } else {
        log->appendPlainText(lines);
    }
    if (doc->isEmpty()) doc->firstBlock().setUserState(kEmptyEntryMark);
    // Like adding a line to an edit control: the caret goes to the end, which is shown.
    log->moveCursor(QTextCursor::End);
    log->ensureCursorVisible();
}

int statusLineCount(const QPlainTextEdit* log) {
    const QTextDocument* doc = log->document();
    if (doc->isEmpty() && !holdsOnlyEmptyEntry(doc)) return 0;
    return doc->blockCount();
}

}  // namespace app
