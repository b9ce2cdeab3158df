// The main of the tests that need an application object for the whole run, built in
// three kinds (add_unit_test's MAIN option):
//   widgets                 a plain QApplication;
//   program                 the program's own application object, so the exception
//                           route, the widget style and the fonts are the program's;
//   program_with_component  that, with the real Modbus component registered, as the
//                           program runs.
// The other tests take gtest's own main.
#include <gtest/gtest.h>

#ifdef KRV_TEST_PROGRAM_APPLICATION
#include "app/Shell.h"
#else
#include <QApplication>
#endif
#ifdef KRV_TEST_REAL_COMPONENT
#include "modbussrv/Register.h"
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
#ifdef KRV_TEST_PROGRAM_APPLICATION
    app::KrvApplication application(argc, argv);
#else
    QApplication application(argc, argv);
#endif
#ifdef KRV_TEST_REAL_COMPONENT
    modbussrv::registerComponent();
#endif
    return RUN_ALL_TESTS();
}
