#pragma once
// Shared pieces of the station tests: the Qt application, a stand-alone set of the
// view's controls, and a scripted slave for the recording fake. Addresses are written
// out as literals here, not taken from the program's register map.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QWidget>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "automation/Dispatch.h"
#include "automation/Error.h"
#include "automation/Variant.h"
#include "station/Station.h"
#include "support/RecordingComponent.h"

namespace stationtest {

using automation::Variant;

// The application object lives in main (support/TestMain.cpp), so it is gone before the
// program's static objects are.
inline QApplication& app() {
    auto* instance = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!instance) std::abort();
    return *instance;
}

// A first member of a fixture, so the application exists before any widget.
struct AppFirst {
    AppFirst() { app(); }
};

// What a slave holds; a read delivers a copy of the requested range.
struct SlaveData {
    std::vector<Variant> holding = std::vector<Variant>(17, Variant(0));    // 400..416
    std::vector<Variant> coils = std::vector<Variant>(16, Variant(false));  // 0..15
    std::vector<Variant> inputRegs = std::vector<Variant>(10, Variant(0));  // 100..109
    std::vector<Variant> inputs = std::vector<Variant>(8, Variant(false));  // 0..7
};

// Distinct values: holding register 400+k holds 1000+k, input register 100+k holds
// 2000+k, with the volume words at 101 and 102 small enough to read easily.
inline SlaveData distinctData() {
    SlaveData d;
    for (int k = 0; k < 17; ++k) d.holding[k] = Variant(1000 + k);
    for (int k = 0; k < 10; ++k) d.inputRegs[k] = Variant(2000 + k);
    d.inputRegs[1] = Variant(12345);  // 101: low word
    d.inputRegs[2] = Variant(2);      // 102: high word -> (12345 + 131072) / 10 = 14341.7 -> 14342
    return d;
}

// Answers the four read operations of the fake from `data` (held by reference, so a
// test may change it between cycles). ReadInputRegisters is told apart by its first
// address.
inline void script(testsupport::RecordingComponent& fake, SlaveData& data) {
    using automation::InvokeKind;
    auto range = [](const std::vector<Variant>& all, std::vector<Variant>& args, std::int32_t base) {
        std::int32_t first = args.at(1).toInt32(), count = args.at(2).toInt32();
        if (first < base || count < 0 || first - base + count > static_cast<std::int32_t>(all.size()))
            throw automation::ComponentError("Illegal data address", 2);
        std::vector<Variant> out(all.begin() + (first - base), all.begin() + (first - base + count));
        args.at(3).assign(Variant(out));
    };
    fake.on("ReadOutputRegisters", [&data, range](int, InvokeKind, std::vector<Variant>& a) {
        range(data.holding, a, 400);
        return Variant();
    });
    fake.on("ReadOutputStatus", [&data, range](int, InvokeKind, std::vector<Variant>& a) {
        range(data.coils, a, 0);
        return Variant();
    });
    fake.on("ReadInputRegisters", [&data, range](int, InvokeKind, std::vector<Variant>& a) {
        range(data.inputRegs, a, 100);
        return Variant();
    });
    fake.on("ReadInputStatus", [&data, range](int, InvokeKind, std::vector<Variant>& a) {
        range(data.inputs, a, 0);
        return Variant();
    });
}

// The view's controls on a plain window, named as in the main window.
struct StandaloneView {
    QWidget window;
    std::map<std::string, QLineEdit*> edits;
    std::map<std::string, QCheckBox*> boxes;
    QLineEdit* Edit26;

    StandaloneView() {
        for (int n : {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                      15, 16, 17, 18, 19, 20, 21, 22, 23, 26, 27, 28, 31}) {
            auto* e = new QLineEdit(&window);
            e->setObjectName(QString("Edit%1").arg(n));
            e->setGeometry(10 + 60 * (n % 10), 10 + 25 * (n / 10), 55, 21);
            edits["Edit" + std::to_string(n)] = e;
        }
        for (int n = 1; n <= 25; ++n) {
            if (n == 15) continue;  // the gateway switch belongs to the connection panel
            auto* b = new QCheckBox(&window);
            b->setObjectName(QString("CheckBox%1").arg(n));
            b->setGeometry(10 + 60 * (n % 10), 120 + 20 * (n / 10), 55, 17);
            boxes["CheckBox" + std::to_string(n)] = b;
        }
        Edit26 = edits["Edit26"];
        Edit26->setText("1");
        for (int n : {1, 10, 11, 16, 17, 18, 19, 2, 3, 4, 5, 6, 7, 8, 9})
            edits["Edit" + std::to_string(n)]->setReadOnly(true);
        window.resize(700, 220);
    }

    QLineEdit* edit(int n) { return edits.at("Edit" + std::to_string(n)); }
    QCheckBox* box(int n) { return boxes.at("CheckBox" + std::to_string(n)); }

    // The view's controls found by their names, as in the main window.
    station::StationView view() const { return station::StationView(window); }

    // Every driven control's text or state, for comparing whole views.
    std::map<std::string, std::string> shown() const {
        std::map<std::string, std::string> out;
        for (const auto& [name, e] : edits)
            if (name != "Edit26") out[name] = e->text().toStdString();
        for (const auto& [name, b] : boxes) out[name] = b->isChecked() ? "ticked" : "clear";
        return out;
    }
};

// Runs a handler as the application-wide route does: what leaves it becomes one log
// entry.
template <class F>
void routed(std::vector<std::string>& log, F&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        log.emplace_back(e.what());
    }
}

}  // namespace stationtest
