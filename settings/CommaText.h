#pragma once

#include <QString>
#include <QStringList>

// The comma-separated list form used for list-valued settings.
//
// Writing: entries separated by ","; an entry containing a double quote, a
// comma or a character with code 1 to 32 is enclosed in double quotes with
// inner quotes doubled; an empty entry is written as nothing, and a list whose
// only entry is empty as "" (two double quotes).
//
// Reading: characters 1 to 32 before an entry are skipped; a quoted entry runs
// to its closing quote (doubled quotes stand for one, a missing closing quote
// ends it at the end of the text); any other entry runs up to the next comma
// or character 1 to 32; a comma that ends the text adds one empty entry. A NUL
// character ends the text.
QString ToCommaText(const QStringList &entries);
QStringList FromCommaText(const QString &text);

// Name and value of a "name=value" entry: the text before and after the first
// "="; an entry without "=" has an empty name and value.
QString EntryName(const QString &entry);
QString EntryValue(const QString &entry);
