// Every icon the windows use is in the compiled resources, parses, and
// renders to something visible at the sizes the windows show it.
#include "resources.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class IconsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "res_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QGuiApplication>(argc, argv);
    vexa::res::init_resources();
  }
  static void TearDownTestSuite() { app_.reset(); }

  static std::unique_ptr<QGuiApplication> app_;
};

std::unique_ptr<QGuiApplication> IconsTest::app_;

const int kIconNumbers[] = {128, 129, 130, 131, 132, 133, 134, 135, 144, 148, 149, 153, 154, 156, 157, 158, 159};

int opaque_pixels(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      if (qAlpha(argb.pixel(x, y)) > 128) ++count;
    }
  }
  return count;
}

// The resource holds exactly the icons the windows ask for by number.
TEST_F(IconsTest, ResourceHoldsTheNumberedIcons) {
  QStringList expected;
  for (int number : kIconNumbers) expected << QStringLiteral("%1.svg").arg(number);
  QStringList present = QDir(QStringLiteral(":/icons")).entryList(QDir::Files);
  present.sort();
  EXPECT_EQ(present.join(u' ').toStdString(), expected.join(u' ').toStdString());
}

TEST_F(IconsTest, EveryIconIsAValidSvgWithTheCommonViewBox) {
  for (int number : kIconNumbers) {
    const QString path = QStringLiteral(":/icons/%1.svg").arg(number);
    SCOPED_TRACE(path.toStdString());
    QSvgRenderer renderer(path);
    EXPECT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 32, 32));
  }
}

// Goes through QIcon as the windows do, so it also fails when the SVG icon
// engine is missing.
TEST_F(IconsTest, EveryIconDrawsSomethingAtButtonAndTabSizes) {
  for (int number : kIconNumbers) {
    const QIcon icon(QStringLiteral(":/icons/%1.svg").arg(number));
    for (int size : {16, 24, 32, 256}) {
      SCOPED_TRACE(testing::Message() << number << ".svg at " << size << " px");
      const QPixmap pixmap = icon.pixmap(size);
      ASSERT_FALSE(pixmap.isNull());
      EXPECT_EQ(pixmap.size(), QSize(size, size));
      // At least a tenth of the square is covered: a blank or nearly blank
      // rendering means the drawing failed or lies outside the view.
      EXPECT_GT(opaque_pixels(pixmap.toImage()), size * size / 10);
    }
  }
}

TEST_F(IconsTest, InitialisingAgainIsHarmless) {
  vexa::res::init_resources();
  EXPECT_FALSE(QIcon(QStringLiteral(":/icons/129.svg")).pixmap(16).isNull());
}

}  // namespace
