// The tests run inside the program's own application object, so the exception route,
// the widget style and the fonts are those of the program.
#include <gtest/gtest.h>

#include "app/Shell.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    app::KrvApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
