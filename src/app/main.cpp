// ModbusKRV: the service tool for the controller of a septage receiving station.
#include "Shell.h"
#include "modbussrv/Register.h"

int main(int argc, char** argv) {
    app::KrvApplication application(argc, argv);
    modbussrv::registerComponent();
    return app::runApplication(application);
}
