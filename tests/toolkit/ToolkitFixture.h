#pragma once

#include <gtest/gtest.h>

#include "platform/headless/Headless.h"
#include "toolkit/Startup.h"

// A fresh machine and toolkit state for each test, on virtual time.
class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        machine.Activate();
        toolkit::ResetToolkit();
    }
    // The toolkit as the program starts it.
    void StartToolkit() {
        toolkit::DetectVideo();
        toolkit::ToolkitInit();
    }
    platform::headless::HeadlessBackend machine;
};
