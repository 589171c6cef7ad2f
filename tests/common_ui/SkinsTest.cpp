// The built-in skins: switching them on and off, and row colours of a model surviving under each.
#include "common/ui/Skins.h"

#include "common/Errors.h"

#include <QApplication>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>
#include <gtest/gtest.h>
#include <ostream>

// Test names and failures show a skin by its name rather than by its bytes (found by
// argument-dependent lookup in QString's namespace, the global one).
static void PrintTo(const QString& AText, std::ostream* AStream) {
    *AStream << AText.toStdString();
}

namespace {

class SkinsTest : public ::testing::TestWithParam<QString> {
protected:
    void TearDown() override {
        Skins::SetActiveSkin(Skins::Office2010Blue);
        Skins::SetSkinsActive(true);
    }
};

TEST(SkinsBasicsTest, DefaultIsOffice2010BlueAndSwitchingOffClearsTheSheet) {
    EXPECT_EQ(Skins::SkinNames().first(), Skins::Office2010Blue);
    Skins::SetActiveSkin(Skins::ActiveSkin());
    EXPECT_EQ(qApp->styleSheet(), Skins::SkinStyleSheet(Skins::Office2010Blue));
    Skins::SetSkinsActive(false);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    Skins::SetSkinsActive(true);
    EXPECT_EQ(qApp->styleSheet(), Skins::SkinStyleSheet(Skins::Office2010Blue));
    EXPECT_THROW(Skins::SetActiveSkin(QStringLiteral("No such skin")), Exception);
    EXPECT_EQ(Skins::ActiveSkin(), Skins::Office2010Blue);
}

TEST_P(SkinsTest, ModelRowColoursShowUnderTheSkin) {
    Skins::SetActiveSkin(GetParam());
    QStandardItemModel model(2, 1);
    model.setData(model.index(0, 0), QStringLiteral("well"));
    model.setData(model.index(0, 0), QColor(0, 255, 0), Qt::BackgroundRole);
    model.setData(model.index(1, 0), QStringLiteral("failed"));
    model.setData(model.index(1, 0), QColor(255, 0, 0), Qt::BackgroundRole);
    QTableView view;
    view.setModel(&model);
    view.resize(300, 200);
    view.show();
    QApplication::processEvents();

    const QImage image = view.viewport()->grab().toImage();
    const auto colourAt = [&](int row) {
        const QRect cell = view.visualRect(model.index(row, 0));
        return image.pixelColor(cell.right() - 3, cell.center().y());
    };
    // The style may shade a cell slightly; a sheet that styled the items would paint them white.
    const auto near = [](QColor AActual, QColor AExpected) {
        return qAbs(AActual.red() - AExpected.red()) < 32 &&
               qAbs(AActual.green() - AExpected.green()) < 32 &&
               qAbs(AActual.blue() - AExpected.blue()) < 32;
    };
    EXPECT_TRUE(near(colourAt(0), QColor(0, 255, 0))) << colourAt(0).name().toStdString();
    EXPECT_TRUE(near(colourAt(1), QColor(255, 0, 0))) << colourAt(1).name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BuiltInSkins, SkinsTest,
                         ::testing::Values(Skins::Office2010Blue, Skins::SnowLeopard),
                         [](const auto& info) {
                             return info.param.split(QLatin1Char(' ')).first().toStdString();
                         });

} // namespace
