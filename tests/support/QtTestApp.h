// What the test programs that make widgets share besides their one QApplication (QtTestApp.cpp).
#pragma once

#include <QWidget>
#include <functional>

namespace testsupport {

// Runs `script` on the next modal window once it is open (a test failure when none opens within
// some ten seconds). Call it before the code that opens the window and blocks in its loop.
void OnModal(std::function<void(QWidget&)> script);

}  // namespace testsupport
