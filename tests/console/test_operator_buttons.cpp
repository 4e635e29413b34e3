// The window-state file without a window: its bytes and the list of operator buttons.

#include "console/operator_buttons.h"
#include "platform/text_file.h"

#include <gtest/gtest.h>

namespace {

const QByteArray BOM = "\xEF\xBB\xBF";

struct TLine {
    QString Message;
    bool IsTech;
    bool operator==(const TLine&) const = default;
};

struct TReadCase {
    const char* Name;
    QByteArray File;
    QList<TOperatorButton> Buttons;
    int TechnicalLines;
};

class OperatorButtonsReadTest : public ::testing::TestWithParam<TReadCase> {};

TEST_P(OperatorButtonsReadTest, ButtonsAndLoggedLines) {
    QList<TLine> Lines;
    const QList<TOperatorButton> Buttons = OperatorButtons::Read(
        Platform::WithoutUtf8Bom(GetParam().File), [&Lines](const QString& Message, bool IsTech) {
            Lines.append({Message, IsTech});
        });
    EXPECT_EQ(Buttons, GetParam().Buttons);
    ASSERT_EQ(Lines.size(), GetParam().TechnicalLines);
    for (const TLine& Line : Lines) {
        EXPECT_TRUE(Line.IsTech) << Line.Message.toStdString();
    }
}

const QString OPERATOR = QStringLiteral("Оператор");

INSTANTIATE_TEST_SUITE_P(
    Files, OperatorButtonsReadTest,
    ::testing::Values(
        TReadCase{"Empty", "", {}, 0}, TReadCase{"NotJson", "{\"windows\":[", {}, 0},
        TReadCase{"EmptyArray", "{\"windows\":[]}", {}, 0},
        TReadCase{"RootIsAnArray", "[{\"id\":0}]", {}, 1},
        TReadCase{"NoWindowsMember", "{\"buttons\":[{}]}", {}, 1},
        TReadCase{"WindowsNotAnArray", "{\"windows\":{\"id\":0}}", {}, 1},
        TReadCase{"BomAndStates",
                  BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                        "\"operator_name\":\"Оператор\"},{\"id\":1,\"active\":false}]}\r\n",
                  {{true, "17", OPERATOR}, {}},
                  0},
        // Only the text "true" makes a button active; missing members read as empty.
        TReadCase{"ActiveByText",
                  "{\"windows\":[{\"active\":\"true\"},{\"active\":1},{\"active\":true}]}",
                  {{true, "", ""}, {}, {true, "", ""}},
                  0},
        // An element that is no object still makes a button; each of its three lookups logs.
        TReadCase{"ElementNotAnObject", "{\"windows\":[1]}", {{}}, 3}),
    [](const ::testing::TestParamInfo<TReadCase>& Info) { return std::string(Info.param.Name); });

TEST(OperatorButtonsWrite, TheFileAsTheDesignShowsIt) {
    const QByteArray Written = OperatorButtons::Write({{true, "17", OPERATOR}, {}});
    EXPECT_EQ(Written, BOM + "{\"windows\":[{\"id\":0,\"active\":true,\"operator_id\":\"17\","
                             "\"operator_name\":\"Оператор\"},{\"id\":1,\"active\":false}]}\r\n");
}

TEST(OperatorButtonsWrite, InactiveButtonsKeepNoOperator) {
    EXPECT_EQ(OperatorButtons::Write({{false, "17", OPERATOR}}),
              BOM + "{\"windows\":[{\"id\":0,\"active\":false}]}\r\n");
    EXPECT_EQ(OperatorButtons::Write({}), BOM + "{\"windows\":[]}\r\n");
}

TEST(OperatorButtonsWrite, EscapesAndReadsBack) {
    const QList<TOperatorButton> Buttons = {
        {true, QStringLiteral("a\"b\\c/d"), QStringLiteral("tab\there\x01 Ё")}, {}};
    const QByteArray Written = OperatorButtons::Write(Buttons);
    EXPECT_TRUE(Written.contains("\"operator_id\":\"a\\\"b\\\\c\\/d\"")) << Written.constData();
    EXPECT_TRUE(Written.contains("\"operator_name\":\"tab\\there\\u0001 Ё\""))
        << Written.constData();
    EXPECT_EQ(OperatorButtons::Read(Platform::WithoutUtf8Bom(Written), [](const QString&, bool) {}),
              Buttons);
}

} // namespace
