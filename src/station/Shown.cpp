/*
 * Builds two parallel lists for the values the view shows: their captions, read from the window,
 * and their texts, built from a decoded snapshot and its result arrays. Both lists walk the
 * register map's integer rows, then its flag rows, then its input rows, so index i of
 * shownCaptions always pairs with index i of shownTexts.
 */
#include "Shown.h"

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "Decode.h"

namespace station {

namespace {

// The text of the label or button named `name` among the descendants of `window`.
QString captionNamed(const QWidget& window, const char* name) {
    const QString objectName = QString::fromLatin1(name);
    // findChild searches all descendants. A label is tried before a button, so when both carry the
    // name, the label's text wins.
    if (const auto* label = window.findChild<QLabel*>(objectName)) return label->text();
    if (const auto* button = window.findChild<QAbstractButton*>(objectName)) return button->text();
    throw std::logic_error(std::string("The caption ") + name + " is missing from the window");
}

QString flagText(bool ticked) {
    return ticked ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

QStringList shownCaptions(const QWidget& window) {
    QStringList captions;
    for (const regmap::ShownInteger& row : regmap::kShownIntegers)
        captions << captionNamed(window, row.label);
    for (const regmap::ShownFlag& row : regmap::kShownFlags) captions << captionNamed(window, row.control);
    for (const regmap::ShownInput& row : regmap::kShownInputs) captions << captionNamed(window, row.control);
    return captions;
}

QString captionOf(const QWidget& window, std::int32_t StationSnapshot::*field) {
    for (const regmap::ShownInteger& row : regmap::kShownIntegers)
        if (row.field == field) return captionNamed(window, row.label);
    throw std::logic_error("A field the view does not show");
}

QStringList shownTexts(const StationSnapshot& snapshot, const ResultArrays& results) {
    QStringList texts;
    for (const regmap::ShownInteger& row : regmap::kShownIntegers)
        texts << formatted(row.format, snapshot.*row.field);
    for (const regmap::ShownFlag& row : regmap::kShownFlags) texts << flagText(snapshot.*row.field);
    for (const regmap::ShownInput& row : regmap::kShownInputs) texts << flagText(inputTicked(results, row));
    return texts;
}

}  // namespace station
