// GUI tests run inside one QApplication, on the platform the environment or the
// -platform option names.

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

int main(int argc, char** argv) {
    // Listing the tests needs no display.
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    testing::InitGoogleTest(&argc, argv);
    if (listOnly)
        return RUN_ALL_TESTS();
    // Logon times and the text order must not depend on the machine's settings.
    ::setenv("TZ", "UTC", 1);
    ::setenv("LC_ALL", "C", 1);
    ::tzset();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quendry"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quendry"));
    return RUN_ALL_TESTS();
}
