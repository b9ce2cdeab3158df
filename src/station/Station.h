#pragma once
// The polling cycle, the register map, the decoded station values and the view
// that shows them.
#include <cstdint>

#include "automation/Variant.h"

class QCheckBox;
class QLineEdit;
class QWidget;

namespace station {

// What the six reads of the last cycle delivered, each a one-dimensional array.
struct ResultArrays {
    automation::Variant OutputRegisters;  // holding registers 400..416
    automation::Variant OutputStatus;     // coils 0..15
    automation::Variant InputRegisters;   // input registers 100..109
    automation::Variant InputStatus;      // discrete inputs 0..7
    automation::Variant LsrRegister;      // input register 101 alone
    automation::Variant MsrRegister;      // input register 102 alone
};

struct StationSnapshot {
    std::int32_t StationStatus = 0, Volume = 0, Ph = 0, Conductance = 0, Temperature = 0, Sample = 0,
                 SampleStatus = 0, ErrorBits = 0, Volume2 = 0, VolumeLsr = 0, VolumeMsr = 0, Supplier = 0,
                 OpeningTime = 0, ClosingTime = 0, PhLowerLimit = 0, PhUpperLimit = 0,
                 ConductanceUpperLimit = 0, TemperatureUpperLimit = 0, SampleRequest = 0, SampleNumber = 0,
                 PalletNumber = 0, StationNumber = 0, Quota = 0, DeliveryNumber = 0, DischargeInitiated = 0,
                 CurrentTime = 0;
    bool Screw = false, Blowing = false, Sampling = false, Delay = false, Flushing1 = false, Gate1 = false,
         UpsControl = false, Busy = false, Gate2 = false, PressFlushing = false, Press = false, Flap = false,
         Trigger = false, Alarm = false;
};

// The controls of the station view that UpdatePar writes.
struct StationView {
    QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9, *Edit10, *Edit11,
        *Edit12, *Edit13, *Edit14, *Edit15, *Edit16, *Edit17, *Edit18, *Edit19, *Edit20, *Edit21, *Edit22,
        *Edit23, *Edit27, *Edit28, *Edit31;
    QCheckBox *CheckBox1, *CheckBox2, *CheckBox3, *CheckBox4, *CheckBox5, *CheckBox6, *CheckBox7, *CheckBox8,
        *CheckBox9, *CheckBox10, *CheckBox11, *CheckBox12, *CheckBox13, *CheckBox14, *CheckBox16, *CheckBox17,
        *CheckBox18, *CheckBox19, *CheckBox20, *CheckBox21, *CheckBox22, *CheckBox23;
};

struct PollingContext {
    QLineEdit* Edit26;  // slave address
    automation::Variant& ModbusLink;
    ResultArrays& results;
    StationSnapshot& snapshot;
    StationView view;
    QWidget* window;            // its pending repaint is carried out at once after a complete cycle
    bool cycleRunning = false;  // a tick that falls due while a cycle pumps is skipped
};

void Timer1Timer(PollingContext& ctx);
void Polling(PollingContext& ctx);
void UpdatePar(PollingContext& ctx);
void CheckBox3Click();  // does nothing

}  // namespace station
