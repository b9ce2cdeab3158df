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

    station::StationView view() {
        station::StationView v{};
        v.Edit1 = edit(1), v.Edit2 = edit(2), v.Edit3 = edit(3), v.Edit4 = edit(4), v.Edit5 = edit(5);
        v.Edit6 = edit(6), v.Edit7 = edit(7), v.Edit8 = edit(8), v.Edit9 = edit(9), v.Edit10 = edit(10);
        v.Edit11 = edit(11), v.Edit12 = edit(12), v.Edit13 = edit(13), v.Edit14 = edit(14),
        v.Edit15 = edit(15);
        v.Edit16 = edit(16), v.Edit17 = edit(17), v.Edit18 = edit(18), v.Edit19 = edit(19),
        v.Edit20 = edit(20);
        v.Edit21 = edit(21), v.Edit22 = edit(22), v.Edit23 = edit(23), v.Edit27 = edit(27),
        v.Edit28 = edit(28);
        v.Edit31 = edit(31);
        v.CheckBox1 = box(1), v.CheckBox2 = box(2), v.CheckBox3 = box(3), v.CheckBox4 = box(4);
        v.CheckBox5 = box(5), v.CheckBox6 = box(6), v.CheckBox7 = box(7), v.CheckBox8 = box(8);
        v.CheckBox9 = box(9), v.CheckBox10 = box(10), v.CheckBox11 = box(11), v.CheckBox12 = box(12);
        v.CheckBox13 = box(13), v.CheckBox14 = box(14), v.CheckBox16 = box(16), v.CheckBox17 = box(17);
        v.CheckBox18 = box(18), v.CheckBox19 = box(19), v.CheckBox20 = box(20), v.CheckBox21 = box(21);
        v.CheckBox22 = box(22), v.CheckBox23 = box(23);
        return v;
    }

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
