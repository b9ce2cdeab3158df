#include "View.h"

#include <QCheckBox>
#include <QLineEdit>

#include "Decode.h"
#include "RegisterMap.h"
#include "Station.h"
#include "modbus/ComponentCalls.h"

namespace station {

using modbus::decimalText;

bool showText(QLineEdit* edit, const QString& text) {
    if (edit->text() == text) return false;
    edit->setText(text);
    return true;
}

bool showChecked(QCheckBox* box, bool checked) {
    if (box->isChecked() == checked) return false;
    box->setChecked(checked);
    return true;
}

void UpdatePar(PollingContext& ctx) {
    const StationSnapshot& s = ctx.snapshot;
    const StationView& v = ctx.view;

    showText(v.Edit1, decimalText(s.Supplier));
    showText(v.Edit2, decimalText(s.Temperature));
    showText(v.Edit3, decimalText(s.Ph));
    showText(v.Edit4, decimalText(s.Conductance));
    showText(v.Edit5, decimalText(s.Sample));
    showText(v.Edit6, decimalText(s.Volume));
    showText(v.Edit7, decimalText(s.StationStatus));
    showText(v.Edit8, decimalText(s.SampleStatus));
    showText(v.Edit9, binary16(s.ErrorBits));
    showText(v.Edit10, decimalText(s.OpeningTime));
    showText(v.Edit11, decimalText(s.ClosingTime));
    showText(v.Edit12, decimalText(s.PhLowerLimit));
    showText(v.Edit13, decimalText(s.PhUpperLimit));
    showText(v.Edit14, decimalText(s.ConductanceUpperLimit));
    showText(v.Edit15, decimalText(s.TemperatureUpperLimit));
    showText(v.Edit16, decimalText(s.SampleRequest));
    showText(v.Edit17, decimalText(s.SampleNumber));
    showText(v.Edit18, decimalText(s.PalletNumber));
    showText(v.Edit19, decimalText(s.StationNumber));
    showText(v.Edit20, decimalText(s.Quota));
    showText(v.Edit21, decimalText(s.DeliveryNumber));
    showText(v.Edit22, decimalText(s.DischargeInitiated));
    showText(v.Edit23, decimalText(s.CurrentTime));
    showText(v.Edit28, decimalText(s.VolumeLsr));
    showText(v.Edit27, decimalText(s.VolumeMsr));
    showText(v.Edit31, decimalText(s.Volume2));

    showChecked(v.CheckBox1, s.Busy);
    showChecked(v.CheckBox2, s.UpsControl);
    showChecked(v.CheckBox3, s.Gate1);
    showChecked(v.CheckBox4, s.Flushing1);
    showChecked(v.CheckBox5, s.Delay);
    showChecked(v.CheckBox6, s.Sampling);
    showChecked(v.CheckBox7, s.Blowing);
    showChecked(v.CheckBox8, s.Screw);
    showChecked(v.CheckBox9, s.Alarm);
    showChecked(v.CheckBox10, s.Flap);
    showChecked(v.CheckBox11, s.Press);
    showChecked(v.CheckBox12, s.PressFlushing);
    showChecked(v.CheckBox13, s.Gate2);
    showChecked(v.CheckBox14, s.Trigger);

    // The inputs come straight from the array the cycle has just filled; a missing
    // or unreadable element stops the update there, the later boxes keep their state.
    // CheckBox24 and CheckBox25 show nothing and are never written.
    QCheckBox* const inputs[regmap::kInputCount] = {v.CheckBox16, v.CheckBox17, v.CheckBox18, v.CheckBox19,
                                                    v.CheckBox20, v.CheckBox21, v.CheckBox22, v.CheckBox23};
    const automation::Variant& status = ctx.results.*regmap::kInputsArray;
    for (std::size_t k = 0; k < regmap::kInputCount; ++k) showChecked(inputs[k], status.element(k).toBool());
}

void CheckBox3Click() {}

}  // namespace station
