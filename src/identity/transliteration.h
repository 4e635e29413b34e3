#pragma once

#include <QString>

// Latin to Cyrillic: the text in capitals, then the Latin letter groups and letters replaced
// by their Cyrillic sound. Characters no rule covers pass unchanged.
QString EnToRu(const QString& Text);

// Cyrillic to Latin, letter case kept; the hard and soft signs vanish.
QString RuToEn(const QString& Text);

// The first word of Text: the longest run of characters that are not word delimiters.
// CharAfter receives the delimiter that ends the word, or the empty text when Text ends first.
QString GetNextWorld(QString Text, QString& CharAfter);

// Capitals by the simple (one character for one) Unicode case mapping.
QString SimpleUpperCase(const QString& Text);
