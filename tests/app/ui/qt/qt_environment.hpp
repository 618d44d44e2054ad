// A QGuiApplication on Qt's offscreen platform for the rendering tests (fonts, text shaping).
#pragma once

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <memory>

namespace zanur::test {

class OffscreenQt : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_qt_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QGuiApplication> app_;
};

// One application for every test file of the program that includes this header.
inline ::testing::Environment* const offscreen_qt = ::testing::AddGlobalTestEnvironment(new OffscreenQt);

}  // namespace zanur::test
