// The soak: the program's own application object and the real Modbus component.
#include <gtest/gtest.h>

#include "app/Shell.h"
#include "modbussrv/Register.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    app::KrvApplication application(argc, argv);
    modbussrv::registerComponent();
    return RUN_ALL_TESTS();
}
