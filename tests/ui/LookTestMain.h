// The main() of a window test: the application with the windows' look, then the test object's
// slots (QTest's own command line: a slot's name runs that slot alone).
#pragma once

#include <QApplication>
#include <QTest>

#include "ui/Look.h"

#define ZORNIK_LOOK_TEST_MAIN(TestObject)   \
  int main(int argc, char** argv) {         \
    QApplication app(argc, argv);           \
    zornik::ui::ApplyLook(app);             \
    TestObject test;                        \
    return QTest::qExec(&test, argc, argv); \
  }
