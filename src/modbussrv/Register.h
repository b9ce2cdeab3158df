#pragma once
// The one entry the program may see: registers the component under its ProgID
// "ModbusSrv.ModbusSrv.1".
namespace modbussrv {
void registerComponent();
}
