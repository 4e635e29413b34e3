#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>

#include <rapidjson/document.h>

// One operator button as the window-state file keeps it: whether an operator is assigned, and
// which one.
struct TOperatorButton {
    bool Active = false;
    QString OperatorId;
    QString OperatorName;

    bool operator==(const TOperatorButton&) const = default;
};

// The window-state file "windows.json": its bytes and the list of operator buttons, both ways.
// Widget-free; the window turns the list into buttons.
namespace OperatorButtons {

inline constexpr const char* FILE_NAME = "windows.json";

// Where the reader's lines go: message and whether it is a technical line.
using TLog = std::function<void(const QString& Message, bool IsTech)>;

// The window's field reader: the member's text, empty when missing; a failed lookup (not an
// object) is logged as a technical line.
QString GetJsonValue(const rapidjson::Value* JSONObject, const QString& FieldName, const TLog& Log);

// The buttons of the file's text (its bytes after the byte-order mark), in file order. Text that is
// not JSON gives none and logs nothing; a root without a "windows" array gives none and logs one
// technical line. A button is active exactly when its "active" member reads "true".
QList<TOperatorButton> Read(const QByteArray& Bytes, const TLog& Log);

// The file's bytes: a byte-order mark, one compact line, CR LF. An inactive button keeps no
// operator:
// {"windows":[{"id":0,"active":true,"operator_id":"17","operator_name":"Оператор"},{"id":1,"active":false}]}
QByteArray Write(const QList<TOperatorButton>& Buttons);

} // namespace OperatorButtons
