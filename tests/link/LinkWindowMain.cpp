// The window tests run inside the program's own application object and with the real
// component registered, as the program runs.
#include <gtest/gtest.h>

#include "app/Shell.h"
#include "modbussrv/Register.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    app::KrvApplication application(argc, argv);
    modbussrv::registerComponent();
    return RUN_ALL_TESTS();
}
