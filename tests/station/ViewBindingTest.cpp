// The view finds its controls by name once, when it is made: a control that is
// missing, doubled or of another kind stops it there, with the name in the message.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <stdexcept>
#include <string>

#include "StationFixture.h"
#include "station/View.h"

using namespace stationtest;

namespace {

// The message of the error the view's construction raises, or "" when none.
std::string bindingError(const QWidget& window) {
    try {
        station::StationView view(window);
    } catch (const std::logic_error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ViewBinding, EachControlIsTheOneOfItsName) {
    AppFirst appFirst;
    StandaloneView w;
    const station::StationView view = w.view();
    EXPECT_EQ(view.edits.front(), w.edit(1));
    EXPECT_EQ(view.edits[5], w.edit(6));
    EXPECT_EQ(view.edits.back(), w.edit(31));
    EXPECT_EQ(view.flags.front(), w.box(1));
    EXPECT_EQ(view.flags.back(), w.box(14));
    EXPECT_EQ(view.inputs.front(), w.box(16));
    EXPECT_EQ(view.inputs.back(), w.box(23));
}

TEST(ViewBinding, MissingControlIsNamed) {
    AppFirst appFirst;
    StandaloneView w;
    delete w.edit(28);
    EXPECT_EQ(bindingError(w.window), "The station view's line edit Edit28 is missing from the window");
}

TEST(ViewBinding, ControlOfAnotherKindIsNamed) {
    AppFirst appFirst;
    StandaloneView w;
    delete w.box(9);
    auto* impostor = new QLineEdit(&w.window);
    impostor->setObjectName("CheckBox9");
    EXPECT_EQ(bindingError(w.window), "The station view's check box CheckBox9 is a QLineEdit");
}

TEST(ViewBinding, TwoControlsOfOneNameAreRefused) {
    AppFirst appFirst;
    StandaloneView w;
    // Deeper in the window, as a control put into the wrong group box would be.
    auto* group = new QWidget(&w.window);
    auto* second = new QLabel(group);
    second->setObjectName("Edit9");
    EXPECT_EQ(bindingError(w.window),
              "The station view's line edit Edit9 is not the only control of that name");
}

TEST(ViewBinding, UndrivenBoxesAreNotNeeded) {
    AppFirst appFirst;
    StandaloneView w;
    delete w.box(24);
    delete w.box(25);
    EXPECT_EQ(bindingError(w.window), "");
}
