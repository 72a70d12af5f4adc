// For GoogleTest programs that draw: a Qt application (QGuiApplication for
// images, QApplication for widgets) on the offscreen platform for the whole
// run, made before the first test and destroyed after the last. Include it
// in one source file of the test program and register it there:
//
//   [[maybe_unused]] const auto* const qt = ::testing::AddGlobalTestEnvironment(
//       new vexa::ui::testing::OffscreenQt<QApplication>("review_view_tests"));
#ifndef VEXA_UI_TESTS_OFFSCREEN_QT_H
#define VEXA_UI_TESTS_OFFSCREEN_QT_H

#include <QByteArray>

#include <gtest/gtest.h>

#include <memory>

namespace vexa::ui::testing {

template <typename Application>
class OffscreenQt : public ::testing::Environment {
public:
    explicit OffscreenQt(const char* program_name) : name_(program_name) {}

    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        argv_[0] = name_.data();
        app_ = std::make_unique<Application>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    QByteArray name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<Application> app_;
};

}  // namespace vexa::ui::testing

#endif
