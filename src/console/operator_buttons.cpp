/*
 * Turns the window-state JSON into the list of operator buttons and back. Read takes the "windows"
 * array and fills one button per element through GetJsonValue, while Write composes the text by
 * hand. Order carries the meaning: Write numbers the ids from list positions, and Read does not
 * look at them.
 */
#include "console/operator_buttons.h"

#include "platform/json_utils.h"

#include <exception>
#include <memory>

namespace OperatorButtons {

QString GetJsonValue(const rapidjson::Value* JSONObject, const QString& FieldName,
                     const TLog& Log) {
    QString Result;
    try {
        QString Text;
        // Any result other than Found leaves the text empty without a log line; only an exception
        // is logged.
        if (Platform::LookupJsonText(JSONObject, FieldName, Text) == Platform::TJsonLookup::Found) {
            Result = Text;
        }
    } catch (const std::exception& E) {
        Log(QStringLiteral("Ошибка JSONObject->GetValue - ") + QString::fromUtf8(E.what()), true);
    }
    return Result;
}

QList<TOperatorButton> Read(const QByteArray& Bytes, const TLog& Log) {
    std::unique_ptr<rapidjson::Document> Json = Platform::ParseJsonUtf8(Bytes);
    if (Json == nullptr) {
        return {};
    }
    const rapidjson::Value* Windows = nullptr;
    if (Json->IsObject()) {
        // A root that is not an object leaves Windows null and so ends in the same logged error as
        // a missing array.
        Windows = Platform::FindJsonMember(*Json, QStringLiteral("windows"));
    }
    if (Windows == nullptr || !Windows->IsArray()) {
        // Read as no operator buttons; the start-up goes on.
        Log(QStringLiteral("Ошибка чтения файла windows.json - нет массива \"windows\""), true);
        return {};
    }
    QList<TOperatorButton> Buttons;
    for (rapidjson::SizeType I = 0; I < Windows->Size(); ++I) {
        const rapidjson::Value& Element = (*Windows)[I];
        TOperatorButton Button;
        Button.Active =
            GetJsonValue(&Element, QStringLiteral("active"), Log) == QStringLiteral("true");
        Button.OperatorName = GetJsonValue(&Element, QStringLiteral("operator_name"), Log);
        Button.OperatorId = GetJsonValue(&Element, QStringLiteral("operator_id"), Log);
        // Appended even when its fields are empty, so later buttons keep their positions.
        Buttons.append(Button);
    }
    return Buttons;
}

QByteArray Write(const QList<TOperatorButton>& Buttons) {
    QString Text = QStringLiteral("{\"windows\":[");
    for (qsizetype I = 0; I < Buttons.size(); ++I) {
        const TOperatorButton& Button = Buttons.at(I);
        if (I > 0) {
            Text += QLatin1Char(',');
        }
        Text += QStringLiteral("{\"id\":") + QString::number(I);
        if (!Button.Active) {
            Text += QStringLiteral(",\"active\":false}");
        } else {
            Text += QStringLiteral(",\"active\":true,\"operator_id\":") +
                    Platform::JsonQuoteAsIs(Button.OperatorId) +
                    QStringLiteral(",\"operator_name\":") +
                    Platform::JsonQuoteAsIs(Button.OperatorName) + QLatin1Char('}');
        }
    }
    Text += QStringLiteral("]}\r\n");
    // Read expects the bytes without this mark, so it has to be removed before they are passed
    // back.
    return QByteArray("\xEF\xBB\xBF") + Text.toUtf8();
}

} // namespace OperatorButtons
